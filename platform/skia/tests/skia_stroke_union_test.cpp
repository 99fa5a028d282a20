// Strokes with round caps and joins without anti-aliasing are drawn as a
// union of per-capsule runs merged row by row. The general scan (every piece
// sampled on every row, intervals merged in double, then rounded) defines
// the pixels; the union must give exactly the same ones, and blend each of
// them once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "SkBitmap.h"
#include "SkBlitter.h"
#include "SkCanvas.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkRaster.h"
#include "SkShader.h"

namespace {

constexpr int kW = 67, kH = 53;

SkBitmap Tile() {
    SkBitmap tile;
    EXPECT_TRUE(tile.tryAllocPixels(SkImageInfo::Make(3, 5, kRGB_565_SkColorType, kOpaque_SkAlphaType)));
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 3; x++) *tile.getAddr16(x, y) = static_cast<uint16_t>(0x1234 + 2311 * x + 977 * y);
    }
    return tile;
}

// A pen's paint: stroked, round caps and joins.
SkPaint RoundPen(SkColor color, float width) {
    SkPaint pen;
    pen.setColor(color);
    pen.setStyle(SkPaint::kStroke_Style);
    pen.setStrokeCap(SkPaint::kRound_Cap);
    pen.setStrokeJoin(SkPaint::kRound_Join);
    pen.setStrokeWidth(width);
    return pen;
}

// What the general scan draws for path: the same pieces, filled row by row.
void Scanned(SkBitmap& bm, const SkIRect& clip, const SkPath& path, const SkPaint& paint) {
    skpriv::Blitter b;
    ASSERT_TRUE(b.init(bm.pixmap(), clip, paint));
    skpriv::Shape shape;
    skpriv::StrokePath(shape, path, paint, b.clip());
    shape.fillScanned(b, false);
}

// A pen-like walk, or points anywhere (up to the stroke's reach beyond the
// bitmap), on a grid of halves or quarters (centres and edges exactly on
// the boundaries) or free; repeated points, closed and several contours.
SkPath RandomPath(std::mt19937& rng, float r) {
    std::uniform_real_distribution<float> u(0, 1);
    const int kind = static_cast<int>(rng() % 4);
    auto snap = [&](float v) { return kind == 0 ? std::floor(v * 2) / 2 : kind == 1 ? std::floor(v * 4) / 4 : v; };
    SkPath path;
    const int contours = rng() % 5 == 0 ? 2 : 1;
    for (int c = 0; c < contours; c++) {
        const int n = 1 + static_cast<int>(rng() % 40);
        float x = snap(-r + u(rng) * (kW + 2 * r)), y = snap(-r + u(rng) * (kH + 2 * r)), a = 6.2831853f * u(rng);
        path.moveTo(x, y);
        for (int i = 0; i < n; i++) {
            if (rng() % 8 == 0) {
                path.lineTo(x, y);  // a repeated point
                continue;
            }
            if (kind == 3) {
                x = -r + u(rng) * (kW + 2 * r);
                y = -r + u(rng) * (kH + 2 * r);
            } else {
                a += (u(rng) - 0.5f) * 2.0f;
                const float step = 1 + 12 * u(rng);
                x = snap(x + step * std::cos(a));
                y = snap(y + step * std::sin(a));
            }
            path.lineTo(x, y);
        }
        if (rng() % 6 == 0) path.close();
    }
    return path;
}

// Draws with or without the eight-lane loops while in scope.
struct WideLanes {
    explicit WideLanes(bool allowed) { skpriv::SetWideLanes(allowed); }
    ~WideLanes() { skpriv::SetWideLanes(true); }
};

