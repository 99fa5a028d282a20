// Pen segments per second: polylines of 2-12 px segments with round caps and
// joins, not anti-aliased, into 1404 x 1872 RGB 565 and Gray 8 bitmaps, solid
// and dither-shaded; against Cairo's image backend drawing the same segments
// (CAIRO_ANTIALIAS_NONE) into RGB16_565 and A8 surfaces.
//
// Each "ours" run also reports the memory-bandwidth floor: the cache lines a
// segment's pixels occupy, written at the fill rate memset reaches on a
// whole bitmap in this process.
//
// The Polyline cases stroke whole 50-point polylines of the same walk with
// one call each (drawPath against cairo_stroke); run them with
//   --benchmark_filter=Polyline --benchmark_repetitions=N
// and compare the "_min" rows.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkShader.h"

namespace {

// One page size for every surface: 1404 x 1872 pixels. FillRate sizes its buffer from it, and the
// walk keeps 30 px inside it.
constexpr int kW = 1404, kH = 1872;
// Length of the walk. Ours and Cairo step through it one segment per iteration and wrap to 0 at
// the end. Polylines cuts it into 167 chunks of 49 segments each (49 * 167 = 8183), so the last 9
// segments are never stroked there.
constexpr int kSegments = 8192;

struct Seg {
    float x0, y0, x1, y1;
};

// A pen-like walk: 2-12 px steps, turning smoothly, kept on the page.
const std::vector<Seg>& Segments() {
    // Built once, on first use, from the fixed seed 1234. Every case and every run therefore draws
    // the same segments in the same order.
    static const std::vector<Seg> segs = [] {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> u(0, 1);
        std::vector<Seg> v;
        float x = kW / 2.0f, y = kH / 2.0f, a = 0;
        for (int i = 0; i < kSegments; i++) {
            // The heading drifts by at most 0.75 radians a step, so the path turns smoothly rather
            // than jumping about.
            a += (u(rng) - 0.5f) * 1.5f;
            // The step length is drawn from [2, 12) px.
            float step = 2 + 10 * u(rng);
            float nx = x + std::cos(a) * step, ny = y + std::sin(a) * step;
            // A step that would land within 30 px of an edge is not taken. The heading turns by
            // about pi and the point stays where it is, which makes this segment zero-length.
            if (nx < 30 || nx > kW - 30 || ny < 30 || ny > kH - 30) {
                a += 3.14159f;
                nx = x;
                ny = y;
            }
            // Each segment starts at the end of the one before. Polylines relies on this to chain
            // consecutive segments into a single path.
            v.push_back({x, y, nx, ny});
            x = nx;
            y = ny;
        }
        return v;
    }();
    return segs;
}

// A stroke paint with round caps and joins, so even a lone segment ends in half-discs.
// BytesPerSegment calls it with white to light its mask.
SkPaint PenPaint(float width, SkColor color = SK_ColorBLACK) {
    SkPaint pen;
    pen.setColor(color);
    pen.setStyle(SkPaint::kStroke_Style);
    pen.setStrokeWidth(width);
    pen.setStrokeCap(SkPaint::kRound_Cap);
    pen.setStrokeJoin(SkPaint::kRound_Join);
    return pen;
}

// A 2x2 opaque 565 tile, white with black at (0,0) and (1,1). Repeated by the shader, it shades
// pen pixels as a one-pixel checkerboard.
sk_sp<SkShader> Dither50() {
    SkBitmap tile;
    tile.tryAllocPixels(SkImageInfo::Make(2, 2, kRGB_565_SkColorType, kOpaque_SkAlphaType));
    tile.eraseColor(SK_ColorWHITE);
    *tile.getAddr16(0, 0) = 0;
    *tile.getAddr16(1, 1) = 0;
    return SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode);
}

