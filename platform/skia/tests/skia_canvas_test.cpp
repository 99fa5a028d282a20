// Canvas behaviour on tiny bitmaps, pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkColorFilter.h"
#include "SkColorMatrix.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkShader.h"

namespace {

// Allocates through tryAllocPixels. A failure is only recorded by EXPECT_TRUE, so the caller still
// gets the bitmap back (then with no pixels) and goes on. Alpha type defaults to premultiplied.
SkBitmap Alloc(int w, int h, SkColorType ct, SkAlphaType at = kPremul_SkAlphaType) {
    SkBitmap bm;
    EXPECT_TRUE(bm.tryAllocPixels(SkImageInfo::Make(w, h, ct, at)));
    return bm;
}

SkPaint Pen(float width, SkColor color = SK_ColorBLACK) {
    SkPaint p;
    p.setColor(color);
    p.setStyle(SkPaint::kStroke_Style);
    p.setStrokeWidth(width);
    p.setStrokeCap(SkPaint::kRound_Cap);
    p.setStrokeJoin(SkPaint::kRound_Join);
    return p;
}

// Compares each pixel as an SkColor read back through getColor. The ground colour must therefore
// survive the bitmap's format conversion unchanged; black and white do in every format used here.
int CountNot(const SkBitmap& bm, SkColor ground) {
    int n = 0;
    for (int y = 0; y < bm.height(); y++) {
        for (int x = 0; x < bm.width(); x++) n += bm.getColor(x, y) != ground;
    }
    return n;
}

TEST(SkCanvas, DrawsIntoCallerMemoryRowByRowWithItsRowBytes) {
    // 4 x 3 RGB 565 pixels in rows of 12 bytes: the 4 padding bytes of each
    // row must stay untouched.
    std::vector<uint8_t> mem(12 * 3, 0xAB);
    SkBitmap bm;
    // Row bytes of 12 against a pixel row of 4 * 2 = 8 bytes. Bytes 8..11 of each row, read below
    // as x = 4 and 5, are padding that drawing must skip.
    ASSERT_TRUE(bm.setInfo(SkImageInfo::Make(4, 3, kRGB_565_SkColorType, kPremul_SkAlphaType), 12));
    bm.setPixels(mem.data());
    // In RGB 565 black packs to 0x0000 and white to 0xFFFF, the two values expected inside the
    // bitmap.
    bm.eraseColor(SK_ColorBLACK);
    SkCanvas canvas(bm);
    SkPaint p;
    p.setColor(SK_ColorWHITE);
    // Pixel centres 1.5 and 2.5 on x and 1.5 on y fall inside, so only pixels (1,1) and (2,1) turn
    // white.
    canvas.drawRect(SkRect::MakeLTRB(1, 1, 3, 2), p);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 6; x++) {
            uint16_t v;
            // Reads through memcpy rather than a cast pointer. All three expected values (0xFFFF,
            // 0x0000, 0xABAB) have equal bytes, so the host byte order does not matter.
            std::memcpy(&v, &mem[y * 12 + 2 * x], 2);
            SCOPED_TRACE(testing::Message() << x << "," << y);
            if (x >= 4) {
                EXPECT_EQ(0xABAB, v);
            } else {
                EXPECT_EQ((y == 1 && (x == 1 || x == 2)) ? 0xFFFF : 0x0000, v);
            }
        }
    }
}

// setInfo gives a size but no pixel memory. The canvas built on it must accept draws without
// touching memory and report an empty clip.
TEST(SkCanvas, BitmapWithoutPixelsDrawsNothing) {
    SkBitmap bm;
    ASSERT_TRUE(bm.setInfo(SkImageInfo::Make(100, 100, kRGB_565_SkColorType, kPremul_SkAlphaType)));
    EXPECT_TRUE(bm.isNull());
    SkCanvas canvas(bm);
    canvas.drawLine(0, 0, 99, 99, Pen(9));
    canvas.drawColor(SK_ColorWHITE);
    SkPixmap pm;
    EXPECT_FALSE(bm.peekPixels(&pm));
    EXPECT_TRUE(canvas.isClipEmpty());
}

