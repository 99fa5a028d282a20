// FrameBufferAllocator, android::NDrawSurface and android::NDraw: helpers
// for native clients that draw outside the engine.
#include "ndraw.h"

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <android/log.h>

#include "SkCanvas.h"
#include "plovo/devio.h"

// Exported with default visibility so a native client can reach it; nothing in this file reads or
// writes it after load.
QUILLPAD_EXPORT android::NDrawSurface* g_ndraw_surface = nullptr;

namespace {

constexpr char kAllocatorTag[] = "FrameBufferAllocator";
constexpr char kSurfaceTag[] = "NDrawSurface";
constexpr char kNDrawTag[] = "NDraw";
// The node init opens read-write; the two ioctls below read its screen information.
constexpr char kFramebufferPath[] = "/dev/graphics/fb0";

// Every line of these classes is at debug priority; a filtered line costs
// one check and no formatting.
#define NLOG(tag, ...)                                                           \
  do {                                                                           \
    if (__android_log_is_loggable(ANDROID_LOG_DEBUG, (tag), ANDROID_LOG_DEBUG))  \
      __android_log_print(ANDROID_LOG_DEBUG, (tag), __VA_ARGS__);                \
  } while (0)

// Native clients and the 32-bit build rely on where the fields sit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kWord = sizeof(void*);
// m_addr follows the vtable pointer and one more word: offset 16 on a 64-bit build, 8 on a 32-bit
// one.
static_assert(offsetof(FrameBufferAllocator, m_addr) == 2 * kWord, "vtable, reference count");
static_assert(offsetof(FrameBufferAllocator, m_reserved0) == 3 * kWord, "");
static_assert(offsetof(FrameBufferAllocator, m_marker) == 3 * kWord + 4, "");
static_assert(offsetof(FrameBufferAllocator, m_reserved1) == 3 * kWord + 8, "");
static_assert(offsetof(FrameBufferAllocator, m_fd) == 3 * kWord + 12, "");
static_assert(offsetof(FrameBufferAllocator, m_vinfo) == 3 * kWord + 16, "");
// m_finfo and m_size must follow the structure before them with no padding between.
static_assert(offsetof(FrameBufferAllocator, m_finfo) ==
                  offsetof(FrameBufferAllocator, m_vinfo) + sizeof(fb_var_screeninfo), "");
static_assert(offsetof(FrameBufferAllocator, m_size) ==
                  offsetof(FrameBufferAllocator, m_finfo) + sizeof(fb_fix_screeninfo), "");
static_assert(offsetof(FrameBufferAllocator, m_flag) == offsetof(FrameBufferAllocator, m_size) + 4, "");
// Each sp member is checked to take exactly one word, so m_client fills the first word.
static_assert(offsetof(android::NDrawSurface, m_control) == kWord, "");
static_assert(offsetof(android::NDrawSurface, m_surface) == 2 * kWord, "");
static_assert(offsetof(android::NDrawSurface, m_orientation) == 3 * kWord, "");
static_assert(offsetof(android::NDrawSurface, m_height) == 3 * kWord + 8, "");
// 32-bit: 3 * 4 + 12 = 24 bytes; 64-bit: 3 * 8 + 12 = 36, padded by 4 to 40 for word alignment.
static_assert(sizeof(android::NDrawSurface) == 3 * kWord + 12 + (kWord == 8 ? 4 : 0), "");
#if !defined(__LP64__)
static_assert(sizeof(fb_var_screeninfo) == 160 && sizeof(fb_fix_screeninfo) == 68, "");
static_assert(offsetof(FrameBufferAllocator, m_vinfo) == 28, "");
// 28 + 160 + 68 + 4 (m_size) + 4 (m_flag's byte padded to the int alignment) = 264 bytes.
static_assert(sizeof(FrameBufferAllocator) == 28 + 160 + 68 + 4 + 4, "");
#endif
#pragma GCC diagnostic pop

// The input-cursor matrix of an orientation: rotation first, translation
// after it. False (matrix untouched) for an orientation outside 0 to 3.
bool BuildCursorMatrix(int orientation, int xres, int yres, SkMatrix* m) {
  // Test2's numbers, xres 1024 and yres 758, point (10, 20): case 1 rotates to (20, -10) then
  // moves to (20, 1014); case 2 gives (-10, -20) + (1024, 758) = (1014, 738); case 3 gives (-20,
  // 10) + (758, 0) = (738, 10).
  switch (orientation) {
    case 0:
      m->setRotate(0);
      return true;
    case 1:
      m->setRotate(270);
      m->postTranslate(0, static_cast<SkScalar>(xres));
      return true;
    case 2:
      m->setRotate(180);
      m->postTranslate(static_cast<SkScalar>(xres), static_cast<SkScalar>(yres));
      return true;
    case 3:
      m->setRotate(90);
      m->postTranslate(static_cast<SkScalar>(yres), 0);
      return true;
    default:
      return false;
  }
}

// A canvas is built per call, so each clip applies to one line only and never narrows later draws.
void DrawClippedLine(const SkBitmap& bitmap, int x0, int y0, int x1, int y1, const SkPaint& paint,
                     const SkRect& clip) {
  SkCanvas canvas(bitmap);
  // No anti-aliasing on the clip edge: a pixel on the boundary is either painted in full or left
  // alone.
  canvas.clipRect(clip, SkClipOp::kIntersect, false);
  canvas.drawLine(static_cast<SkScalar>(x0), static_cast<SkScalar>(y0), static_cast<SkScalar>(x1),
                  static_cast<SkScalar>(y1), paint);
}

// A white square of 16 x 16 for the self-tests.
bool ScratchBitmap(SkBitmap* b) {
  // Row bytes of 0 lets Skia pick the minimum for a 16-pixel row; fails only if allocation fails.
  if (!b->tryAllocPixels(SkImageInfo::MakeN32Premul(16, 16), 0)) return false;
  b->eraseColor(SK_ColorWHITE);
  return true;
}

// getColor returns unpremultiplied colour, so only exactly opaque black or white matches.
bool IsBlack(const SkBitmap& b, int x, int y) { return b.getColor(x, y) == SK_ColorBLACK; }
bool IsWhite(const SkBitmap& b, int x, int y) { return b.getColor(x, y) == SK_ColorWHITE; }

}  // namespace

