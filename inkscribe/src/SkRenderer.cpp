// The renderer: the pen and rubber paints and the four layers the strokes go
// into (ARGB, gray8, background, blend), one per process.
//
// The draw thread draws while client threads set paints, clear layers, swap
// canvases and save pictures. One mutex serialises every operation, so a
// layer is never drawn and cleared (or replaced) at once and a paint is never
// read half-changed; each operation is short (a segment, a rectangle copy, a
// clear), and the draw thread takes the lock per operation, so a client's
// clear waits for at most one segment.
#include <functional>
#include <mutex>
#include <string>

#include "SkColorFilter.h"
#include "SkColorMatrix.h"
#include "SkImageEncoder.h"
#include "SkStream.h"
#include "internal.h"
#include "plovo/devio.h"

namespace {

constexpr char kGray8Snapshot[] = "/mnt/gray8_handwrite.png";
constexpr char kArgbSnapshot[] = "/mnt/handwrite.png";
constexpr SkColor kTransparent = 0x00000000;
constexpr SkColor kWhite = 0xFFFFFFFF;
constexpr int kQuality = 100;

std::mutex g_mu;
// Constructed at load, destroyed at unload.
SkPaint g_pen;
SkPaint g_rubber;
SkPath g_work_path;

SkCanvas* g_argb_canvas = nullptr;
SkBitmap* g_argb_bitmap = nullptr;
SkCanvas* g_gray8_canvas = nullptr;
SkBitmap* g_gray8_bitmap = nullptr;
SkCanvas* g_bg_canvas = nullptr;
SkBitmap* g_bg_bitmap = nullptr;
// Owned by the renderer.
SkBitmap* g_blend_bitmap = nullptr;
SkCanvas* g_blend_canvas = nullptr;

void FreeBlendLocked() {
  delete g_blend_canvas;
  g_blend_canvas = nullptr;
  delete g_blend_bitmap;
  g_blend_bitmap = nullptr;
}

// Encodes bitmap (the ARGB layer when null) into a file at path; the file is
// created even when there is nothing to encode. Caller holds g_mu.
bool SavePicLocked(const char* path, SkEncodedImageFormat format, SkBitmap* bitmap) {
  if (path == nullptr) return false;
  SkFILEWStream stream(path);
  const SkBitmap* source = bitmap != nullptr ? bitmap : g_argb_bitmap;
  SkPixmap pixels;
  if (source == nullptr || !source->peekPixels(&pixels)) return false;
  return SkEncodeImage(&stream, pixels, format, kQuality);
}

void FillLocked(SkCanvas* canvas, SkColor color) {
  if (canvas != nullptr) canvas->drawColor(color, SkBlendMode::kSrc);
}

// Copies bitmap's pixels of r onto the same rectangle of canvas.
void CopyRectLocked(SkCanvas* canvas, const SkBitmap* bitmap, const SkRect& r, SkBlendMode mode) {
  if (canvas == nullptr || bitmap == nullptr) return;
  SkPaint paint;
  paint.setBlendMode(mode);
  canvas->drawBitmapRect(*bitmap, r, r, &paint, SkCanvas::kStrict_SrcRectConstraint);
}

}  // namespace

void SkInit() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_work_path.reset();
  // The pen paint's shader (a grey level) survives; its colour does not.
  g_pen.setColor(0xFF000000);
  g_pen.setStrokeWidth(6.0f);
  g_pen.setStyle(SkPaint::kStroke_Style);
  g_pen.setStrokeCap(SkPaint::kRound_Cap);
  g_pen.setStrokeJoin(SkPaint::kRound_Join);
  g_pen.setAntiAlias(false);

  g_rubber.setColor(kTransparent);
  g_rubber.setStrokeWidth(40.0f);
  g_rubber.setStyle(SkPaint::kStroke_Style);
  g_rubber.setStrokeCap(SkPaint::kRound_Cap);
  g_rubber.setStrokeJoin(SkPaint::kRound_Join);
  // Source mode: the transparent colour replaces the strokes under it.
  g_rubber.setBlendMode(SkBlendMode::kSrc);
  INK_LOGV("[SkRenderer] init success!");
}