// Without anti-aliasing, which SkPaint leaves off, every pixel is exactly black or white. Each
// format then stores the stroke losslessly, and an exact getColor match across formats is a fair
// test.
TEST(SkCanvas, ColourTypesGetTheSameStroke) {
    // The pen is drawn into RGB 565 and Gray 8 layers as into RGBA 8888.
    SkBitmap ref = Alloc(40, 30, kRGBA_8888_SkColorType);
    ref.eraseColor(SK_ColorWHITE);
    SkCanvas(ref).drawLine(3.5f, 4.25f, 33, 22, Pen(6));
    for (SkColorType ct : {kRGB_565_SkColorType, kGray_8_SkColorType, kBGRA_8888_SkColorType}) {
        SCOPED_TRACE(ct);
        // The 565 and Gray 8 layers are made opaque, since those formats hold no alpha; BGRA keeps
        // premultiplied alpha like the reference.
        SkBitmap bm = Alloc(40, 30, ct, ct == kBGRA_8888_SkColorType ? kPremul_SkAlphaType : kOpaque_SkAlphaType);
        bm.eraseColor(SK_ColorWHITE);
        SkCanvas(bm).drawLine(3.5f, 4.25f, 33, 22, Pen(6));
        for (int y = 0; y < 30; y++) {
            for (int x = 0; x < 40; x++) ASSERT_EQ(ref.getColor(x, y), bm.getColor(x, y)) << x << "," << y;
        }
    }
    // Guards against the loop passing because nothing was drawn anywhere. The stroke is about 34
    // px long and 6 wide, so it covers roughly 200 pixels.
    EXPECT_GT(CountNot(ref, SK_ColorWHITE), 150);
}

TEST(SkCanvas, StrokesOutsideTheBitmapAreClipped) {
    // Guard pixels around a 10 x 10 view of a larger bitmap stay untouched.
    SkBitmap big = Alloc(30, 30, kGray_8_SkColorType, kOpaque_SkAlphaType);
    big.eraseColor(SK_ColorWHITE);
    SkBitmap view;
    // The view shares big's memory and row bytes. Any write past the view's 10 x 10 window would
    // land in the white guard ring that is checked below.
    ASSERT_TRUE(big.extractSubset(&view, SkIRect::MakeXYWH(10, 10, 10, 10)));
    SkCanvas canvas(view);
    const float huge = 1e30f;
    canvas.drawLine(-50, -40, 60, 55, Pen(20));
    canvas.drawLine(-huge, 5, huge, 5, Pen(3));
    canvas.drawLine(5, -huge, 5, huge, Pen(0));
    canvas.drawCircle(5, 5, huge, SkPaint());
    canvas.drawLine(NAN, 0, 5, 5, Pen(3));
    for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 30; x++) {
            bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
            if (!inside) {
                ASSERT_EQ(255, *big.getAddr8(x, y)) << x << "," << y;
            }
        }
    }
    // The huge circle is centred on view pixel (5,5), which is big's (15,15), so that pixel must
    // have been painted black.
    EXPECT_EQ(0, *big.getAddr8(15, 15));
}

// The hypotenuse runs along x + y = 12. (15,0) and (10,10) lie beyond it, and (1,13) lies below
// the apex at y = 12, so those stay white while the pixels near x = 1 fill.
TEST(SkCanvas, APathThatStartsAboveTheBitmapFillsTheRowsInside) {
    // Its edges' first rows are negative (the sanitizer build once caught a
    // shift of one).
    SkBitmap bm = Alloc(20, 20, kGray_8_SkColorType, kOpaque_SkAlphaType);
    bm.eraseColor(SK_ColorWHITE);
    SkCanvas canvas(bm);
    SkPath path;
    path.moveTo(0, -4);
    path.lineTo(16, -4);
    path.lineTo(0, 12);
    path.close();
    SkPaint fill;
    fill.setColor(SK_ColorBLACK);
    canvas.drawPath(path, fill);
    EXPECT_EQ(0, *bm.getAddr8(1, 0));
    EXPECT_EQ(0, *bm.getAddr8(1, 10));
    EXPECT_EQ(255, *bm.getAddr8(15, 0));
    EXPECT_EQ(255, *bm.getAddr8(10, 10));
    EXPECT_EQ(255, *bm.getAddr8(1, 13));
}

