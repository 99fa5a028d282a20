#include "SkCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "SkBlitter.h"
#include "SkColorPriv.h"
#include "SkRaster.h"

using namespace skpriv;

namespace {

inline int SatRound(float v) {
    float f = std::floor(v + 0.5f);
    if (!(f > -2147483520.0f)) return INT32_MIN + 128;
    if (f > 2147483520.0f) return INT32_MAX - 128;
    return static_cast<int>(f);
}

// Strokes with paint's geometry; anti-aliased hairlines are drawn as
// one-pixel-wide anti-aliased strokes.
void DrawStroke(Blitter& b, const SkPath& path, const SkPaint& paint, bool fill) {
    // The pen's stroke.
    if (!fill && !paint.isAntiAlias() && paint.getStrokeWidth() > 0 && paint.getStrokeCap() == SkPaint::kRound_Cap &&
        paint.getStrokeJoin() == SkPaint::kRound_Join && StrokeRound(b, path, paint.getStrokeWidth() / 2)) {
        return;
    }
    Shape shape;
    if (fill) FillPathPieces(shape, path);
    if (paint.getStrokeWidth() > 0) {
        StrokePath(shape, path, paint, b.clip());
    } else if (paint.isAntiAlias()) {
        SkPaint one(paint);
        one.setStrokeWidth(1);
        StrokePath(shape, path, one, b.clip());
    } else if (!fill) {
        HairPath(b, path, paint.getStrokeCap());
        return;
    }
    shape.fill(b, paint.isAntiAlias());
}

}  // namespace

// A pen draws one short segment or polyline after another with one paint:
// the blitter set up for it is kept with what it was set up from. The
// shader and filter are held, so that their addresses cannot be reused by
// others while they are the key.
struct SkCanvas::BlitterMemo {
    bool valid = false, draws = false;
    SkIRect clip = {0, 0, 0, 0};
    SkColor color = 0;
    SkBlendMode mode = SkBlendMode::kSrcOver;
    sk_sp<SkShader> shader;
    sk_sp<SkColorFilter> filter;
    Blitter blitter;
};

// A pen draws each segment on a canvas of its own: the memos of canvases
// gone are kept for the next ones, so that drawing does not allocate once per
// segment. They are the process's, not a thread's: a pen's drawing thread is
// started anew after every stop, and a memo of its own would be allocated
// again in whichever allocator arena each new thread is given.
namespace {
constexpr size_t kMaxSpareMemos = 4;
std::mutex g_spare_memo_mu;
size_t g_spare_memo_count = 0;  // under g_spare_memo_mu
}  // namespace

// Never destroyed: a canvas may still go during the process's exit.
std::unique_ptr<SkCanvas::BlitterMemo>* SkCanvas::spareMemos() {
    static auto* memos = new std::unique_ptr<BlitterMemo>[kMaxSpareMemos];
    return memos;
}

std::unique_ptr<SkCanvas::BlitterMemo> SkCanvas::takeSpareMemo() {
    std::lock_guard<std::mutex> lock(g_spare_memo_mu);
    if (g_spare_memo_count == 0) return nullptr;
    return std::move(spareMemos()[--g_spare_memo_count]);
}

void SkCanvas::keepSpareMemo(std::unique_ptr<BlitterMemo> memo) {
    // What it holds is not kept alive by a memo nobody uses.
    memo->shader.reset();
    memo->filter.reset();
    std::lock_guard<std::mutex> lock(g_spare_memo_mu);
    if (g_spare_memo_count < kMaxSpareMemos) spareMemos()[g_spare_memo_count++] = std::move(memo);
}

// Inline: a pen draws every segment with the paint of the one before, and
// the call would cost as much as the check.
inline Blitter* SkCanvas::blitterFor(const SkPaint& paint) {
    const BlitterMemo* m = fMemo.get();
    if (m && m->valid && m->color == paint.getColor() && m->mode == paint.getBlendMode() &&
        m->shader.get() == paint.getShader() && m->filter.get() == paint.getColorFilter() && m->clip == fClip) {
        return m->draws ? &fMemo->blitter : nullptr;
    }
    return newBlitterFor(paint);
}