void SkSetStrokeWidth(int width) {
  if (width < 0) return;
  std::lock_guard<std::mutex> lock(g_mu);
  g_pen.setStrokeWidth(static_cast<SkScalar>(width));
}

void SkSetRubberWidth(int width) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_rubber.setStrokeWidth(static_cast<SkScalar>(width));
}

void SkSetColor(int color) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pen.setColor(static_cast<SkColor>(color));
}

void SkSetGreyPaint(int level) {
  // Built outside the lock: an effect may decode a pattern file.
  sk_sp<SkShader> shader;
  if (level >= 1 && level <= 5) {
    shader = make_bw_dither(level);
  } else if (level >= 6 && level <= 8) {
    shader = make_bw_dither_SpecialPenEffect(level, 1.0f, 0.0f, 0.0f);
  } else {
    return;  // no level removes a shader set before
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_pen.setShader(std::move(shader));
}

void inkscribe::DrawPenPath(const SkPath& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_argb_canvas != nullptr) g_argb_canvas->drawPath(path, g_pen);
  if (g_gray8_canvas != nullptr) g_gray8_canvas->drawPath(path, g_pen);
}

void SkDrawPath(SkPath path) { inkscribe::DrawPenPath(path); }

void SkDrawLine(int x0, int y0, int x1, int y1) {
  std::lock_guard<std::mutex> lock(g_mu);
  const SkScalar fx0 = static_cast<SkScalar>(x0), fy0 = static_cast<SkScalar>(y0);
  const SkScalar fx1 = static_cast<SkScalar>(x1), fy1 = static_cast<SkScalar>(y1);
  if (g_argb_canvas != nullptr) g_argb_canvas->drawLine(fx0, fy0, fx1, fy1, g_pen);
  if (g_gray8_canvas != nullptr) g_gray8_canvas->drawLine(fx0, fy0, fx1, fy1, g_pen);
}

void inkscribe::DrawRubberPath(const SkPath& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_argb_canvas != nullptr) g_argb_canvas->drawPath(path, g_rubber);
}

void SkDrawRubberPath(SkPath path) { inkscribe::DrawRubberPath(path); }

void SkDrawGray8RubberRegion(android::Rect r, int x_offset, int y_offset) {
  // In 64 bits: a dirty rectangle near the int range less an offset must not
  // wrap into a rectangle elsewhere.
  const SkRect s = SkRect::MakeLTRB(static_cast<SkScalar>(static_cast<int64_t>(r.left) - x_offset),
                                    static_cast<SkScalar>(static_cast<int64_t>(r.top) - y_offset),
                                    static_cast<SkScalar>(static_cast<int64_t>(r.right) - x_offset),
                                    static_cast<SkScalar>(static_cast<int64_t>(r.bottom) - y_offset));
  std::lock_guard<std::mutex> lock(g_mu);
  // Background, then the remaining strokes over it, composed in the blend
  // layer; the result replaces the gray8 layer's pixels of the rectangle.
  CopyRectLocked(g_blend_canvas, g_bg_bitmap, s, SkBlendMode::kSrc);
  CopyRectLocked(g_blend_canvas, g_argb_bitmap, s, SkBlendMode::kSrcOver);
  CopyRectLocked(g_gray8_canvas, g_blend_bitmap, s, SkBlendMode::kSrc);
}

int SkClearCanvas() {
  INK_LOGV("[SkRenderer] clear canvas\n");
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_argb_canvas == nullptr) return -1;
  FillLocked(g_argb_canvas, kTransparent);
  return 0;
}

int SkClearRegion(int left, int top, int right, int bottom) {
  INK_LOGV("[SkRenderer] clear region\n");
  std::lock_guard<std::mutex> lock(g_mu);
  const SkRect r = SkRect::MakeLTRB(static_cast<SkScalar>(left), static_cast<SkScalar>(top),
                                    static_cast<SkScalar>(right), static_cast<SkScalar>(bottom));
  CopyRectLocked(g_gray8_canvas, g_blend_bitmap, r, SkBlendMode::kSrc);
  if (g_argb_canvas == nullptr) return -1;
  FillLocked(g_argb_canvas, kTransparent);
  return 0;
}

void SkSetArgbCanvas(SkCanvas* canvas, SkBitmap* bitmap) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_argb_canvas = canvas;
  g_argb_bitmap = bitmap;
  FillLocked(canvas, kTransparent);
}

