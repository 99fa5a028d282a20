// Pen segments (round caps, no anti-aliasing) against a pixel-by-pixel
// reference: the capsule rule evaluated row by row in plain scalar floats,
// the way the rasteriser defines it, and every covered pixel written one at
// a time. The fast path (rows computed several at a time, spans written in
// wide stores, tiles copied in runs) must match it bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkPaint.h"
#include "SkRaster.h"
#include "SkShader.h"

namespace {

constexpr int kW = 61, kH = 47;

// Coverage of the capsule of radius r around ab on a kW x kH grid: a pixel
// is in when its centre is, with a centre exactly on the left edge out and
// on the right edge in (each edge rounds to the nearest pixel boundary,
// halves up). The extent of a row is the union of the two end disks and the
// band between the perpendiculars at a and b, with the band's bounds
// written as lines in the row's distance from a.
std::vector<uint8_t> ReferenceMask(float ax, float ay, float bx, float by, float r) {
    std::vector<uint8_t> mask(kW * kH, 0);
    const float dx = bx - ax, dy = by - ay;
    const float len = std::sqrt(dx * dx + dy * dy);
    const float ux = len > 0 ? dx / len : 0, uy = len > 0 ? dy / len : 0, r2 = r * r;
    const bool hasA = len > 0 && uy != 0, hasC = len > 0 && ux != 0;
    const float kA = hasA ? ux / uy : 0, kB = hasA ? r / std::fabs(uy) : 0;
    const float kC = hasC ? -uy / ux : 0, kD = hasC ? len / ux : 0;
    for (int j = 0; j < kH; j++) {
        const float y = j + 0.5f;
        if (!(y > std::min(ay, by) - r && y <= std::max(ay, by) + r)) continue;
        const float dya = y - ay, dyb = y - by;
        float l = INFINITY, h = -INFINITY;
        if (dya * dya <= r2) {
            const float w = std::sqrt(r2 - dya * dya);
            l = ax - w;
            h = ax + w;
        }
        if (len > 0) {
            if (dyb * dyb <= r2) {
                const float w = std::sqrt(r2 - dyb * dyb);
                l = std::min(l, bx - w);
                h = std::max(h, bx + w);
            }
            float blo = -INFINITY, bhi = INFINITY;
            if (hasA) {
                const float m = kA * dya;
                blo = m - kB;
                bhi = m + kB;
            } else if (std::fabs(dya) > r) {
                blo = INFINITY;
            }
            if (hasC) {
                const float c0 = kC * dya, c1 = c0 + kD;
                blo = std::max(blo, std::min(c0, c1));
                bhi = std::min(bhi, std::max(c0, c1));
            } else {
                const float t = uy * dya;
                if (t < 0 || t > len) blo = INFINITY;
            }
            if (blo <= bhi) {
                l = std::min(l, ax + blo);
                h = std::max(h, ax + bhi);
            }
        }
        if (!(l <= h)) continue;
        for (int i = 0; i < kW; i++) {
            if (std::floor(l + 0.5f) <= i && i < std::floor(h + 0.5f)) mask[j * kW + i] = 1;
        }
    }
    return mask;
}

SkBitmap Tile(int w, int h) {
    SkBitmap tile;
    EXPECT_TRUE(tile.tryAllocPixels(SkImageInfo::Make(w, h, kRGB_565_SkColorType, kOpaque_SkAlphaType)));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) *tile.getAddr16(x, y) = static_cast<uint16_t>(0x1234 + 2311 * x + 977 * y);
    }
    return tile;
}

// Draws with or without the rasteriser's eight-lane loops while in scope.
struct WideLanes {
    explicit WideLanes(bool allowed) { skpriv::SetWideLanes(allowed); }
    ~WideLanes() { skpriv::SetWideLanes(true); }
};

