// A canvas draws straight into a bitmap's pixels, clipped to the bitmap and
// to the clip rectangle. The matrix is the identity: coordinates are pixel
// coordinates, with pixel (i, j) covering [i, i + 1) x [j, j + 1).
#pragma once

#include <memory>
#include <vector>

#include "SkBitmap.h"
#include "SkBlendMode.h"
#include "SkClipOp.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkRect.h"

namespace skpriv {
class Blitter;
}

class SK_API SkCanvas {
public:
    enum SrcRectConstraint {
        // Sample only inside the source rectangle.
        kStrict_SrcRectConstraint,
        // May sample outside it (this subset samples inside it anyway).
        kFast_SrcRectConstraint,
    };

    // Draws into bitmap's pixels (shared, not copied). A bitmap without
    // pixels or of an unsupported type gives a canvas that draws nothing.
    explicit SkCanvas(const SkBitmap& bitmap);
    SkCanvas(const SkCanvas&) = delete;
    SkCanvas& operator=(const SkCanvas&) = delete;
    ~SkCanvas();

    SkImageInfo imageInfo() const { return fBitmap.info(); }
    bool peekPixels(SkPixmap* pixmap) { return fBitmap.peekPixels(pixmap); }

    int save();
    void restore();
    int getSaveCount() const { return static_cast<int>(fClipStack.size()); }
    void restoreToCount(int count);

    void clipRect(const SkRect& rect, SkClipOp op, bool doAntiAlias);
    void clipRect(const SkRect& rect, SkClipOp op) { clipRect(rect, op, false); }
    void clipRect(const SkRect& rect, bool doAntiAlias = false) { clipRect(rect, SkClipOp::kIntersect, doAntiAlias); }
    // The clip in device pixels; empty when nothing can be drawn.
    SkIRect getDeviceClipBounds() const { return fClip; }
    bool getDeviceClipBounds(SkIRect* bounds) const {
        *bounds = fClip;
        return !fClip.isEmpty();
    }
    bool isClipEmpty() const { return fClip.isEmpty(); }

    void drawColor(SkColor color, SkBlendMode mode = SkBlendMode::kSrcOver);
    void clear(SkColor color) { drawColor(color, SkBlendMode::kSrc); }
    void drawPaint(const SkPaint& paint);
    void drawPoint(SkScalar x, SkScalar y, const SkPaint& paint);
    void drawLine(SkScalar x0, SkScalar y0, SkScalar x1, SkScalar y1, const SkPaint& paint);
    void drawLine(SkPoint p0, SkPoint p1, const SkPaint& paint) { drawLine(p0.fX, p0.fY, p1.fX, p1.fY, paint); }
    void drawRect(const SkRect& rect, const SkPaint& paint);
    void drawIRect(const SkIRect& rect, const SkPaint& paint) { drawRect(SkRect::Make(rect), paint); }
    void drawCircle(SkScalar cx, SkScalar cy, SkScalar radius, const SkPaint& paint);
    void drawPath(const SkPath& path, const SkPaint& paint);
    // The bitmap's top-left at (left, top), rounded to whole pixels.
    void drawBitmap(const SkBitmap& bitmap, SkScalar left, SkScalar top, const SkPaint* paint = nullptr);
    // src of the bitmap scaled onto dst, nearest pixel, never sampling
    // outside src (clipped to the bitmap).
    void drawBitmapRect(const SkBitmap& bitmap, const SkRect& src, const SkRect& dst, const SkPaint* paint,
                        SrcRectConstraint constraint = kStrict_SrcRectConstraint);
    void drawBitmapRect(const SkBitmap& bitmap, const SkIRect& isrc, const SkRect& dst, const SkPaint* paint,
                        SrcRectConstraint constraint = kStrict_SrcRectConstraint) {
        drawBitmapRect(bitmap, SkRect::Make(isrc), dst, paint, constraint);
    }
    void drawBitmapRect(const SkBitmap& bitmap, const SkRect& dst, const SkPaint* paint,
                        SrcRectConstraint constraint = kStrict_SrcRectConstraint) {
        drawBitmapRect(bitmap, SkRect::Make(bitmap.bounds()), dst, paint, constraint);
    }

private:
    // The blitter of the last paint drawn with, or null when it draws
    // nothing here.
    skpriv::Blitter* blitterFor(const SkPaint& paint);
    // blitterFor when the memo does not hold this paint's blitter yet.
    skpriv::Blitter* newBlitterFor(const SkPaint& paint);
    struct BlitterMemo;
    // Memos of canvases gone, for the next canvases (null when none is spare).
    static std::unique_ptr<BlitterMemo> takeSpareMemo();
    static void keepSpareMemo(std::unique_ptr<BlitterMemo> memo);
    static std::unique_ptr<BlitterMemo>* spareMemos();

    SkBitmap fBitmap;
    SkIRect fClip;
    std::vector<SkIRect> fClipStack;
    std::unique_ptr<BlitterMemo> fMemo;
};