Blitter* SkCanvas::newBlitterFor(const SkPaint& paint) {
    if (!fMemo) {
        fMemo = takeSpareMemo();
        if (!fMemo) fMemo = std::make_unique<BlitterMemo>();
        fMemo->valid = false;
    }
    BlitterMemo& m = *fMemo;
    m.valid = true;
    m.clip = fClip;
    m.color = paint.getColor();
    m.mode = paint.getBlendMode();
    m.shader = paint.refShader();
    m.filter = paint.refColorFilter();
    m.draws = m.blitter.init(fBitmap.pixmap(), fClip, paint);
    return m.draws ? &m.blitter : nullptr;
}

SkCanvas::SkCanvas(const SkBitmap& bitmap) : fBitmap(bitmap), fClip(bitmap.bounds()) {
    if (bitmap.drawsNothing() || !SkColorTypeIsSupported(bitmap.colorType())) fClip.setEmpty();
}

SkCanvas::~SkCanvas() {
    if (fMemo) keepSpareMemo(std::move(fMemo));
}

int SkCanvas::save() {
    fClipStack.push_back(fClip);
    return static_cast<int>(fClipStack.size());
}

void SkCanvas::restore() {
    if (fClipStack.empty()) return;
    fClip = fClipStack.back();
    fClipStack.pop_back();
}

void SkCanvas::restoreToCount(int count) {
    while (static_cast<int>(fClipStack.size()) > std::max(count - 1, 0)) restore();
}

void SkCanvas::clipRect(const SkRect& rect, SkClipOp op, bool doAntiAlias) {
    if (!rect.isFinite()) {
        fClip.setEmpty();
        return;
    }
    // Pixels whose centres lie inside stay, the rule of non-anti-aliased
    // fills (an anti-aliased clip edge is not kept partially either).
    SkIRect r = rect.makeSorted().round();
    if (op == SkClipOp::kIntersect) {
        if (!fClip.intersect(r)) fClip.setEmpty();
    } else if (r.contains(fClip)) {
        // A difference that is not a rectangle keeps the clip as it is.
        fClip.setEmpty();
    }
}

void SkCanvas::drawPaint(const SkPaint& paint) {
    Blitter b;
    if (!b.init(fBitmap.pixmap(), fClip, paint)) return;
    const SkIRect& c = b.clip();
    for (int y = c.fTop; y < c.fBottom; y++) b.blitH(c.fLeft, y, c.width());
}

void SkCanvas::drawColor(SkColor color, SkBlendMode mode) {
    SkPaint p;
    p.setColor(color);
    p.setBlendMode(mode);
    drawPaint(p);
}

void SkCanvas::drawPoint(SkScalar x, SkScalar y, const SkPaint& paint) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (paint.getStrokeWidth() == 0 && !paint.isAntiAlias()) {
        Blitter b;
        if (b.init(fBitmap.pixmap(), fClip, paint)) b.blitH(SatRound(x - 0.5f), SatRound(y - 0.5f), 1);
        return;
    }
    drawLine(x, y, x, y, paint);
}

void SkCanvas::drawLine(SkScalar x0, SkScalar y0, SkScalar x1, SkScalar y1, const SkPaint& paint) {
    Blitter* const memo = blitterFor(paint);
    if (!memo) return;
    Blitter& b = *memo;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    // Lines are always stroked, whatever the paint's style.
    if (!paint.isAntiAlias()) {
        if (paint.getStrokeWidth() == 0) {
            // No caps on a hairline drawn as a line.
            HairLine(b, {x0, y0}, {x1, y1});
            return;
        }
        if (paint.getStrokeCap() == SkPaint::kRound_Cap) {
            FillCapsule(b, {x0, y0}, {x1, y1}, paint.getStrokeWidth() / 2);
            return;
        }
    }
    SkPath path;
    path.moveTo(x0, y0).lineTo(x1, y1);
    DrawStroke(b, path, paint, false);
}