// --- FrameBufferAllocator ---------------------------------------------------

FrameBufferAllocator::FrameBufferAllocator()
    : m_addr(nullptr),
      m_reserved0(0),
      m_marker(-1),
      m_reserved1(-1),
      m_fd(0),
      m_vinfo(),
      m_finfo(),
      m_size(0),
      m_flag(0) {
  // m_fd 0 stands for "no descriptor held"; init, uninit and the destructor all test against it.
  NLOG(kAllocatorTag, "[%s %d]", "FrameBufferAllocator", 22);
}

// Releases the same two resources as uninit, so an object dropped without uninit still frees them.
FrameBufferAllocator::~FrameBufferAllocator() {
  NLOG(kAllocatorTag, "\n");
  if (m_addr != nullptr) {
    NLOG(kAllocatorTag, "unmap m_addr from ~~~~~ ");
    // Unmaps m_size bytes, the length init computed; the mapping itself is made outside this
    // class.
    munmap(m_addr, m_size);
    m_addr = nullptr;
  }
  // A failed open stores -1 and descriptor 0 counts as none, so only a positive value is closed.
  if (m_fd > 0) {
    NLOG(kAllocatorTag, "close m_fd from ~~~~~");
    close(m_fd);
    m_fd = 0;
  }
  m_marker = -1;
}