void SkSetGray8Canvas(SkCanvas* canvas, SkBitmap* bitmap) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_gray8_canvas = canvas;
  g_gray8_bitmap = bitmap;
  FillLocked(canvas, kWhite);
}

void SkSetBgCanvas(SkCanvas* canvas, SkBitmap* bitmap) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_bg_canvas = canvas;
  g_bg_bitmap = bitmap;
  FillLocked(canvas, kWhite);
}

void SkCreatBlendCanvas(void* pixels) {
  std::lock_guard<std::mutex> lock(g_mu);
  // A second blend layer replaces the first, which is freed here rather than
  // left behind unreachable.
  FreeBlendLocked();
  int w = 0, h = 0;
  size_t row_bytes = 0;
  if (g_bg_bitmap != nullptr) {
    w = g_bg_bitmap->width();
    h = g_bg_bitmap->height();
    row_bytes = g_bg_bitmap->rowBytes();
  }
  g_blend_bitmap = new SkBitmap();
  g_blend_bitmap->setInfo(SkImageInfo::Make(w, h, kRGBA_8888_SkColorType, kPremul_SkAlphaType), row_bytes);
  if (w >= 1 && h >= 1) g_blend_bitmap->setPixels(pixels);
  g_blend_canvas = new SkCanvas(*g_blend_bitmap);
  FillLocked(g_blend_canvas, kWhite);
}

void SkSavePic(const char* path, SkBitmap* bitmap) {
  std::lock_guard<std::mutex> lock(g_mu);
  SavePicLocked(path, SkEncodedImageFormat::kPNG, bitmap);
  INK_LOGV("[SkRenderer] Generate %s done.\n", path != nullptr ? path : "(null)");
}

int SkSavePic(const char* path, SkEncodedImageFormat format, SkBitmap* bitmap) {
  std::lock_guard<std::mutex> lock(g_mu);
  const int ok = SavePicLocked(path, format, bitmap) ? 1 : 0;
  INK_LOGV("[SkRenderer] Generate %s status:%d done.\n", path != nullptr ? path : "(null)", ok);
  return ok;
}

void SkRelease() {
  const std::string gray8 = plovo::ResolvePath(kGray8Snapshot);
  const std::string argb = plovo::ResolvePath(kArgbSnapshot);
  std::lock_guard<std::mutex> lock(g_mu);
  SavePicLocked(gray8.c_str(), SkEncodedImageFormat::kPNG, g_gray8_bitmap);
  INK_LOGV("[SkRenderer] Generate %s done.\n", gray8.c_str());
  SavePicLocked(argb.c_str(), SkEncodedImageFormat::kPNG, g_argb_bitmap);
  INK_LOGV("[SkRenderer] Generate %s done.\n", argb.c_str());
  FreeBlendLocked();
  INK_LOGV("[SkRenderer] Release done!\n");
}

int SkGetOrientation() { return inkscribe::ReadRotation(); }

void SkSetSaturation(float saturation, SkBitmap* bitmap) {
  if (bitmap == nullptr) return;
  SkColorMatrix matrix;
  matrix.setSaturation(saturation);
  SkPaint paint;
  paint.setColorFilter(SkColorFilter::MakeMatrixFilterRowMajor255(matrix.fMat));
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_argb_canvas != nullptr) g_argb_canvas->drawBitmap(*bitmap, 0, 0, &paint);
}

void SkDrawPathTest(SkPath path) {
  INK_LOGV("[SkRenderer] start draw...\n");
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_gray8_canvas != nullptr) g_gray8_canvas->drawPath(path, g_pen);
}

void SkChangeGray8Background() {}

void SkSetLayoutSize(int, int) {}

namespace inkscribe {

void ResetRendererForTesting() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pen = SkPaint();
  g_rubber = SkPaint();
  g_work_path.reset();
  g_argb_canvas = g_gray8_canvas = g_bg_canvas = nullptr;
  g_argb_bitmap = g_gray8_bitmap = g_bg_bitmap = nullptr;
  FreeBlendLocked();
}

void ReadLayersForTesting(const std::function<void()>& read) {
  std::lock_guard<std::mutex> lock(g_mu);
  read();
}

}  // namespace inkscribe