TEST(SkStrokeUnion, MatchesTheGeneralScanExactly) {
    // Solid stores of each width, a tiled shader, and a half-transparent
    // colour: blended twice, a pixel would come out darker.
    struct Case {
        SkColorType ct;
        bool tiled;
        SkColor color;
    };
    const Case cases[] = {{kGray_8_SkColorType, false, SK_ColorBLACK},
                          {kRGB_565_SkColorType, false, SK_ColorBLACK},
                          {kRGBA_8888_SkColorType, false, 0xFF102030},
                          {kRGB_565_SkColorType, true, SK_ColorBLACK},
                          {kRGBA_8888_SkColorType, false, 0x80000000}};
    const SkBitmap tile = Tile();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    for (const bool wide : {true, false}) {
        const WideLanes lanes(wide);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "colour type " << k.ct << (k.tiled ? ", tiled" : "") << ", colour "
                                            << std::hex << k.color << (wide ? "" : ", four lanes"));
            SkPaint pen = RoundPen(k.color, 0);
            if (k.tiled) pen.setShader(SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
            SkBitmap want, got, white;
            const SkAlphaType at = k.ct == kRGBA_8888_SkColorType ? kPremul_SkAlphaType : kOpaque_SkAlphaType;
            ASSERT_TRUE(want.tryAllocPixels(SkImageInfo::Make(kW, kH, k.ct, at)));
            ASSERT_TRUE(got.tryAllocPixels(want.info()));
            ASSERT_TRUE(white.tryAllocPixels(want.info()));
            white.eraseColor(SK_ColorWHITE);
            int drawn = 0;
            for (int n = 0; n < 600; n++) {
                const int wk = n % 3;
                float width = wk == 0 ? static_cast<float>(1 + rng() % 24) : wk == 1 ? (1 + rng() % 48) / 2.0f
                                                                                     : 0.05f + 30 * u(rng);
                SkPath path = RandomPath(rng, width / 2 + 1);
                if (n == 0) {
                    // The left edge at 0.5 - 2^-25, just short of pixel 0's
                    // centre: in float, edge + 0.5 would round up to 1.
                    width = 0.5f + 0x1p-24f;
                    path.reset();
                    path.moveTo(0.75f, 3).lineTo(0.75f, 9).lineTo(6, 12);
                }
                pen.setStrokeWidth(width);
                // Every fourth path inside a clip that cuts the bitmap.
                SkIRect clip = SkIRect::MakeWH(kW, kH);
                if (n % 4 == 3) clip = SkIRect::MakeLTRB(5 + rng() % 10, 3 + rng() % 10, kW - rng() % 10, kH - 4 - rng() % 10);
                want.eraseColor(SK_ColorWHITE);
                got.eraseColor(SK_ColorWHITE);
                Scanned(want, clip, path, pen);
                SkCanvas canvas(got);
                canvas.clipRect(SkRect::Make(clip));
                canvas.drawPath(path, pen);
                const size_t bytes = got.computeByteSize();
                ASSERT_EQ(0, std::memcmp(want.getPixels(), got.getPixels(), bytes)) << "path " << n << ", width " << width;
                drawn += std::memcmp(white.getPixels(), got.getPixels(), bytes) != 0;
            }
            EXPECT_GT(drawn, 500);  // the paths mostly land in the clip
        }
    }
}

// A stroke whose capsules' top and bottom lie beyond 2^31, where a float no
// longer converts to a row: every row of the bitmap is inside it.
TEST(SkStrokeUnion, AStrokeWiderThanIntsReachCoversEveryRow) {
    SkBitmap bm;
    ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(kW, kH, kGray_8_SkColorType, kOpaque_SkAlphaType)));
    bm.eraseColor(SK_ColorWHITE);
    const SkPaint pen = RoundPen(SK_ColorBLACK, 6e9f);
    SkPath path;
    path.moveTo(20.5f, 10.5f).lineTo(40.5f, 30.5f).lineTo(25.5f, 45.5f);
    SkCanvas(bm).drawPath(path, pen);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) ASSERT_EQ(0, *bm.getAddr8(x, y)) << "pixel " << x << "," << y;
    }
}

// A thread that strokes borrows the rasteriser's buffers and gives them back
// when it ends: a pen's draw thread, started anew with every session, finds
// the buffers the last one grew instead of growing its own in another
// allocator arena. Threads that stroke at the same time each have their own.
TEST(SkStrokeUnion, BuffersOutliveTheThreadsThatDrewWithThem) {
    auto stroke = [] {
        SkBitmap bm;
        ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(kW, kH, kGray_8_SkColorType, kOpaque_SkAlphaType)));
        SkCanvas canvas(bm);
        const SkPaint pen = RoundPen(SK_ColorBLACK, 5);
        SkPath path;
        path.moveTo(4, 4).lineTo(30, 9).lineTo(12, 30);
        canvas.drawPath(path, pen);
    };
    std::thread(stroke).join();
    const size_t made = skpriv::StrokeBufferSetsForTesting();
    ASSERT_GE(made, 1u);
    for (int i = 0; i < 3; i++) std::thread(stroke).join();
    EXPECT_EQ(made, skpriv::StrokeBufferSetsForTesting()) << "a new thread made buffers although some were spare";

    // Two threads, each holding its buffers until both have stroked.
    std::mutex mu;
    std::condition_variable cv;
    int stroked = 0;
    auto stroke_and_wait = [&] {
        stroke();
        std::unique_lock<std::mutex> lock(mu);
        ++stroked;
        cv.notify_all();
        cv.wait(lock, [&] { return stroked == 2; });
    };
    std::thread a(stroke_and_wait), b(stroke_and_wait);
    a.join();
    b.join();
    // Earlier strokes on this thread may hold one set; the spares serve one
    // of the two, at most one more is made.
    EXPECT_GE(skpriv::StrokeBufferSetsForTesting(), 2u);
    EXPECT_LE(skpriv::StrokeBufferSetsForTesting(), made + 1);
}

}  // namespace