TEST(SkCanvas, ClipRectLimitsDrawing) {
    SkBitmap bm = Alloc(20, 20, kRGBA_8888_SkColorType);
    bm.eraseColor(SK_ColorWHITE);
    SkCanvas canvas(bm);
    // Without anti-aliasing each edge rounds to the nearest whole pixel: 5.4 to 5, 5.6 to 6, 10.5
    // to 11 and 12 stays 12. That gives LTRB(5,6,11,12), a 6 x 6 area.
    canvas.clipRect(SkRect::MakeLTRB(5.4f, 5.6f, 10.5f, 12));
    canvas.drawColor(SK_ColorBLACK);
    EXPECT_EQ(SkIRect::MakeLTRB(5, 6, 11, 12), canvas.getDeviceClipBounds());
    EXPECT_EQ(6 * 6, CountNot(bm, SK_ColorWHITE));
    canvas.save();
    // Intersecting with a rectangle that shares no pixel with the current clip leaves it empty.
    // restore then brings back the clip saved before.
    canvas.clipRect(SkRect::MakeLTRB(30, 30, 40, 40));
    EXPECT_TRUE(canvas.isClipEmpty());
    canvas.restore();
    EXPECT_EQ(SkIRect::MakeLTRB(5, 6, 11, 12), canvas.getDeviceClipBounds());
}

TEST(SkCanvas, BlendModesSourceAndSourceOver) {
    SkBitmap bm = Alloc(2, 1, kRGBA_8888_SkColorType);
    SkCanvas canvas(bm);
    // Freshly allocated pixels are not initialised. The kSrc fill gives both pixels a known white
    // before any blending.
    canvas.drawColor(SK_ColorWHITE, SkBlendMode::kSrc);
    // A transparent colour with kSrc replaces the pixel rather than blending over it, so this pen
    // erases to transparent.
    SkPaint rubber = Pen(2, SK_ColorTRANSPARENT);
    rubber.setBlendMode(SkBlendMode::kSrc);
    canvas.drawLine(0, 0.5f, 0, 0.5f, rubber);  // a dot of radius 1: pixel 0 only
    EXPECT_EQ(SK_ColorTRANSPARENT, bm.getColor(0, 0));
    EXPECT_EQ(SK_ColorWHITE, bm.getColor(1, 0));
    // Transparent source-over changes nothing; 50 % black over white is grey.
    canvas.drawColor(SK_ColorTRANSPARENT);
    EXPECT_EQ(SK_ColorWHITE, bm.getColor(1, 0));
    // Alpha 0x80 of black over white leaves 255 * (1 - 128 / 255) = 127, which is 0x7F in each
    // channel.
    canvas.drawColor(0x80000000);
    EXPECT_EQ(0xFF7F7F7Fu, bm.getColor(1, 0));
    // kDst keeps the destination, so even an opaque colour leaves the grey untouched.
    canvas.drawColor(0xFF123456, SkBlendMode::kDst);
    EXPECT_EQ(0xFF7F7F7Fu, bm.getColor(1, 0));
}

// The slope is 5 / 15, flatter than 45 degrees, so the hairline is stepped per column. Columns
// 2..16 each hold one black pixel, and column 17, the end point, is left out.
TEST(SkCanvas, HairlineIsOnePixelWide) {
    SkBitmap bm = Alloc(20, 10, kGray_8_SkColorType, kOpaque_SkAlphaType);
    bm.eraseColor(SK_ColorWHITE);
    SkCanvas(bm).drawLine(2, 2.5f, 17, 7.5f, Pen(0));
    // One pixel per column from the rounded start to the rounded end.
    for (int x = 0; x < 20; x++) {
        int n = 0;
        for (int y = 0; y < 10; y++) n += *bm.getAddr8(x, y) == 0;
        EXPECT_EQ(x >= 2 && x < 17 ? 1 : 0, n) << x;
    }
}