void SkCanvas::drawPath(const SkPath& path, const SkPaint& paint) {
    Blitter* const memo = blitterFor(paint);
    if (!memo) return;
    Blitter& b = *memo;
    if (paint.getStyle() == SkPaint::kFill_Style) {
        Shape shape;
        FillPathPieces(shape, path);
        shape.fill(b, paint.isAntiAlias());
        return;
    }
    DrawStroke(b, path, paint, paint.getStyle() == SkPaint::kStrokeAndFill_Style);
}

void SkCanvas::drawRect(const SkRect& rect, const SkPaint& paint) {
    if (!rect.isFinite()) return;
    SkRect r = rect.makeSorted();
    if (paint.getStyle() == SkPaint::kFill_Style) {
        Blitter b;
        if (!b.init(fBitmap.pixmap(), fClip, paint)) return;
        if (!paint.isAntiAlias()) {
            SkIRect ir = r.round();
            if (!ir.intersect(b.clip())) return;
            for (int y = ir.fTop; y < ir.fBottom; y++) b.blitH(ir.fLeft, y, ir.width());
            return;
        }
        Shape shape;
        SkPath p;
        p.addRect(r);
        FillPathPieces(shape, p);
        shape.fill(b, true);
        return;
    }
    SkPath p;
    p.addRect(r);
    drawPath(p, paint);
}

void SkCanvas::drawCircle(SkScalar cx, SkScalar cy, SkScalar radius, const SkPaint& paint) {
    Blitter b;
    if (!b.init(fBitmap.pixmap(), fClip, paint)) return;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) || !(radius > 0)) return;
    Shape shape;
    float w = paint.getStrokeWidth();
    switch (paint.getStyle()) {
        case SkPaint::kFill_Style:
            shape.addRing({cx, cy}, radius, 0);
            break;
        case SkPaint::kStrokeAndFill_Style:
            shape.addRing({cx, cy}, radius + w / 2, 0);
            break;
        case SkPaint::kStroke_Style:
            if (w > 0 || paint.isAntiAlias()) {
                float hw = w > 0 ? w / 2 : 0.5f;
                shape.addRing({cx, cy}, radius + hw, radius - hw);
                break;
            }
            {
                // Hairline circle: a closed polygon fine enough that its
                // chords stay within a hundredth of a pixel of the circle.
                int n = static_cast<int>(std::min(4096.0, std::ceil(SK_ScalarPI / std::acos(1 - 0.01 / std::max(radius, 0.02f)))));
                n = std::max(n, 8);
                SkPath p;
                for (int i = 0; i < n; i++) {
                    double a = 2 * 3.14159265358979323846 * i / n;
                    float x = cx + radius * static_cast<float>(std::cos(a));
                    float y = cy + radius * static_cast<float>(std::sin(a));
                    if (i == 0) {
                        p.moveTo(x, y);
                    } else {
                        p.lineTo(x, y);
                    }
                }
                p.close();
                HairPath(b, p, SkPaint::kButt_Cap);
                return;
            }
    }
    shape.fill(b, paint.isAntiAlias());
}

void SkCanvas::drawBitmap(const SkBitmap& bitmap, SkScalar left, SkScalar top, const SkPaint* paint) {
    if (!std::isfinite(left) || !std::isfinite(top)) return;
    // Whole-pixel placement, as Skia does for an unscaled, unfiltered bitmap.
    float x = static_cast<float>(SatRound(left)), y = static_cast<float>(SatRound(top));
    drawBitmapRect(bitmap, SkRect::Make(bitmap.bounds()),
                   SkRect::MakeXYWH(x, y, static_cast<float>(bitmap.width()), static_cast<float>(bitmap.height())), paint);
}

