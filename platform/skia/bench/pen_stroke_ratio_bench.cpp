// Pen strokes against Cairo, as ratios measured side by side: each iteration
// strokes one set of polylines with our drawPath (or drawLine per segment)
// and then the same set with Cairo's cairo_stroke of the whole polyline, each
// timed on the thread's CPU clock, so that both see the same load on a shared
// machine. Round caps and joins, no anti-aliasing, into 1404 x 1872 bitmaps:
// RGB 565 (Cairo RGB16_565), gray8 (Cairo A8) and premultiplied RGBA 8888
// (Cairo ARGB32); solid black, and the pen effects' repeating tiles (a 2 x 2
// dither and a 10 x 10 speckle) as a shader on our side and a repeating
// pattern on Cairo's.
//
// The polylines come from four shapes, drawn together in every iteration or
// one shape at a time (the second argument; 4 is all of them):
//   0 short: pen walks of 1-4 px steps, as slow writing reports them;
//   1 long: 20-120 px steps turning gently;
//   2 sharp: 4-25 px steps turning back by 120-180 degrees at every point;
//   3 hand: the simulator's handwriting, the touching reports of each
//     stroke as whole panel pixels, as the pen libraries draw them.
//
// Counters: ours_us and cairo_us per set, and ratio = cairo_us / ours_us.
// Run with repetitions and read the median (or min) rows:
//   skia_stroke_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkShader.h"
#include "handwriting.h"
#include "recording.h"

