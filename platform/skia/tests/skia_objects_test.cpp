// Bitmaps, paths, matrices and colour matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "SkBitmap.h"
#include "SkColorMatrix.h"
#include "SkMatrix.h"
#include "SkPaint.h"
#include "SkPath.h"

namespace {

TEST(SkBitmap, EnumValuesAreSkias) {
    EXPECT_EQ(2, kRGB_565_SkColorType);
    EXPECT_EQ(4, kRGBA_8888_SkColorType);
    EXPECT_EQ(2, kPremul_SkAlphaType);
    EXPECT_EQ(1, static_cast<int>(SkBlendMode::kSrc));
    EXPECT_EQ(3, static_cast<int>(SkBlendMode::kSrcOver));
}

TEST(SkBitmap, RefusesSizesThatOverflow) {
    struct Row {
        int w, h;
        SkColorType ct;
        size_t rowBytes;
        bool setInfoOk;
    };
    const Row rows[] = {
        {1404, 1872, kRGB_565_SkColorType, 0, true},
        {1404, 1872, kRGB_565_SkColorType, 2816, true},
        {1404, 1872, kRGB_565_SkColorType, 2000, false},  // row bytes below a row
        {1404, 1872, kRGB_565_SkColorType, 2809, false},  // not a whole pixel
        {-1, 10, kRGBA_8888_SkColorType, 0, false},
        {0x40000000, 1, kRGBA_8888_SkColorType, 0, false},  // 4 GiB row
        {0x7FFFFFFF, 0x7FFFFFFF, kGray_8_SkColorType, 0, std::numeric_limits<size_t>::max() > 0xFFFFFFFFu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " rb " << r.rowBytes);
        SkBitmap bm;
        EXPECT_EQ(r.setInfoOk, bm.setInfo(SkImageInfo::Make(r.w, r.h, r.ct, kPremul_SkAlphaType), r.rowBytes));
        SkBitmap alloc;
        // Above 2^28 pixels only failure is checked, not success. For 1404 x 1872 = 2,628,288
        // pixels nothing is asked of allocation.
        bool big = static_cast<uint64_t>(r.w > 0 ? r.w : 0) * (r.h > 0 ? r.h : 0) > (1u << 28);
        if (!r.setInfoOk || big) {
            // Any row whose setInfo is expected to fail, and any big row such as 0x7FFFFFFF
            // squared on a 64-bit host, must also fail to allocate and leave the bitmap null.
            EXPECT_FALSE(alloc.tryAllocPixels(SkImageInfo::Make(r.w, r.h, r.ct, kPremul_SkAlphaType), r.rowBytes));
            EXPECT_TRUE(alloc.isNull());
        }
    }
}

TEST(SkBitmap, ExtractSubsetSharesPixelsAndOutlivesTheOriginal) {
    SkBitmap sub;
    {
        SkBitmap bm;
        ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(10, 8, kRGB_565_SkColorType, kOpaque_SkAlphaType)));
        bm.eraseColor(SK_ColorBLACK);
        // LTRB(6,5,20,20) cut to the 10 x 8 bitmap leaves LTRB(6,5,10,8), which is 4 x 3. That
        // subset begins at bm's pixel (6,5) and keeps its row bytes.
        ASSERT_TRUE(bm.extractSubset(&sub, SkIRect::MakeLTRB(6, 5, 20, 20)));  // cut to the bitmap
        EXPECT_EQ(4, sub.width());
        EXPECT_EQ(3, sub.height());
        EXPECT_EQ(bm.rowBytes(), sub.rowBytes());
        EXPECT_EQ(bm.getAddr(6, 5), sub.getPixels());
        // A left edge of 11 lies past the width of 10, so nothing intersects and the call fails.
        EXPECT_FALSE(bm.extractSubset(&sub, SkIRect::MakeLTRB(11, 0, 15, 4)));
        EXPECT_FALSE(bm.extractSubset(&sub, SkIRect::MakeEmpty()));
    }
    // sub shares bm's pixel memory, which must stay alive after bm is destroyed.
    sub.eraseColor(SK_ColorWHITE);  // still valid memory after bm is gone
    EXPECT_EQ(SK_ColorWHITE, sub.getColor(3, 2));
    SkIRect b;
    sub.getBounds(&b);
    EXPECT_EQ(SkIRect::MakeWH(4, 3), b);
}

TEST(SkBitmap, EraseColorConvertsLikeSkia) {
    struct Row {
        SkColorType ct;
        SkColor c;
        uint32_t stored;
    };
    const Row rows[] = {
        {kRGB_565_SkColorType, SkColorSetRGB(200, 100, 50), 0xC326},  // rounded to 24/25/6
        {kGray_8_SkColorType, SkColorSetRGB(200, 100, 50), 118},      // Rec. 709 luma
        {kRGBA_8888_SkColorType, 0x80FF0000, 0x80000080},             // premultiplied
        {kRGB_565_SkColorType, SK_ColorWHITE, 0xFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ct);
        SkBitmap bm;
        ASSERT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(1, 1, r.ct, kPremul_SkAlphaType)));
        bm.eraseColor(r.c);
        uint32_t v = 0;
        // Only bytesPerPixel bytes are copied into the zeroed v, so a 1- or 2-byte pixel fills
        // just its low bytes.
        std::memcpy(&v, bm.getPixels(), bm.bytesPerPixel());
        EXPECT_EQ(r.stored, v);
    }
}