TEST(SkCanvas, DitherShaderRepeatsFromTheCanvasOrigin) {
    // The 50 % grey tile of the pen: black at (0,0) and (1,1).
    SkBitmap tile = Alloc(2, 2, kRGB_565_SkColorType, kOpaque_SkAlphaType);
    tile.eraseColor(SK_ColorWHITE);
    *tile.getAddr16(0, 0) = 0x0000;
    *tile.getAddr16(1, 1) = 0x0000;
    SkPaint pen = Pen(9);
    pen.setShader(SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
    tile.eraseColor(SK_ColorWHITE);  // the shader keeps its own copy
    for (SkColorType ct : {kRGB_565_SkColorType, kGray_8_SkColorType, kRGBA_8888_SkColorType}) {
        SCOPED_TRACE(ct);
        SkBitmap bm = Alloc(16, 16, ct, ct == kRGBA_8888_SkColorType ? kPremul_SkAlphaType : kOpaque_SkAlphaType);
        bm.eraseColor(SK_ColorWHITE);
        SkBitmap view;
        // The view starts at (3,3), an odd offset. A pattern anchored to the memory origin would
        // flip the parity that the check below expects in view coordinates.
        ASSERT_TRUE(bm.extractSubset(&view, SkIRect::MakeXYWH(3, 3, 13, 13)));
        // Drawn through a view at an odd offset: the pattern follows the
        // view's canvas origin, not the memory's.
        SkCanvas(view).drawLine(-5, 6, 20, 6, pen);
        int black = 0;
        for (int y = 0; y < 13; y++) {
            for (int x = 0; x < 13; x++) {
                SkColor c = view.getColor(x, y);
                // The width-9 stroke centred at y = 6 spans 1.5..10.5, so pixel centres in rows
                // 2..10 are covered. The round caps at x = -5 and 20 lie outside the 13-pixel
                // view, so every column is covered.
                bool covered = y >= 2 && y < 11;  // rows of the width-9 stroke
                SkColor want = covered && (x % 2 == y % 2) ? SK_ColorBLACK : SK_ColorWHITE;
                ASSERT_EQ(want, c) << x << "," << y;
                black += c == SK_ColorBLACK;
            }
        }
        // 9 covered rows times 13 columns, about half of them black, gives roughly 58, comfortably
        // above 50.
        EXPECT_GT(black, 50);
    }
}

TEST(SkCanvas, TiledSpansTakeTheirPhaseFromWhereTheyStart) {
    // A tile wider than the runs the shader repeats out (its own rows are
    // copied) and not a power of two, over several of its widths: a span
    // starting at any x, a whole tile width included, begins at tile
    // column x mod 70.
    constexpr int kTileW = 70, kWidth = 4 * kTileW + 9;
    SkBitmap tile = Alloc(kTileW, 1, kGray_8_SkColorType, kOpaque_SkAlphaType);
    // Values 7..214 are all distinct and fit a byte, so any phase error shows up as a wrong value.
    for (int x = 0; x < kTileW; x++) *tile.getAddr8(x, 0) = static_cast<uint8_t>(3 * x + 7);
    SkPaint fill;
    fill.setShader(SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
    SkBitmap bm = Alloc(kWidth, 1, kGray_8_SkColorType, kOpaque_SkAlphaType);
    for (int x0 = 0; x0 < kWidth; x0++) {
        // Span lengths cycle through 1..23 as the start moves. Example: x0 = 75 gives n = 7, so
        // pixels 75..81 must hold tile columns 5..11, values 22..40.
        const int n = 1 + x0 % 23;
        bm.eraseColor(SK_ColorBLACK);
        SkCanvas(bm).drawRect(SkRect::MakeLTRB(x0, 0, x0 + n, 1), fill);
        for (int x = 0; x < kWidth; x++) {
            const uint8_t want = x >= x0 && x < x0 + n ? static_cast<uint8_t>(3 * (x % kTileW) + 7) : 0;
            ASSERT_EQ(want, *bm.getAddr8(x, 0)) << "span from " << x0 << ", pixel " << x;
        }
    }
}

TEST(SkCanvas, EmptyShaderDrawsNothing) {
    SkBitmap none;
    SkPaint pen = Pen(9);
    // Building a shader from a bitmap without pixels still yields a non-null shader (asserted
    // next). Drawing with it must leave the target unchanged.
    pen.setShader(SkShader::MakeBitmapShader(none, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
    ASSERT_TRUE(pen.getShader());
    SkBitmap bm = Alloc(20, 20, kRGBA_8888_SkColorType);
    bm.eraseColor(SK_ColorWHITE);
    SkCanvas(bm).drawLine(0, 10, 20, 10, pen);
    EXPECT_EQ(0, CountNot(bm, SK_ColorWHITE));
}

TEST(SkCanvas, DrawBitmapRectCopiesOnlyTheRectangle) {
    // Background, strokes over it, then the composite into a gray layer: the
    // erase path of the handwriting renderer.
    SkBitmap bg = Alloc(8, 8, kRGBA_8888_SkColorType);
    bg.eraseColor(0xFF808080);
    SkBitmap strokes = Alloc(8, 8, kRGBA_8888_SkColorType);
    strokes.eraseColor(SK_ColorTRANSPARENT);
    *strokes.getAddr32(3, 3) = 0xFF000000;  // opaque black (premul RGBA bytes 0,0,0,255)
    SkBitmap blend = Alloc(8, 8, kRGBA_8888_SkColorType);
    blend.eraseColor(SK_ColorWHITE);
    SkBitmap gray = Alloc(8, 8, kGray_8_SkColorType, kOpaque_SkAlphaType);
    gray.eraseColor(SK_ColorWHITE);
    SkRect s = SkRect::MakeLTRB(2, 2, 5, 5);
    SkPaint src, over;
    src.setBlendMode(SkBlendMode::kSrc);
    SkCanvas bc(blend);
    // kSrc copies the grey background rectangle, replacing the white in blend.
    bc.drawBitmapRect(bg, s, s, &src, SkCanvas::kStrict_SrcRectConstraint);
    // Source-over on the default paint: the transparent stroke pixels leave the grey, and the one
    // opaque black pixel at (3,3) replaces it.
    bc.drawBitmapRect(strokes, s, s, &over, SkCanvas::kStrict_SrcRectConstraint);
    // kSrc into Gray 8 turns 0x80 grey into 128 and black into 0. Pixels outside s keep their
    // white 255.
    SkCanvas(gray).drawBitmapRect(blend, s, s, &src, SkCanvas::kStrict_SrcRectConstraint);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            bool in = x >= 2 && x < 5 && y >= 2 && y < 5;
            int want = !in ? 255 : (x == 3 && y == 3 ? 0 : 128);
            EXPECT_EQ(want, *gray.getAddr8(x, y)) << x << "," << y;
        }
    }
}

TEST(SkCanvas, DrawBitmapScalesWithNearestPixelsInsideTheSource) {
    SkBitmap src = Alloc(4, 1, kGray_8_SkColorType, kOpaque_SkAlphaType);
    for (int x = 0; x < 4; x++) *src.getAddr8(x, 0) = static_cast<uint8_t>(10 * (x + 1));
    SkBitmap dst = Alloc(8, 1, kGray_8_SkColorType, kOpaque_SkAlphaType);
    dst.eraseColor(SK_ColorBLACK);
    SkCanvas canvas(dst);
    // Source pixels 1 and 2 doubled onto 4 pixels at 2; strict: never 0 or 3.
    canvas.drawBitmapRect(src, SkRect::MakeLTRB(1, 0, 3, 1), SkRect::MakeLTRB(2, 0, 6, 1), nullptr);
    const uint8_t want[8] = {0, 0, 20, 20, 30, 30, 0, 0};
    for (int x = 0; x < 8; x++) EXPECT_EQ(want[x], *dst.getAddr8(x, 0)) << x;
    // Placed at x = 4, the four source values 10,20,30,40 overwrite pixels 4..7.
    canvas.drawBitmap(src, 4.4f, 0);  // placed at the nearest whole pixel
    const uint8_t want2[8] = {0, 0, 20, 20, 10, 20, 30, 40};
    for (int x = 0; x < 8; x++) EXPECT_EQ(want2[x], *dst.getAddr8(x, 0)) << x;
}

TEST(SkCanvas, SaturationFilterMakesGrey) {
    SkBitmap src = Alloc(1, 1, kRGBA_8888_SkColorType);
    src.eraseColor(SkColorSetRGB(200, 100, 50));
    SkColorMatrix cm;
    cm.setSaturation(0);
    SkPaint p;
    p.setColorFilter(SkColorFilter::MakeMatrixFilterRowMajor255(cm.fMat));
    SkBitmap dst = Alloc(1, 1, kRGBA_8888_SkColorType);
    SkCanvas(dst).drawBitmap(src, 0, 0, &p);
    // 0.213 * 200 + 0.715 * 100 + 0.072 * 50 = 117.7
    EXPECT_EQ(SkColorSetRGB(118, 118, 118), dst.getColor(0, 0));
}

TEST(SkCanvas, EachDrawTakesItsOwnPaintAndClip) {
    // One canvas drawing a second stroke across the first, with one thing
    // of the paint (the same paint object, changed) or the clip changed in
    // between, draws what a fresh canvas for each stroke draws.
    SkBitmap tile = Alloc(2, 2, kRGBA_8888_SkColorType);
    tile.eraseColor(SK_ColorWHITE);
    *tile.getAddr32(0, 0) = 0xFF0000FF;
    SkColorMatrix grey;
    grey.setSaturation(0);
    // Each change either mutates the shared paint or clips the canvas. It is applied between draws
    // to test that later draws pick it up and earlier ones are unaffected.
    struct Change {
        const char* what;
        void (*apply)(SkPaint& p, SkCanvas& c, const SkBitmap& tile, const SkColorMatrix& grey);
    };
    const Change changes[] = {
        {"colour", [](SkPaint& p, SkCanvas&, const SkBitmap&, const SkColorMatrix&) { p.setColor(0x80FF0000); }},
        {"blend mode", [](SkPaint& p, SkCanvas&, const SkBitmap&, const SkColorMatrix&) { p.setBlendMode(SkBlendMode::kSrc); }},
        {"shader",
         [](SkPaint& p, SkCanvas&, const SkBitmap& t, const SkColorMatrix&) {
             p.setShader(SkShader::MakeBitmapShader(t, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode));
         }},
        {"colour filter",
         [](SkPaint& p, SkCanvas&, const SkBitmap&, const SkColorMatrix& g) {
             p.setColorFilter(SkColorFilter::MakeMatrixFilterRowMajor255(g.fMat));
         }},
        {"clip", [](SkPaint&, SkCanvas& c, const SkBitmap&, const SkColorMatrix&) { c.clipRect(SkRect::MakeLTRB(4, 3, 20, 14)); }},
    };
    for (const Change& k : changes) {
        SCOPED_TRACE(k.what);
        SkBitmap got = Alloc(24, 18, kRGBA_8888_SkColorType), want = Alloc(24, 18, kRGBA_8888_SkColorType);
        got.eraseColor(SK_ColorWHITE);
        want.eraseColor(SK_ColorWHITE);
        // Alpha 0xC0 makes overlapping strokes blend visibly, so a draw that used the wrong paint
        // or clip changes the bytes.
        SkPaint pen = Pen(5, 0xC0205080);
        SkPath across;
        across.moveTo(2, 16).lineTo(12, 2).lineTo(22, 16);
        {
            SkCanvas canvas(got);
            canvas.drawLine(1, 8, 23, 9, pen);
            // The change happens on the live canvas after the first draw, and both later draws use
            // the changed pen and clip.
            k.apply(pen, canvas, tile, grey);
            canvas.drawPath(across, pen);
            canvas.drawLine(3, 2, 21, 15, pen);
        }
        SkPaint first = Pen(5, 0xC0205080);
        SkCanvas(want).drawLine(1, 8, 23, 9, first);
        // Each later stroke gets a fresh canvas and a freshly reset paint with the change applied
        // anew, so a clip change applies again to each. This mirrors what the single canvas should
        // have done.
        for (int draw = 0; draw < 2; draw++) {
            SkCanvas canvas(want);
            k.apply(first, canvas, tile, grey);
            if (draw == 0) canvas.drawPath(across, first);
            if (draw == 1) canvas.drawLine(3, 2, 21, 15, first);
            // Resets the paint so the next pass applies the change to an unchanged pen rather than
            // stacking it.
            first = Pen(5, 0xC0205080);
        }
        // Both bitmaps come from the same Alloc call, so their layout and byte size match and a
        // raw memcmp compares every pixel.
        ASSERT_EQ(0, std::memcmp(want.getPixels(), got.getPixels(), want.computeByteSize()));
    }
}

}  // namespace