TEST(SkPen, SegmentsMatchThePixelByPixelReference) {
    // Solid colour in each store width, and shaders whose spans are copied
    // from tile rows repeated out to a run (3 x 5), from the tile's own rows
    // (70 wide, wider than a run) and with a power-of-two width (2 x 2).
    struct Case {
        SkColorType ct;
        int tileW, tileH;  // 0: solid
    };
    const Case cases[] = {{kGray_8_SkColorType, 0, 0},  {kRGB_565_SkColorType, 0, 0}, {kRGBA_8888_SkColorType, 0, 0},
                          {kRGB_565_SkColorType, 3, 5}, {kGray_8_SkColorType, 70, 3}, {kRGBA_8888_SkColorType, 2, 2},
                          {kRGB_565_SkColorType, 2, 2}, {kGray_8_SkColorType, 2, 2}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (const bool wide : {true, false}) {
        const WideLanes lanes(wide);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "colour type " << k.ct << ", tile " << k.tileW << "x" << k.tileH
                                            << (wide ? "" : ", four lanes"));
            SkBitmap tile;
            SkPaint pen;
            pen.setColor(SK_ColorBLACK);
            pen.setStyle(SkPaint::kStroke_Style);
            pen.setStrokeCap(SkPaint::kRound_Cap);
            pen.setStrokeJoin(SkPaint::kRound_Join);
            if (k.tileW) {
                tile = Tile(k.tileW, k.tileH);
                pen.setShader(SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
            }
            SkBitmap bm, shaded;
            ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(kW, kH, k.ct, kOpaque_SkAlphaType)));
            // The covered pixels' colours: the tile itself laid edge to edge from
            // the canvas origin, drawn as bitmaps (pixel by pixel, not through
            // the span stores under test).
            ASSERT_TRUE(shaded.tryAllocPixels(bm.info()));
            shaded.eraseColor(SK_ColorBLACK);
            for (int ty = 0; k.tileW && ty < kH; ty += k.tileH) {
                for (int tx = 0; tx < kW; tx += k.tileW) SkCanvas(shaded).drawBitmap(tile, tx, ty);
            }
            int drawn = 0;
            for (int n = 0; n < 1500; n++) {
                // Widths up to 40, whole, half and free; end points on a grid of
                // halves (exact ties on pixel centres and edges) or anywhere, up
                // to the stroke's reach beyond the bitmap; some segments
                // horizontal, vertical or of zero length.
                const int kind = n % 4;
                const float width = kind == 0 ? static_cast<float>(1 + rng() % 40)
                                              : kind == 1 ? (1 + rng() % 80) / 2.0f : 0.05f + 40 * u(rng);
                const float r = width / 2, reach = r + 1;
                auto coord = [&](int size) {
                    float v = -reach + u(rng) * (size + 2 * reach);
                    return kind == 3 ? v : std::floor(v * 2) / 2;
                };
                float ax = coord(kW), ay = coord(kH), bx = coord(kW), by = coord(kH);
                const int shape = static_cast<int>(rng() % 8);
                if (shape == 0) by = ay;
                if (shape == 1) bx = ax;
                if (shape == 2) {
                    bx = ax;
                    by = ay;
                }
                if (shape >= 5) {  // a pen step: 2-12 px
                    const float t = 6.2831853f * u(rng), step = 2 + 10 * u(rng);
                    bx = std::min(kW + r, std::max(-r, ax + step * std::cos(t)));
                    by = std::min(kH + r, std::max(-r, ay + step * std::sin(t)));
                }
                pen.setStrokeWidth(width);
                bm.eraseColor(SK_ColorWHITE);
                // Every third segment through a clip inside the bitmap, whose
                // edges the rows and runs must not cross by a pixel.
                const bool clipped = n % 3 == 0;
                const SkIRect clip = clipped ? SkIRect::MakeLTRB(7, 5, kW - 9, kH - 6) : SkIRect::MakeWH(kW, kH);
                {
                    SkCanvas canvas(bm);
                    canvas.clipRect(SkRect::Make(clip));
                    canvas.drawLine(ax, ay, bx, by, pen);
                }
                const std::vector<uint8_t> mask = ReferenceMask(ax, ay, bx, by, r);
                for (int y = 0; y < kH; y++) {
                    for (int x = 0; x < kW; x++) {
                        SkColor want = SK_ColorWHITE;
                        if (mask[y * kW + x] && clip.contains(x, y)) want = shaded.getColor(x, y);
                        ASSERT_EQ(want, bm.getColor(x, y)) << "pixel " << x << "," << y << " of (" << ax << "," << ay
                                                           << ")-(" << bx << "," << by << ") width " << width;
                    }
                }
                drawn += std::count(mask.begin(), mask.end(), 1) > 0;
            }
            EXPECT_GT(drawn, 1000);  // the segments mostly land on the bitmap
        }
    }
}

TEST(SkPen, ASegmentFromFarOutsideKeepsItsPlace) {
    // Ends millions of pixels away, where a float is a quarter pixel coarse:
    // the rows are right only if the segment is cut near the bitmap first.
    // Every pixel whose centre lies clearly inside (or outside) the stroke,
    // measured in double, must be drawn (or left alone).
    const struct {
        double ax, ay, bx, by, width;
    } cases[] = {{-3.1e6, -2.3e6, 30.3, 20.7, 5}, {3.3e6, 40.2, 10.6, 12.9, 3}, {25.1, -2.9e6, 33.7, 4.6e6, 8}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "(" << k.ax << "," << k.ay << ")-(" << k.bx << "," << k.by << ")");
        SkBitmap bm;
        ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(kW, kH, kRGBA_8888_SkColorType, kOpaque_SkAlphaType)));
        bm.eraseColor(SK_ColorWHITE);
        SkPaint pen;
        pen.setColor(SK_ColorBLACK);
        pen.setStyle(SkPaint::kStroke_Style);
        pen.setStrokeCap(SkPaint::kRound_Cap);
        pen.setStrokeWidth(static_cast<float>(k.width));
        const float ax = static_cast<float>(k.ax), ay = static_cast<float>(k.ay);
        const float bx = static_cast<float>(k.bx), by = static_cast<float>(k.by);
        SkCanvas(bm).drawLine(ax, ay, bx, by, pen);
        const double dx = double(bx) - ax, dy = double(by) - ay, len2 = dx * dx + dy * dy, r = k.width / 2;
        int inside = 0;
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                const double px = x + 0.5 - ax, py = y + 0.5 - ay;
                const double t = std::min(1.0, std::max(0.0, (px * dx + py * dy) / len2));
                const double d = std::hypot(px - t * dx, py - t * dy);
                if (std::fabs(d - r) < 0.01) continue;  // too close to the edge to call
                inside += d < r;
                ASSERT_EQ(d < r ? SK_ColorBLACK : SK_ColorWHITE, bm.getColor(x, y)) << "pixel " << x << "," << y;
            }
        }
        EXPECT_GT(inside, 50);
    }
}

}  // namespace