// Bytes per second memset reaches over a whole bitmap of bpp bytes a pixel.
double FillRate(int bpp) {
    // Measured rates are cached by bytes per pixel (1 for Gray 8, 2 for RGB 565); a zero entry
    // means not measured yet.
    static double rates[5] = {0, 0, 0, 0, 0};
    if (rates[bpp] > 0) return rates[bpp];
    std::vector<uint8_t> buf(static_cast<size_t>(kW) * kH * bpp);
    auto t0 = std::chrono::steady_clock::now();
    int reps = 0;
    // Each pass writes a different byte value, and DoNotOptimize keeps the stores from being
    // dropped. The loop runs at least once and then until 300 ms have passed.
    do {
        std::memset(buf.data(), reps & 0xFF, buf.size());
        benchmark::DoNotOptimize(buf.data());
        reps++;
    } while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Bytes written over elapsed seconds. For example, a 565 buffer of 5,256,576 bytes filled 100
    // times in 0.3 s gives about 1.75e9 B/s.
    rates[bpp] = static_cast<double>(buf.size()) * reps / s;
    return rates[bpp];
}

// Average bytes of whole cache lines each segment's pixels occupy.
double BytesPerSegment(SkColorType ct, float width) {
    // The mask is always Gray 8, whatever ct is. It only records which pixels a segment covers;
    // their byte offsets are then worked out at ct's pixel size.
    SkBitmap mask;
    mask.tryAllocPixels(SkImageInfo::Make(kW, kH, kGray_8_SkColorType, kOpaque_SkAlphaType));
    mask.eraseColor(SK_ColorBLACK);
    SkCanvas canvas(mask);
    const SkPaint p = PenPaint(width, SK_ColorWHITE);
    const int bpp = SkColorTypeBytesPerPixel(ct);
    const size_t rowBytes = static_cast<size_t>(kW) * bpp;
    double lines = 0;
    const auto& segs = Segments();
    const int n = 1024;
    for (int i = 0; i < n; i++) {
        const Seg& s = segs[i];
        canvas.drawLine(s.x0, s.y0, s.x1, s.y1, p);
        // Search margin of half the width plus 2 px, to cover round caps and rounding. For width
        // 6, r = 5, and each box spans the endpoints' range widened by 5 px on every side.
        int r = static_cast<int>(width / 2) + 2;
        int xa = std::max(0, static_cast<int>(std::min(s.x0, s.x1)) - r), xb = std::min(kW, static_cast<int>(std::max(s.x0, s.x1)) + r + 1);
        int ya = std::max(0, static_cast<int>(std::min(s.y0, s.y1)) - r), yb = std::min(kH, static_cast<int>(std::max(s.y0, s.y1)) + r + 1);
        for (int y = ya; y < yb; y++) {
            uint8_t* row = mask.getAddr8(0, y);
            // Reset per row. Because x only increases along a row, each cache line the lit pixels
            // touch in that row is counted once.
            long lastLine = -1;
            for (int x = xa; x < xb; x++) {
                if (!row[x]) continue;
                long line = static_cast<long>((y * rowBytes + static_cast<size_t>(x) * bpp) / 64);
                if (line != lastLine) lines++;
                lastLine = line;
                // Cleared after counting, so the mask is all black again before the next segment
                // is drawn.
                row[x] = 0;
            }
        }
    }
    // Averaged over the first 1024 segments: line count times 64 bytes, divided by 1024.
    return lines * 64 / n;
}