namespace {

constexpr int kW = 1404, kH = 1872;
constexpr int kShapes = 4;
constexpr int kAllShapes = 4;

using Polyline = std::vector<SkPoint>;

// A walk of count points, steps in [s0, s1], turning by turn(rng) at each
// point, reflected back into the page with a margin.
template <typename Turn>
Polyline Walk(std::mt19937& rng, int count, float s0, float s1, Turn turn) {
    std::uniform_real_distribution<float> u(0, 1);
    float x = 60 + u(rng) * (kW - 120), y = 60 + u(rng) * (kH - 120), a = 6.2831853f * u(rng);
    Polyline p;
    p.push_back({x, y});
    while (static_cast<int>(p.size()) < count) {
        a += turn(rng);
        const float step = s0 + (s1 - s0) * u(rng);
        const float nx = x + std::cos(a) * step, ny = y + std::sin(a) * step;
        if (nx < 30 || nx > kW - 30 || ny < 30 || ny > kH - 30) {
            a += 3.14159f;
            continue;
        }
        x = nx;
        y = ny;
        p.push_back({x, y});
    }
    return p;
}

// The touching reports of the simulator's handwriting, stroke by stroke.
std::vector<Polyline> Handwriting() {
    std::vector<Polyline> out;
    sim::HersheyFont font;
    std::string error;
    if (!sim::LoadHersheyFont(sim::kDefaultHersheyFont, &font, &error)) return out;
    const double letter = kW / 22.0;  // the simulator's letter height for this panel
    std::vector<sim::PanelStroke> strokes;
    const sim::PanelRect area = {kW / 16, kH / 16, kW - kW / 16, kH / 2 - kH / 32};
    if (!sim::LayOutText(font, "The quick brown fox jumps over the lazy dog.", area, letter, 11, &strokes, &error)) {
        return out;
    }
    sim::DigitizerGeometry g;
    g.max_x = 20966;
    g.max_y = 15725;
    g.max_pressure = 4095;
    g.panel_width = kW;
    g.panel_height = kH;
    sim::HandTiming timing;
    timing.speed_px_s = letter * 12;
    const sim::PenRecording rec = sim::WriteHand(strokes, g, timing);
    Polyline cur;
    for (const sim::PenSample& s : sim::PenSamples(rec.events)) {
        if (!s.touching) {
            if (cur.size() > 1) out.push_back(cur);
            cur.clear();
            continue;
        }
        const SkPoint pt = {static_cast<float>(sim::ToPanel(s.x, kW, g.max_x)),
                            static_cast<float>(sim::ToPanel(s.y, kH, g.max_y))};
        if (cur.empty() || cur.back() != pt) cur.push_back(pt);
    }
    if (cur.size() > 1) out.push_back(cur);
    return out;
}

const std::vector<Polyline>& Shape(int shape) {
    static const std::vector<std::vector<Polyline>> shapes = [] {
        std::vector<std::vector<Polyline>> v(kShapes);
        std::mt19937 rng(25);
        std::uniform_real_distribution<float> u(0, 1);
        for (int i = 0; i < 24; i++) v[0].push_back(Walk(rng, 50, 1, 4, [&](std::mt19937& r) { return (u(r) - 0.5f) * 0.8f; }));
        for (int i = 0; i < 8; i++) v[1].push_back(Walk(rng, 12, 20, 120, [&](std::mt19937& r) { return (u(r) - 0.5f) * 0.6f; }));
        for (int i = 0; i < 16; i++) {
            v[2].push_back(Walk(rng, 30, 4, 25, [&](std::mt19937& r) {
                const float back = 2.0944f + 1.0472f * u(r);  // 120-180 degrees
                return r() % 2 ? back : -back;
            }));
        }
        v[3] = Handwriting();
        return v;
    }();
    return shapes[shape];
}

std::vector<const Polyline*> Set(int shape) {
    std::vector<const Polyline*> set;
    for (int s = 0; s < kShapes; s++) {
        if (shape != kAllShapes && s != shape) continue;
        for (const Polyline& p : Shape(s)) set.push_back(&p);
    }
    return set;
}

enum Paint { kSolid, kDither2, kSpeckle10 };
enum Call { kPath, kLines };

// The tiles of the pen effects: a 2 x 2 ordered dither (half grey) and a
// 10 x 10 speckle, black on white.
bool TileBlack(Paint p, int x, int y) {
    if (p == kDither2) return (x + y) % 2 == 0;
    return (x * 7 + y * 3) % 11 < 4 || (x >= 4 && x <= 6 && y >= 4 && y <= 6);
}
int TileSize(Paint p) { return p == kDither2 ? 2 : 10; }

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Ours {
    SkBitmap bm;
    SkPaint pen;
    Ours(SkColorType ct, float width, Paint paint) {
        const SkAlphaType at = ct == kRGBA_8888_SkColorType ? kPremul_SkAlphaType : kOpaque_SkAlphaType;
        bm.tryAllocPixels(SkImageInfo::Make(kW, kH, ct, at));
        bm.eraseColor(SK_ColorWHITE);
        pen.setColor(SK_ColorBLACK);
        pen.setStyle(SkPaint::kStroke_Style);
        pen.setStrokeWidth(width);
        pen.setStrokeCap(SkPaint::kRound_Cap);
        pen.setStrokeJoin(SkPaint::kRound_Join);
        if (paint != kSolid) {
            SkBitmap tile;
            const int n = TileSize(paint);
            tile.tryAllocPixels(SkImageInfo::Make(n, n, kRGB_565_SkColorType, kOpaque_SkAlphaType));
            for (int y = 0; y < n; y++) {
                for (int x = 0; x < n; x++) *tile.getAddr16(x, y) = TileBlack(paint, x, y) ? 0 : 0xFFFF;
            }
            pen.setShader(SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
        }
    }
    void draw(const std::vector<const Polyline*>& set, Call call) {
        SkCanvas canvas(bm);
        for (const Polyline* p : set) {
            if (call == kLines) {
                for (size_t k = 0; k + 1 < p->size(); k++) {
                    canvas.drawLine((*p)[k].fX, (*p)[k].fY, (*p)[k + 1].fX, (*p)[k + 1].fY, pen);
                }
                continue;
            }
            SkPath path;
            path.moveTo((*p)[0]);
            for (size_t k = 1; k < p->size(); k++) path.lineTo((*p)[k]);
            canvas.drawPath(path, pen);
        }
    }
};

struct Cairo {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_surface_t* tile = nullptr;
    cairo_pattern_t* pattern = nullptr;
    Cairo(cairo_format_t format, double width, Paint paint) {
        surface = cairo_image_surface_create(format, kW, kH);
        cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(cr, width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (paint == kSolid) {
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            return;
        }
        const int n = TileSize(paint);
        tile = cairo_image_surface_create(format, n, n);
        cairo_t* tc = cairo_create(tile);
        cairo_set_source_rgba(tc, 1, 1, 1, 1);
        cairo_paint(tc);
        cairo_set_source_rgba(tc, 0, 0, 0, 1);
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) {
                if (TileBlack(paint, x, y)) cairo_rectangle(tc, x, y, 1, 1);
            }
        }
        cairo_fill(tc);
        cairo_destroy(tc);
        pattern = cairo_pattern_create_for_surface(tile);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern);
    }
    ~Cairo() {
        if (pattern) cairo_pattern_destroy(pattern);
        if (tile) cairo_surface_destroy(tile);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void draw(const std::vector<const Polyline*>& set) {
        for (const Polyline* p : set) {
            cairo_move_to(cr, (*p)[0].fX, (*p)[0].fY);
            for (size_t k = 1; k < p->size(); k++) cairo_line_to(cr, (*p)[k].fX, (*p)[k].fY);
            cairo_stroke(cr);
        }
        cairo_surface_flush(surface);
    }
};

void Ratio(benchmark::State& state, SkColorType ct, cairo_format_t format, Call call, Paint paint) {
    const float width = static_cast<float>(state.range(0));
    const auto set = Set(static_cast<int>(state.range(1)));
    if (set.empty()) {
        state.SkipWithError("no polylines (is the simulator's Hershey font installed?)");
        return;
    }
    Ours ours(ct, width, paint);
    Cairo cairo(format, width, paint);
    double oursTime = 0, cairoTime = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        ours.draw(set, call);
        const double t1 = ThreadSeconds();
        cairo.draw(set);
        const double t2 = ThreadSeconds();
        oursTime += t1 - t0;
        cairoTime += t2 - t1;
        state.SetIterationTime(t2 - t0);
    }
    benchmark::DoNotOptimize(ours.bm.getPixels());
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursTime / n * 1e6;
    state.counters["cairo_us"] = cairoTime / n * 1e6;
    state.counters["ratio"] = oursTime > 0 ? cairoTime / oursTime : 0;
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define RATIO_OPTIONS                \
    ->ArgNames({"width", "shape"})   \
    ->UseManualTime()                \
    ->Unit(benchmark::kMicrosecond) \
    ->ComputeStatistics("min", Fastest)
// All shapes together for every call, paint and format; each shape alone
// for the solid pen.
#define RATIO_ALL RATIO_OPTIONS->ArgsProduct({{1, 3, 6, 20}, {kAllShapes}})
#define RATIO_EACH RATIO_OPTIONS->ArgsProduct({{1, 3, 6, 20}, {0, 1, 2, 3, kAllShapes}})
#define RATIO_FORMAT(name, ct, format)                                                     \
    BENCHMARK_CAPTURE(Ratio, path_solid_##name, ct, format, kPath, kSolid) RATIO_EACH;     \
    BENCHMARK_CAPTURE(Ratio, path_dither2_##name, ct, format, kPath, kDither2) RATIO_ALL;  \
    BENCHMARK_CAPTURE(Ratio, path_speckle10_##name, ct, format, kPath, kSpeckle10) RATIO_ALL; \
    BENCHMARK_CAPTURE(Ratio, lines_solid_##name, ct, format, kLines, kSolid) RATIO_EACH;   \
    BENCHMARK_CAPTURE(Ratio, lines_dither2_##name, ct, format, kLines, kDither2) RATIO_ALL; \
    BENCHMARK_CAPTURE(Ratio, lines_speckle10_##name, ct, format, kLines, kSpeckle10) RATIO_ALL;

RATIO_FORMAT(rgb565, kRGB_565_SkColorType, CAIRO_FORMAT_RGB16_565)
RATIO_FORMAT(gray8, kGray_8_SkColorType, CAIRO_FORMAT_A8)
RATIO_FORMAT(rgba8888, kRGBA_8888_SkColorType, CAIRO_FORMAT_ARGB32)

}  // namespace

BENCHMARK_MAIN();