void SkCanvas::drawBitmapRect(const SkBitmap& bitmap, const SkRect& srcIn, const SkRect& dstIn, const SkPaint* paint,
                              SrcRectConstraint) {
    if (bitmap.drawsNothing() || !SkColorTypeIsSupported(bitmap.colorType())) return;
    if (!srcIn.isFinite() || !dstIn.isFinite()) return;
    SkRect src = srcIn.makeSorted(), dst = dstIn.makeSorted();
    if (src.isEmpty() || dst.isEmpty()) return;
    // Cut src to the bitmap and dst by the same proportion.
    SkRect s = src;
    if (!s.intersect(SkRect::Make(bitmap.bounds()))) return;
    double kx = static_cast<double>(dst.width()) / src.width(), ky = static_cast<double>(dst.height()) / src.height();
    SkRect d = SkRect::MakeLTRB(static_cast<float>(dst.fLeft + (s.fLeft - src.fLeft) * kx),
                                static_cast<float>(dst.fTop + (s.fTop - src.fTop) * ky),
                                static_cast<float>(dst.fLeft + (s.fRight - src.fLeft) * kx),
                                static_cast<float>(dst.fTop + (s.fBottom - src.fTop) * ky));
    SkPaint p = paint ? *paint : SkPaint();
    p.setShader(nullptr);  // a bitmap is its own source
    p.setStyle(SkPaint::kFill_Style);
    Blitter b;
    if (!b.init(fBitmap.pixmap(), fClip, p)) return;
    SkIRect area = d.round();
    if (!area.intersect(b.clip())) return;
    // The source pixels that may be sampled: strictly inside s.
    SkIRect sArea = s.roundOut();
    if (!sArea.intersect(bitmap.bounds())) return;
    const SkPixmap& pm = bitmap.pixmap();
    double sx = s.width() / static_cast<double>(d.width()), sy = s.height() / static_cast<double>(d.height());

    auto srcCol = [&](int x) {
        double v = std::floor(s.fLeft + (x + 0.5 - d.fLeft) * sx);
        return static_cast<int>(std::max<double>(sArea.fLeft, std::min<double>(sArea.fRight - 1, v)));
    };
    auto srcRow = [&](int y) {
        double v = std::floor(s.fTop + (y + 0.5 - d.fTop) * sy);
        return static_cast<int>(std::max<double>(sArea.fTop, std::min<double>(sArea.fBottom - 1, v)));
    };

    // Unscaled copy of the same pixel format: rows are copied as they are
    // when the result would be the source pixel anyway.
    bool sameFormat = pm.colorType() == fBitmap.colorType() &&
                      (pm.alphaType() == fBitmap.alphaType() || pm.colorType() == kRGB_565_SkColorType ||
                       pm.colorType() == kGray_8_SkColorType);
    bool plain = !p.getColorFilter() && p.getAlpha() == 255 &&
                 (p.getBlendMode() == SkBlendMode::kSrc ||
                  (p.getBlendMode() == SkBlendMode::kSrcOver && bitmap.isOpaque()));
    if (sameFormat && plain && sx == 1 && sy == 1) {
        int bpp = pm.info().bytesPerPixel();
        int x0 = srcCol(area.fLeft);
        for (int y = area.fTop; y < area.fBottom; y++) {
            std::memmove(fBitmap.getAddr(area.fLeft, y), pm.addr(x0, srcRow(y)), static_cast<size_t>(area.width()) * bpp);
        }
        return;
    }
    std::vector<PM> row(static_cast<size_t>(area.width()));
    std::vector<int> cols(static_cast<size_t>(area.width()));
    for (int i = 0; i < area.width(); i++) cols[i] = srcCol(area.fLeft + i);
    for (int y = area.fTop; y < area.fBottom; y++) {
        int ry = srcRow(y);
        for (int i = 0; i < area.width(); i++) row[i] = Load(pm.colorType(), pm.alphaType(), pm.addr(cols[i], ry));
        b.blitColors(area.fLeft, y, row.data(), area.width());
    }
}