// state.range(0) is the pen width. The bitmap is never cleared between iterations, so strokes pile
// up on it. The floor counter is worked out after the timed loop, so its cost stays out of the
// timings.
void Ours(benchmark::State& state, SkColorType ct, bool dither) {
    const float width = static_cast<float>(state.range(0));
    SkBitmap bm;
    bm.tryAllocPixels(SkImageInfo::Make(kW, kH, ct, kOpaque_SkAlphaType));
    bm.eraseColor(SK_ColorWHITE);
    SkCanvas canvas(bm);
    SkPaint pen = PenPaint(width);
    if (dither) pen.setShader(Dither50());
    const auto& segs = Segments();
    size_t i = 0;
    for (auto _ : state) {
        const Seg& s = segs[i];
        canvas.drawLine(s.x0, s.y0, s.x1, s.y1, pen);
        if (++i == segs.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    int bpp = SkColorTypeBytesPerPixel(ct);
    // For example, 1.75e9 B/s over 448 bytes a segment gives a floor of about 3.9e6 segments per
    // second.
    state.counters["floor_seg/s"] = FillRate(bpp) / BytesPerSegment(ct, width);
    benchmark::DoNotOptimize(bm.getPixels());
}

void Cairo(benchmark::State& state, cairo_format_t format, bool dither) {
    const double width = static_cast<double>(state.range(0));
    cairo_surface_t* surface = cairo_image_surface_create(format, kW, kH);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // SOURCE makes the paint set every pixel to white whatever the surface held; OVER is restored
    // for the strokes.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_surface_t* tile = nullptr;
    cairo_pattern_t* pattern = nullptr;
    if (dither) {
        // The tile has the target's format, with black drawn at the same two diagonal pixels as
        // Dither50. Repeat and nearest filtering tile it as a pixel checkerboard.
        tile = cairo_image_surface_create(format, 2, 2);
        cairo_t* tc = cairo_create(tile);
        cairo_set_source_rgba(tc, 1, 1, 1, 1);
        cairo_paint(tc);
        cairo_set_source_rgba(tc, 0, 0, 0, 1);
        cairo_rectangle(tc, 0, 0, 1, 1);
        cairo_rectangle(tc, 1, 1, 1, 1);
        cairo_fill(tc);
        cairo_destroy(tc);
        pattern = cairo_pattern_create_for_surface(tile);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
    }
    const auto& segs = Segments();
    size_t i = 0;
    for (auto _ : state) {
        const Seg& s = segs[i];
        cairo_move_to(cr, s.x0, s.y0);
        cairo_line_to(cr, s.x1, s.y1);
        // cairo_stroke consumes the current path, so each iteration starts from an empty one.
        cairo_stroke(cr);
        if (++i == segs.size()) i = 0;
    }
    // Pending drawing is completed outside the timed loop, before the surface is destroyed.
    cairo_surface_flush(surface);
    state.SetItemsProcessed(state.iterations());
    if (pattern) cairo_pattern_destroy(pattern);
    if (tile) cairo_surface_destroy(tile);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Whole pen polylines: 50 points of the same walk, each stroked with one
// call (drawPath; Cairo's move_to, line_to..., stroke), and for comparison
// the same polyline as 49 separate drawLine calls.
constexpr int kPolyPoints = 50;

// Each path starts at its chunk's first point and follows the 49 segment ends. Since chunks are
// consecutive, each polyline starts where the previous one ended.
const std::vector<SkPath>& Polylines() {
    static const std::vector<SkPath> paths = [] {
        std::vector<SkPath> v;
        const auto& segs = Segments();
        for (size_t i = 0; i + kPolyPoints - 1 <= segs.size(); i += kPolyPoints - 1) {
            SkPath p;
            p.moveTo(segs[i].x0, segs[i].y0);
            for (int k = 0; k < kPolyPoints - 1; k++) p.lineTo(segs[i + k].x1, segs[i + k].y1);
            v.push_back(p);
        }
        return v;
    }();
    return paths;
}

void OursPolyline(benchmark::State& state, SkColorType ct, bool asLines) {
    SkBitmap bm;
    bm.tryAllocPixels(SkImageInfo::Make(kW, kH, ct, kOpaque_SkAlphaType));
    bm.eraseColor(SK_ColorWHITE);
    SkCanvas canvas(bm);
    const SkPaint pen = PenPaint(static_cast<float>(state.range(0)));
    const auto& paths = Polylines();
    size_t i = 0;
    for (auto _ : state) {
        const SkPath& p = paths[i];
        if (asLines) {
            // The same 50 points as 49 separate drawLine calls, for comparing per-call cost
            // against one drawPath with joins.
            for (int k = 0; k + 1 < p.countPoints(); k++) {
                SkPoint a = p.getPoint(k), b = p.getPoint(k + 1);
                canvas.drawLine(a.fX, a.fY, b.fX, b.fY, pen);
            }
        } else {
            canvas.drawPath(p, pen);
        }
        if (++i == paths.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(bm.getPixels());
}

void CairoPolyline(benchmark::State& state, cairo_format_t format) {
    cairo_surface_t* surface = cairo_image_surface_create(format, kW, kH);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, static_cast<double>(state.range(0)));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    const auto& paths = Polylines();
    size_t i = 0;
    for (auto _ : state) {
        const SkPath& p = paths[i];
        // The Cairo path is rebuilt from the SkPath's points on every iteration, so building it
        // counts in the timing.
        cairo_move_to(cr, p.getPoint(0).fX, p.getPoint(0).fY);
        for (int k = 1; k < p.countPoints(); k++) cairo_line_to(cr, p.getPoint(k).fX, p.getPoint(k).fY);
        cairo_stroke(cr);
        if (++i == paths.size()) i = 0;
    }
    cairo_surface_flush(surface);
    state.SetItemsProcessed(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// With --benchmark_repetitions, the fastest repetition as well: on a shared
// machine it is the figure least disturbed by other work.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The pen widths 1, 3, 6 and 20 px, each passed as state.range(0).
#define PEN_WIDTHS ->Arg(1)->Arg(3)->Arg(6)->Arg(20)
// Adds a "min" statistic computed by Fastest; it shows up as "_min" rows when repetitions are
// requested.
#define POLY_WIDTHS PEN_WIDTHS->ComputeStatistics("min", Fastest)
BENCHMARK_CAPTURE(OursPolyline, path_rgb565, kRGB_565_SkColorType, false) POLY_WIDTHS;
BENCHMARK_CAPTURE(OursPolyline, lines_rgb565, kRGB_565_SkColorType, true) POLY_WIDTHS;
BENCHMARK_CAPTURE(CairoPolyline, rgb565, CAIRO_FORMAT_RGB16_565) POLY_WIDTHS;
BENCHMARK_CAPTURE(OursPolyline, path_gray8, kGray_8_SkColorType, false) POLY_WIDTHS;
BENCHMARK_CAPTURE(CairoPolyline, a8, CAIRO_FORMAT_A8) POLY_WIDTHS;
// Each "ours" case sits next to its Cairo counterpart: RGB 565 with RGB16_565 and Gray 8 with A8,
// solid and dither-shaded alike.
BENCHMARK_CAPTURE(Ours, rgb565_solid, kRGB_565_SkColorType, false) PEN_WIDTHS;
BENCHMARK_CAPTURE(Cairo, rgb565_solid, CAIRO_FORMAT_RGB16_565, false) PEN_WIDTHS;
BENCHMARK_CAPTURE(Ours, gray8_solid, kGray_8_SkColorType, false) PEN_WIDTHS;
BENCHMARK_CAPTURE(Cairo, a8_solid, CAIRO_FORMAT_A8, false) PEN_WIDTHS;
BENCHMARK_CAPTURE(Ours, rgb565_dither, kRGB_565_SkColorType, true) PEN_WIDTHS;
BENCHMARK_CAPTURE(Cairo, rgb565_dither, CAIRO_FORMAT_RGB16_565, true) PEN_WIDTHS;
BENCHMARK_CAPTURE(Ours, gray8_dither, kGray_8_SkColorType, true) PEN_WIDTHS;
BENCHMARK_CAPTURE(Cairo, a8_dither, CAIRO_FORMAT_A8, true) PEN_WIDTHS;

}  // namespace

// Supplies main, which reads the --benchmark_* flags and runs the cases registered above.
BENCHMARK_MAIN();