void FrameBufferAllocator::init() {
  NLOG(kAllocatorTag, "[%s %d]", "init", 51);
  // Zeroing first means a failed ioctl leaves zeros rather than values from a previous init.
  memset(&m_vinfo, 0, sizeof(m_vinfo));
  memset(&m_finfo, 0, sizeof(m_finfo));
  // A second init would otherwise lose the descriptor of the first.
  if (m_fd > 0) close(m_fd);
  // On failure m_fd holds a negative value and m_size keeps whatever it had before.
  m_fd = plovo::DevOpen(kFramebufferPath, O_RDWR | O_CLOEXEC);
  if (m_fd < 0) {
    NLOG(kAllocatorTag, "error for open framebuffer device");
    return;
  }
  if (plovo::DevIoctl(m_fd, FBIOGET_FSCREENINFO, &m_finfo) == -1) {
    NLOG(kAllocatorTag, "error ioctl FBIOGET_FSCREENINFO\n");
    return;
  }
  if (plovo::DevIoctl(m_fd, FBIOGET_VSCREENINFO, &m_vinfo) == -1) {
    NLOG(kAllocatorTag, "error ioctl FBIOGET_VSCREENINFO\n");
    return;
  }
  // Covers every virtual row: e.g. yres_virtual 1600 and line_length 2048 give 3,276,800 bytes.
  m_size = m_vinfo.yres_virtual * m_finfo.line_length;
  const char* f = "init";
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.xres:%d", f, 73, m_vinfo.xres);
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.yres:%d", f, 74, m_vinfo.yres);
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.xoffset:%d", f, 75, m_vinfo.xoffset);
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.yoffset:%d", f, 76, m_vinfo.yoffset);
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.xres_virtual:%d", f, 77, m_vinfo.xres_virtual);
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.yres_virtual:%d", f, 78, m_vinfo.yres_virtual);
  NLOG(kAllocatorTag, "[%s %d] m_vinfo.bits_per_pixel:%d", f, 79, m_vinfo.bits_per_pixel);
  NLOG(kAllocatorTag, "[%s %d] m_finfo.line_length:%d", f, 80, m_finfo.line_length);
  NLOG(kAllocatorTag, "[%s %d] m_finfo.smem_len:%d", f, 81, m_finfo.smem_len);
}

void FrameBufferAllocator::VScreenInfoRefresh() {
  // Only the variable information is re-read; m_size keeps the value init computed.
  if (m_fd == 0) return;
  if (plovo::DevIoctl(m_fd, FBIOGET_VSCREENINFO, &m_vinfo) == -1)
    NLOG(kAllocatorTag, "[%s %d]error ioctl FBIOGET_VSCREENINFO\n", "VScreenInfoRefresh", 88);
}

// Leaves m_addr null and m_fd 0, the same state as construction, so init can be called again.
void FrameBufferAllocator::uninit() {
  NLOG(kAllocatorTag, "Allocator_uninit \n");
  if (m_addr != nullptr) {
    NLOG(kAllocatorTag, "munmap m_addr:%x from uninit",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_addr)));
    munmap(m_addr, m_size);
    m_addr = nullptr;
  }
  // A failed open leaves -1: nothing to close.
  if (m_fd > 0) {
    NLOG(kAllocatorTag, "close m_fd");
    close(m_fd);
    m_fd = 0;
  }
  m_marker = -1;
}

// Touches only the marker; the mapping and descriptor stay held.
void FrameBufferAllocator::clear() { m_marker = -1; }

// Rows advance by line_length bytes and columns by 2 bytes, so x = 3 starts 6 bytes into a row.
void FrameBufferAllocator::dump_pixels(const uint8_t* address, int x, int y, int width, int height) {
  for (int r = y; r < y + height; ++r) {
    NLOG(kAllocatorTag, "[%s %d] j = %d", "dump_pixels", 275, r);
    char text[4096];
    size_t used = 0;
    text[0] = '\0';
    const uint8_t* row = address + static_cast<ptrdiff_t>(r) * m_finfo.line_length;
    for (int c = x; c < x + width; ++c) {
      const uint8_t* px = row + 2 * static_cast<ptrdiff_t>(c);
      char item[32];
      // Each byte prints in hex without a leading zero, e.g. 0x0a and 0x05 print as "a5".
      int n = snprintf(item, sizeof(item), "i:%d %x%x ", c, px[0], px[1]);
      // A row longer than the buffer is logged up to the last whole pixel.
      if (n < 0 || used + static_cast<size_t>(n) >= sizeof(text)) break;
      // Copying n + 1 bytes carries the terminator, so text is always a valid string when logged.
      memcpy(text + used, item, static_cast<size_t>(n) + 1);
      used += static_cast<size_t>(n);
    }
    NLOG(kAllocatorTag, "[%s %d] %s", "dump_pixels", 282, text);
  }
}

// --- android::NDrawSurface --------------------------------------------------