TEST(SkPath, KeepsPointsInOrder) {
    SkPath p;
    // Starting with lineTo puts (0,0) in as the first point. The second moveTo replaces the first,
    // so the points are (0,0),(3,4),(6,6),(7,8).
    p.lineTo(3, 4);  // starts at (0, 0)
    p.moveTo(5, 5).moveTo(6, 6).lineTo(7, 8);
    ASSERT_EQ(4, p.countPoints());
    EXPECT_EQ(SkPoint::Make(0, 0), p.getPoint(0));
    EXPECT_EQ(SkPoint::Make(6, 6), p.getPoint(2));
    EXPECT_EQ(SkPoint::Make(7, 8), p.getPoint(3));
    // An index past the end gives (0,0).
    EXPECT_EQ(SkPoint::Make(0, 0), p.getPoint(9));
    SkPath copy = p;
    p.reset();
    EXPECT_EQ(0, p.countPoints());
    EXPECT_EQ(4, copy.countPoints());
    EXPECT_EQ(SkRect::MakeLTRB(0, 0, 7, 8), copy.getBounds());
}

TEST(SkMatrix, RotatesThenTranslates) {
    struct Row {
        float tx, ty, deg;
        SkPoint in, out;
    };
    // The input-cursor matrices: a point is rotated first, then translated.
    const Row rows[] = {
        {0, 1404, 270, {10, 20}, {20, 1394}},
        {1404, 1872, 180, {10, 20}, {1394, 1852}},
        {1872, 0, 90, {10, 20}, {1852, 10}},
        {0, 0, 0, {10, 20}, {10, 20}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.deg);
        SkMatrix m;
        m.setTranslate(r.tx, r.ty);
        // preRotate puts the rotation before the translation. Example: 270 degrees sends (10,20)
        // to (20,-10), and adding (0,1404) gives (20,1394).
        m.preRotate(r.deg);
        SkPoint p = r.in;
        m.mapPoints(&p, 1);
        EXPECT_EQ(r.out, p);  // exact: quarter turns snap sin and cos
    }
    SkMatrix m;
    m.setRotate(90);
    SkRect rc = SkRect::MakeLTRB(1, 2, 3, 5);
    // A 90-degree turn maps (x,y) to (-y,x). Corners (1,2) and (3,5) become (-2,1) and (-5,3),
    // whose bounds are LTRB(-5,1,-2,3).
    m.mapRect(&rc);
    EXPECT_EQ(SkRect::MakeLTRB(-5, 1, -2, 3), rc);
    SkMatrix inv;
    ASSERT_TRUE(m.invert(&inv));
    EXPECT_EQ(SkPoint::Make(1, 2), inv.mapXY(-2, 1));
}

TEST(SkColorMatrix, SaturationAndConcat) {
    SkColorMatrix sat;
    sat.setSaturation(0);
    // fMat is 4 rows of 5 in row-major order. Indices 0, 6 and 12 are each colour's own
    // coefficient, and 18 is alpha's.
    EXPECT_FLOAT_EQ(0.213f, sat.fMat[0]);
    EXPECT_FLOAT_EQ(0.715f, sat.fMat[6]);
    EXPECT_FLOAT_EQ(0.072f, sat.fMat[12]);
    EXPECT_FLOAT_EQ(1.0f, sat.fMat[18]);
    // Threshold after grey: c' = 255 c + a - 32640 on every colour row.
    SkColorMatrix thr;
    thr.setIdentity();
    for (int row = 0; row < 3; row++) {
        for (int i = 0; i < 5; i++) thr.fMat[row * 5 + i] = 0;
        thr.fMat[row * 5 + row] = 255;
        thr.fMat[row * 5 + 3] = 1;
        // -32640 is -128 * 255.
        thr.fMat[row * 5 + 4] = -32640;
    }
    SkColorMatrix mono;
    // The result is thr applied after sat. The first coefficient scales to 255 * 0.213, while the
    // alpha column, the offset and the alpha row carry over unchanged.
    mono.setConcat(thr, sat);
    EXPECT_FLOAT_EQ(0.213f * 255, mono.fMat[0]);
    EXPECT_FLOAT_EQ(1.0f, mono.fMat[3]);
    EXPECT_FLOAT_EQ(-32640.0f, mono.fMat[4]);
    EXPECT_FLOAT_EQ(0.0f, mono.fMat[15]);
    EXPECT_FLOAT_EQ(1.0f, mono.fMat[18]);
}

TEST(SkPaint, DefaultsAndCopy) {
    SkPaint p;
    EXPECT_EQ(SK_ColorBLACK, p.getColor());
    EXPECT_EQ(0, p.getStrokeWidth());
    EXPECT_FALSE(p.isAntiAlias());
    EXPECT_EQ(SkBlendMode::kSrcOver, p.getBlendMode());
    p.setStrokeWidth(6);
    // A negative width is rejected and 6 is kept, which the copy then shows.
    p.setStrokeWidth(-3);  // ignored
    p.setStrokeCap(SkPaint::kRound_Cap);
    SkPaint q;
    // Assignment must carry over the width and the cap.
    q = p;
    EXPECT_EQ(6, q.getStrokeWidth());
    EXPECT_EQ(SkPaint::kRound_Cap, q.getStrokeCap());
}

}  // namespace