namespace android {

// m_control and m_surface stay null until init succeeds; setSurfaceRegion checks for that.
NDrawSurface::NDrawSurface() : m_client(new SurfaceComposerClient()), m_orientation(0), m_width(0), m_height(0) {
  NLOG(kSurfaceTag, "[%s %d]", "NDrawSurface", 23);
}

NDrawSurface::~NDrawSurface() = default;

void NDrawSurface::init(int width, int height) {
  NLOG(kSurfaceTag, "[%s %d]", "init", 37);
  m_control = m_client->createSurface(String8("NDrawSurface"), static_cast<uint32_t>(width),
                                      static_cast<uint32_t>(height), 1, 0, nullptr, 0, 0);
  if (m_control == nullptr) {
    // Without a layer there is nothing to place; later resizes do nothing.
    NLOG(kSurfaceTag, "[%s %d] createSurface failed", "init", 37);
    return;
  }
  m_surface = m_control->getSurface();
  // The layer order is set inside a global transaction and takes effect when it closes.
  SurfaceComposerClient::openGlobalTransaction();
  m_control->setLayer(100000);
  SurfaceComposerClient::closeGlobalTransaction();
  // Stored only after a layer exists; resetSurfaceRegion sizes from these values.
  m_width = width;
  m_height = height;
}

void NDrawSurface::setSurfaceRegion(int width, int height) {
  if (m_control == nullptr) return;
  SurfaceComposerClient::openGlobalTransaction();
  m_control->setSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  SurfaceComposerClient::closeGlobalTransaction();
}

// An odd orientation is a quarter turn: after init(1024, 758), orientation 1 gives setSize(758,
// 1024).
void NDrawSurface::resetSurfaceRegion() {
  if (m_orientation % 2 != 0)
    setSurfaceRegion(m_height, m_width);
  else
    setSurfaceRegion(m_width, m_height);
}

int NDrawSurface::getOrientation() {
  int o = SurfaceComposerClient::getOrientation();
  // Equivalent to always assigning; the cached value is what resetSurfaceRegion reads.
  if (o != m_orientation) m_orientation = o;
  return o;
}

void NDrawSurface::drawLine() {}

// --- android::NDraw ---------------------------------------------------------

NDraw::NDraw() : m_vinfo(), m_orientation(0) { pthread_mutex_init(&m_mutex, nullptr); }

NDraw::~NDraw() { pthread_mutex_destroy(&m_mutex); }

// These four do nothing; a client may call them in any order.
void NDraw::init() {}
void NDraw::setClipRect() {}
void NDraw::onRotationChanged() {}
void NDraw::DumpImage() {}

// m_mutex serialises drawing with framebufferBitmapCalibration and TestNextFrameBufferDrawRect.
void NDraw::drawLine(int x0, int y0, int x1, int y1, const SkPaint& paint, const SkRect& clip) {
  pthread_mutex_lock(&m_mutex);
  DrawClippedLine(m_bitmap, x0, y0, x1, y1, paint, clip);
  pthread_mutex_unlock(&m_mutex);
}

int NDraw::getOrientation() {
  // The orientation must be refreshed first, because the matrix is built from m_orientation.
  m_orientation = m_surface.getOrientation();
  updateRotateInputCursorMatrix();
  return m_orientation;
}

void NDraw::updateRotateInputCursorMatrix() {
  // The result is ignored: an orientation outside 0 to 3 leaves the previous matrix in place.
  // m_vinfo is zeroed by the constructor and not filled here, so translations are zero unless a
  // client sets it.
  BuildCursorMatrix(m_orientation, static_cast<int>(m_vinfo.xres), static_cast<int>(m_vinfo.yres), &m_matrix);
}

// The lock is held only around a log line.
void NDraw::framebufferBitmapCalibration() {
  pthread_mutex_lock(&m_mutex);
  NLOG(kNDrawTag, "[%s %d]", "framebufferBitmapCalibration", 67);
  pthread_mutex_unlock(&m_mutex);
}

int NDraw::Test1() {
  SkBitmap b;
  if (!ScratchBitmap(&b)) return -1;
  SkPaint paint;
  paint.setColor(SK_ColorBLACK);
  // A line across row 8 clipped to x 4 to 12: pixels 4 to 11 must turn black, 3 and 12 stay white,
  // since the right edge is exclusive.
  DrawClippedLine(b, 0, 8, 15, 8, paint, SkRect::MakeLTRB(4, 0, 12, 16));
  bool ok = IsBlack(b, 4, 8) && IsBlack(b, 11, 8) && IsWhite(b, 3, 8) && IsWhite(b, 12, 8);
  NLOG(kNDrawTag, "[%s %d] %s", "Test1", 1, ok ? "pass" : "fail");
  return ok ? 0 : -1;
}

int NDraw::Test2() {
  struct Case {
    int orientation;
    SkPoint expected;
  } cases[] = {{0, {10, 20}}, {1, {20, 1014}}, {2, {1014, 738}}, {3, {738, 10}}};
  bool ok = true;
  for (const Case& c : cases) {
    SkMatrix m;
    if (!BuildCursorMatrix(c.orientation, 1024, 758, &m)) ok = false;
    SkPoint p = m.mapXY(10, 20);
    if (fabsf(p.fX - c.expected.fX) > 0.01f || fabsf(p.fY - c.expected.fY) > 0.01f)
      ok = false;
  }
  SkMatrix unchanged = SkMatrix::MakeScale(2, 2);
  // Orientation 4 must return false and leave the 2x scale matrix exactly as it was.
  if (BuildCursorMatrix(4, 1024, 758, &unchanged) || unchanged != SkMatrix::MakeScale(2, 2)) ok = false;
  NLOG(kNDrawTag, "[%s %d] %s", "Test2", 2, ok ? "pass" : "fail");
  return ok ? 0 : -1;
}

int NDraw::Test_NDrawSurfaceDrawLine() {
  SkBitmap b;
  if (!ScratchBitmap(&b)) return -1;
  // A copy of m_paint with its colour replaced, so m_paint's other settings shape the line and
  // m_paint is unchanged.
  SkPaint paint = m_paint;
  paint.setColor(SK_ColorBLACK);
  DrawClippedLine(b, 1, 1, 14, 14, paint, SkRect::MakeWH(16, 16));
  // The diagonal from (1, 1) to (14, 14) must cover (7, 7) and leave the opposite corners white.
  bool ok = IsBlack(b, 1, 1) && IsBlack(b, 7, 7) && IsBlack(b, 13, 13) && IsWhite(b, 1, 14) &&
            IsWhite(b, 14, 1);
  NLOG(kNDrawTag, "[%s %d] %s", "Test_NDrawSurfaceDrawLine", 3, ok ? "pass" : "fail");
  return ok ? 0 : -1;
}

int NDraw::TestSkCanvasClipRect() {
  SkBitmap b;
  if (!ScratchBitmap(&b)) return -1;
  {
    SkCanvas canvas(b);
    canvas.clipRect(SkRect::MakeLTRB(4, 4, 12, 12));
    SkPaint paint;
    paint.setColor(SK_ColorBLACK);
    canvas.drawPaint(paint);
  }
  // The fill must stop at the clip on all four sides: rows and columns 3 and 12 stay white.
  bool ok = IsBlack(b, 4, 4) && IsBlack(b, 11, 11) && IsWhite(b, 3, 4) && IsWhite(b, 4, 3) &&
            IsWhite(b, 12, 11) && IsWhite(b, 11, 12);
  NLOG(kNDrawTag, "[%s %d] %s", "TestSkCanvasClipRect", 4, ok ? "pass" : "fail");
  return ok ? 0 : -1;
}

int NDraw::TestNextFrameBufferDrawRect() {
  pthread_mutex_lock(&m_mutex);
  bool ok = false;
  // Passes only if a client installed m_bitmap2 with pixels and at least 8 x 8 in size; otherwise
  // it fails without drawing.
  if (m_bitmap2.getPixels() != nullptr && m_bitmap2.width() >= 8 && m_bitmap2.height() >= 8) {
    SkCanvas canvas(m_bitmap2);
    SkPaint paint;
    paint.setColor(SK_ColorBLACK);
    // Draws into the client's bitmap and leaves the rectangle there; pixels 2 to 5 on each axis
    // turn black.
    canvas.drawRect(SkRect::MakeLTRB(2, 2, 6, 6), paint);
    ok = IsBlack(m_bitmap2, 2, 2) && IsBlack(m_bitmap2, 5, 5);
  }
  pthread_mutex_unlock(&m_mutex);
  NLOG(kNDrawTag, "[%s %d] %s", "TestNextFrameBufferDrawRect", 5, ok ? "pass" : "fail");
  return ok ? 0 : -1;
}

}  // namespace android
