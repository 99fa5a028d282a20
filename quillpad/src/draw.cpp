// The draw side: the framebuffer mapping and the panel power switch, the
// Skia bitmap laid over the visible framebuffer page, the stroke paint, and
// the draw thread that takes the points and dirty rectangle the input thread
// leaves behind.
#define LOG_TAG "QOR_DRAW-JNI_DRAW"
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cutils/properties.h>
#include <utils/Trace.h>

#include "plovo/devio.h"
#include "quillpad.h"

namespace {

constexpr char kFramebufferPath[] = "/dev/graphics/fb0";
constexpr char kPowerStatePath[] = "/sys/class/graphics/fb0/power_state";
constexpr char kHardwareTypeProperty[] = "ro.product.hardwareType";

// The draw side is running (a draw thread exists). Written by the starting
// thread and by the draw thread as it ends, read by the Java thread.
std::atomic<bool> start_flag{false};
// Stop request for the draw thread, guarded by g_exit_mutex.
bool exit_flag = false;
std::mutex g_exit_mutex;
std::condition_variable g_exit_cond;
// The pause switch, guarded by g_draw_suspend_mutex.
bool g_draw_suspended = false;
std::mutex g_draw_suspend_mutex;
std::condition_variable g_resume_cond;
// A draw thread was created and not yet joined; only the start and stop
// paths (serialised by the caller) touch it.
std::atomic<bool> g_draw_thread_alive{false};

bool ExitRequested() {
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  return exit_flag;
}

// First byte of the visible page, or null when the mapping cannot hold a
// whole xres x yres RGB 565 page at yoffset: a bitmap over it would draw
// past the end of the mapping.
void* VisiblePage() {
  if (fb.base == nullptr || vinfo.bits_per_pixel != 16) return nullptr;
  if (vinfo.xres == 0 || vinfo.yres == 0 || vinfo.xres > 0x7FFF || vinfo.yres > 0x7FFF) {
    return nullptr;
  }
  uint64_t row = finfo.line_length;
  if (row < uint64_t{vinfo.xres} * 2) return nullptr;
  uint64_t start = uint64_t{vinfo.yoffset} * row;
  if (start + uint64_t{vinfo.yres} * row > fb.len) return nullptr;
  return static_cast<uint8_t*>(fb.base) + start;
}

void dump_pixels(const void* pixels, int x0, int y0, int columns, int rows) {
  const auto* base = static_cast<const uint8_t*>(pixels);
  for (int j = y0; j < y0 + rows; ++j) {
    QLOGD("[%s %d] j = %d", j);
    char text[16 * 32];
    size_t used = 0;
    text[0] = '\0';
    for (int i = x0; i < x0 + columns && used < sizeof(text); ++i) {
      const uint8_t* px = base + static_cast<size_t>(j) * finfo.line_length + 2 * static_cast<size_t>(i);
      int n = snprintf(text + used, sizeof(text) - used, "i:%d %x%x ", i, px[0], px[1]);
      if (n < 0) break;
      used += static_cast<size_t>(n);
    }
    QLOGD("[%s %d] %s", text);
  }
}

// The draw thread's last act: the framebuffer goes, and with it the pixels
// the bitmaps pointed into, so nothing can draw into unmapped memory later.
void FinishDrawSide(Draw* draw) {
  {
    std::lock_guard<std::mutex> lock(draw->mutex);
    draw->fb_bitmap.setPixels(nullptr);
    draw->subset_bitmap.reset();
  }
  fb_die();
  start_flag = false;
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  exit_flag = false;
  g_exit_cond.notify_all();
}

}  // namespace

// Thread body of the draw thread.
extern "C" void* draw_thread_run(void* draw);

fb_mapping_t fb = {0, nullptr, 0};
struct fb_var_screeninfo vinfo;
struct fb_fix_screeninfo finfo;
pthread_t draw_thread;
char hardware_name[92];
Draw* g_draw = nullptr;
std::atomic<int32_t> g_screen_width{0};
std::atomic<int32_t> g_screen_height{0};

// ---------------------------------------------------------------------------
// Framebuffer mapping and panel power.

int fb_init() {
  fb.fd = 0;
  fb.base = nullptr;
  fb.len = 0;
  memset(&vinfo, 0, sizeof(vinfo));
  memset(&finfo, 0, sizeof(finfo));
  // g_exit_mutex, g_draw_suspend_mutex and g_resume_cond are constructed
  // with the library: the Java thread may pause before the first start.

  int fd = plovo::DevOpen(kFramebufferPath, O_RDWR | O_CLOEXEC);
  QLOGD("[%s %d] fb.fd:%d", fd);
  if (fd < 0) {
    QLOGD("[%s %d] error open %s\n", kFramebufferPath);
    return 0;
  }
  fb.fd = fd;
  if (plovo::DevIoctl(fd, FBIOGET_FSCREENINFO, &finfo) == -1) {
    QLOGD("[%s %d] error ioctl FBIOGET_FSCREENINFO\n");
    return 0;
  }
  if (plovo::DevIoctl(fd, FBIOGET_VSCREENINFO, &vinfo) == -1) {
    QLOGD("[%s %d] error ioctl FBIOGET_VSCREENINFO\n");
    return 0;
  }
  QLOGD("[%s %d] vinfo.res(%d %d)\n", vinfo.xres, vinfo.yres);
  QLOGD("[%s %d] framebuffer(%d %d)\n", vinfo.xres_virtual, vinfo.yres_virtual);
  QLOGD("[%s %d] vinfo.bits_per_pixel = %d\n", vinfo.bits_per_pixel);

  // Unsigned 32-bit, multiplied first and divided last, as the driver sizes
  // its frame memory.
  uint32_t len = vinfo.xres_virtual * vinfo.yres_virtual * vinfo.bits_per_pixel / 8;
  void* base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    QLOGD("[%s %d] error fb mmap\n");
    return 0;
  }
  fb.base = base;
  fb.len = len;
  QLOGD("[%s %d]  fb mmap");
  QLOGD("[%s %d] mmap_finfo.line_length = %d\n", finfo.line_length);
  QLOGD("[%s %d] mmap_vinfo.xoffset = %d\n", vinfo.xoffset);
  QLOGD("[%s %d] mmap_vinfo.yoffset = %d\n", vinfo.yoffset);
  QLOGD("[%s %d] draw.cpp  start_flag set to 1 ");
  return 1;
}

void fb_die() {
  QLOGD("[%s %d] \n");
  if (fb.base != nullptr) {
    munmap(fb.base, fb.len);
    fb.base = nullptr;
    fb.len = 0;
    QLOGD("[%s %d] munmap from fb_die");
  }
  if (fb.fd != 0) {
    close(fb.fd);
    fb.fd = 0;
    QLOGD("[%s %d] close fb.fd");
  }
}

int set_resolution() {
  int fd = plovo::DevOpen(kFramebufferPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    printf("error open %s\n", kFramebufferPath);
    return 0;
  }
  struct fb_var_screeninfo v;
  memset(&v, 0, sizeof(v));
  if (plovo::DevIoctl(fd, FBIOGET_VSCREENINFO, &v) == -1) {
    puts("error ioctl FBIOGET_VSCREENINFO");
    close(fd);
    return 0;
  }
  g_screen_width = static_cast<int32_t>(v.xres);
  g_screen_height = static_cast<int32_t>(v.yres);
  close(fd);
  return 1;
}

void show_blank_screen() {
  // 0xFFFF is white in RGB 565. No refresh is requested.
  if (fb.base != nullptr) memset(fb.base, 0xFF, fb.len);
}

void setEpdPower(int state, int value) {
  char command[64];
  if (state == 0 && value >= 1) {
    snprintf(command, sizeof(command), "%d, %d", 0, value);
  } else {
    snprintf(command, sizeof(command), "%d", state);
  }
  int fd = plovo::DevOpen(kPowerStatePath, O_RDWR | O_CLOEXEC);
  // The driver parses the text as it stands: no terminating zero, no newline.
  // A failed open shows up as a failed write.
  ssize_t n = fd < 0 ? -1 : TEMP_FAILURE_RETRY(write(fd, command, strlen(command)));
  if (n < 0) {
    QLOGD("[%s %d] fail to write command:%s to file:%s", command, kPowerStatePath);
  }
  if (fd >= 0) close(fd);
}

int getEpdPower() {
  int fd = plovo::DevOpen(kPowerStatePath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "error for open %s", kPowerStatePath);
    return -1;
  }
  char text[21];
  ssize_t n = TEMP_FAILURE_RETRY(read(fd, text, 20));
  close(fd);
  // The attribute ends its text with a line break; data without one is not
  // a complete answer and counts as empty.
  const char* end = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] == '\n') end = text + i;
  }
  size_t len = end != nullptr ? static_cast<size_t>(end - text) : 0;
  text[len] = '\0';
  QLOGD("[%s %d] epd_power_state %s", text);
  if (strcmp(text, "on") == 0) return 1;
  if (strcmp(text, "off") == 0) return 0;
  QLOGD("[%s %d] now no");
  return -1;
}

void DrawPixel(cursor_t* p, uint32_t colour) {
  QLOGD("[%s %d] [%s %d]cursor: (%d %d)\n", __func__, __LINE__, p->x, p->y);
  uint32_t bytes = vinfo.bits_per_pixel / 8;
  if (fb.base == nullptr || bytes == 0 || bytes > 4) return;
  // Out-of-screen points are dropped rather than written: the only bound
  // that keeps the write inside memory we own is the mapping itself.
  int64_t offset = (int64_t{p->y} + vinfo.yoffset) * finfo.line_length +
                   int64_t{p->x} * vinfo.bits_per_pixel / 8;
  if (offset < 0 || offset + bytes > fb.len) return;
  auto* dst = static_cast<uint8_t*>(fb.base) + offset;
  for (uint32_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(colour >> (8 * i));
}

void DrawLine(cursor_t* from, cursor_t* to, uint32_t colour) {
  if (from->x == to->x && from->y == to->y) {
    DrawPixel(to, colour);
    return;
  }
  int64_t dx = int64_t{to->x} - from->x;
  int64_t dy = int64_t{to->y} - from->y;
  // Steps are limited to the frame memory's rows and columns: a point beyond
  // them is dropped by DrawPixel anyway, and the walk must not run for
  // billions of steps on wild coordinates.
  int64_t max_x = vinfo.xres_virtual, max_y = int64_t{vinfo.yres_virtual} - vinfo.yoffset;
  int64_t min_y = -int64_t{vinfo.yoffset};
  if (llabs(dx) > llabs(dy)) {
    double slope = static_cast<double>(dy) / static_cast<double>(dx);
    int64_t lo = std::max<int64_t>(std::min<int64_t>(from->x, to->x), 0);
    int64_t hi = std::min<int64_t>(std::max<int64_t>(from->x, to->x), max_x - 1);
    for (int64_t x = lo; x <= hi; ++x) {
      cursor_t c{static_cast<int32_t>(x),
                 static_cast<int32_t>(static_cast<float>(slope * static_cast<double>(x - from->x)) +
                                      static_cast<float>(from->y))};
      DrawPixel(&c, colour);
    }
  } else {
    double slope = static_cast<double>(dx) / static_cast<double>(dy);
    int64_t lo = std::max<int64_t>(std::min<int64_t>(from->y, to->y), min_y);
    int64_t hi = std::min<int64_t>(std::max<int64_t>(from->y, to->y), max_y - 1);
    for (int64_t y = lo; y <= hi; ++y) {
      cursor_t c{static_cast<int32_t>(static_cast<float>(slope * static_cast<double>(y - from->y)) +
                                      static_cast<float>(from->x)),
                 static_cast<int32_t>(y)};
      DrawPixel(&c, colour);
    }
  }
}

// ---------------------------------------------------------------------------
// The draw side.

void skia2fb_framebuffer_bitmap_init(Draw* draw) {
  std::lock_guard<std::mutex> lock(draw->mutex);
  QLOGD("[%s %d] \n");
  SkBitmap& bitmap = draw->fb_bitmap;
  bitmap.reset();
  SkImageInfo info = SkImageInfo::Make(static_cast<int>(vinfo.xres & 0x7FFFFFFF),
                                       static_cast<int>(vinfo.yres & 0x7FFFFFFF),
                                       kRGB_565_SkColorType, kPremul_SkAlphaType);
  // The visible page of the mapping backs the bitmap: with the panel in
  // automatic update mode every segment drawn here reaches the panel without
  // a request of ours.
  if (bitmap.setInfo(info, finfo.line_length)) bitmap.setPixels(VisiblePage());
  QLOG_RAW(ANDROID_LOG_DEBUG, "bitmap->isNull(): %d", bitmap.isNull() ? 1 : 0);
  if (!bitmap.isNull()) {
    QLOG_RAW(ANDROID_LOG_DEBUG, "bitmap has pixel : %p", bitmap.getPixels());
  } else {
    QLOG_RAW(ANDROID_LOG_DEBUG, "bitmap has no pixel");
  }
  const SkIRect& r = draw->sub_bitmap_rect;
  QLOGD("[%s %d] sub_bitmap_rect ltrb (%d %d %d %d)\n", r.fLeft, r.fTop, r.fRight, r.fBottom);
  draw->subset_bitmap.reset();
  if (bitmap.extractSubset(&draw->subset_bitmap, r)) QLOGD("[%s %d] extract success");
  bitmap.eraseColor(0xFF000000);
  QLOGD("[%s %d] pixel raw:");
  QLOGD("[%s %d] finfo.line_length;%d", finfo.line_length);
  QLOGD("[%s %d] bitmap w h %d %d", bitmap.width(), bitmap.height());
  QLOGD("[%s %d] vinfo.xres_virtual: %d", vinfo.xres_virtual);
  if (!bitmap.isNull()) {
    // Ten by ten, or the whole page when it is smaller.
    dump_pixels(bitmap.getPixels(), 0, 0, std::min(10, bitmap.width()),
                std::min(10, bitmap.height()));
  }
}

void skia2fb_layer_init(Draw*, SkBitmap*) { QLOGD("[%s %d] \n"); }

void skia2fb_paint_init(Draw* draw) {
  std::lock_guard<std::mutex> lock(draw->mutex);
  QLOGD("[%s %d] draw.cpp skia2fb_paint_init");
  SkPaint& paint = draw->stroke_paint;
  paint.setStyle(SkPaint::kStroke_Style);
  if (paint.getStrokeWidth() == 0) {
    QLOGD("[%s %d] use ndraw default linewidth:%f", 9.0);
    paint.setStrokeWidth(9);
  }
  paint.setStrokeJoin(SkPaint::kRound_Join);
  paint.setStrokeCap(SkPaint::kRound_Cap);
  draw->stroke_paint_copy = paint;
  draw->aux_paint.setStrokeWidth(paint.getStrokeWidth());
}

void update_mode_init(Draw* draw) {
  std::lock_guard<std::mutex> lock(draw->mutex);
  if (draw->update_region.update_mode != 0) return;
  char type[PROPERTY_VALUE_MAX];
  property_get(kHardwareTypeProperty, type, "");
  draw->update_region.update_mode = strcmp(type, "MP5W28") == 0 ? 1 : 5;
  QLOGD("[%s %d] use ndraw default mode:%x", draw->update_region.update_mode);
}

int draw_init(Draw* draw) {
  if (start_flag) {
    QLOGD("[%s %d] draw thread already initial!!\n");
    return 1;
  }
  g_draw = draw;
  {
    std::lock_guard<std::mutex> lock(draw->mutex);
    std::vector<cursor_t>().swap(draw->points);
    std::vector<cursor_t>().swap(draw->taken_points);
    // Room made here, on the starting thread, for the points a draw pass
    // takes at once: the pen's own threads then do not allocate for them,
    // and what a run keeps does not depend on which of them ran first.
    constexpr size_t kPointsRoom = 256;
    draw->points.reserve(kPointsRoom);
    draw->taken_points.reserve(kPointsRoom);
  }
  // The engine mutex and cond and g_exit_cond are constructed with the
  // library, so there is nothing here that can fail to initialise.
  install_sigusr1_handler();
  draw->is_down = false;

  fb_init();
  QLOGD("[%s %d] fb_init_started");
  skia2fb_framebuffer_bitmap_init(draw);
  for (SkBitmap& layer : draw->layer_bitmaps) skia2fb_layer_init(draw, &layer);
  skia2fb_paint_init(draw);
  update_mode_init(draw);

  unblock_sigusr1();
  int err = pthread_create(&draw_thread, nullptr, draw_thread_run, draw);
  if (err != 0) {
    QLOGD("[%s %d] pthread_create failed!\n");
    // Without the thread nobody would ever unmap: undo the mapping here.
    FinishDrawSide(draw);
    return 0;
  }
  g_draw_thread_alive = true;
  property_get(kHardwareTypeProperty, hardware_name, "");
  start_flag = true;
  return 0;
}

bool draw_thread_exit() {
  if (!ExitRequested()) return false;
  Draw* draw = g_draw;
  if (draw != nullptr) FinishDrawSide(draw);
  return true;
}

void* draw_thread_run(void* arg) {
  Draw* draw = static_cast<Draw*>(arg);
  // Kept across passes: swapping it with `points` hands the input thread a
  // vector that already has room, so a report does not allocate.
  std::vector<cursor_t> line;
  {
    std::lock_guard<std::mutex> lock(draw->mutex);
    line.swap(draw->taken_points);
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(g_draw_suspend_mutex);
      g_resume_cond.wait(lock, [] { return !g_draw_suspended; });
    }
    Region_1 taken;
    {
      std::unique_lock<std::mutex> lock(draw->mutex);
      bool finish = false;
      while (draw->points.empty()) {
        // The stop request is looked at here, holding the engine mutex, and
        // nowhere outside it before a wait: draw_exit sets it first and only
        // then takes the mutex to signal, so either it is seen here or its
        // signal finds this thread waiting. A look before taking the mutex
        // would leave a gap in which the signal could come and go unseen.
        if (ExitRequested()) {
          finish = true;
          break;
        }
        QLOGD("[%s %d] cond wait draw->is_down:%d \n", draw->is_down.load() ? 1 : 0);
        draw->cond.wait(lock);
        if (ExitRequested()) {
          finish = true;
          break;
        }
        QLOGD("[%s %d] cond wait finish draw->is_down:%d \n", draw->is_down.load() ? 1 : 0);
      }
      if (finish) {
        QLOGD("[%s %d] draw thread finish");
        lock.unlock();
        draw_thread_exit();
        return nullptr;
      }
      // From taking the points to naming their rectangle to the composer.
      ATRACE_BEGIN("send update");
      line.clear();
      line.swap(draw->points);
      printf("[%s %d]line.size():%d\n", __func__, __LINE__, static_cast<int>(line.size()));
      QLOGD("[%s %d] \n");
      QLOGD("[%s %d] draw->update_region.update_mode:%x", draw->update_region.update_mode);
      taken = draw->update_region;
      draw->update_region.left = -1;
      draw->update_region.top = -1;
      draw->update_region.width = -1;
      draw->update_region.height = -1;
    }
    QLOGD("[%s %d] \x1b[31m send update (%d %d %d %d)\x1b[0m\n", taken.left, taken.top,
          taken.width, taken.height);
    QLOGD("[%s %d] \x1b[31m send update finish(%d %d %d %d)\x1b[0m\n", taken.left, taken.top,
          taken.width, taken.height);
    ATRACE_END();
  }
}

void draw_exit() {
  QLOG_RAW(ANDROID_LOG_DEBUG, "[%s %d] [%s %d]\n", "draw_thread_cancel", __LINE__,
           "draw_thread_cancel", __LINE__);
  if (!start_flag && !g_draw_thread_alive) {
    QLOGD("[%s %d] draw thread does not initial");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_exit_mutex);
    exit_flag = true;
  }
  // Signalled under the engine mutex but not inside g_exit_mutex: the draw
  // thread reads the flag (taking g_exit_mutex) while it holds the engine
  // mutex, so nesting them here in the other order could deadlock.
  if (g_draw != nullptr) {
    std::lock_guard<std::mutex> lock(g_draw->mutex);
    g_draw->cond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(g_draw_suspend_mutex);
    g_draw_suspended = false;
    g_resume_cond.notify_all();
  }
  pthread_join(draw_thread, nullptr);
  g_draw_thread_alive = false;
}

void draw_suspend() {
  std::lock_guard<std::mutex> lock(g_draw_suspend_mutex);
  g_draw_suspended = true;
}

void draw_resume() {
  std::lock_guard<std::mutex> lock(g_draw_suspend_mutex);
  g_draw_suspended = false;
  g_resume_cond.notify_all();
}

void draw_thread_reinit() {
  QLOGD("[%s %d] [%s %d]\n", __func__, __LINE__);
  // While a draw thread lives, clearing its stop request could leave a
  // draw_exit waiting for it forever, and clearing start_flag would let a
  // second thread start beside it: only a finished side is reset.
  if (g_draw_thread_alive) return;
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  exit_flag = false;
  QLOGD("[%s %d] draw.cpp exit_flag reseto to 0");
  start_flag = false;
  QLOGD("[%s %d] draw.cpp start_flag reseto to 0");
}

void fb_bitmap_calibration(Draw* draw) {
  std::lock_guard<std::mutex> lock(draw->mutex);
  const SkIRect& r = draw->sub_bitmap_rect;
  QLOGD("[%s %d] \n");
  QLOGD("[%s %d] sub_bitmap_rect ltrb (%d %d %d %d)\n", r.fLeft, r.fTop, r.fRight, r.fBottom);
}

void setSkiaFBDrawRegion(int* ltrb, Draw* draw) {
  if (ltrb == nullptr || draw == nullptr) return;
  std::lock_guard<std::mutex> lock(draw->mutex);
  SkIRect& r = draw->sub_bitmap_rect;
  if (r.fLeft == ltrb[0] && r.fTop == ltrb[1] && r.fRight == ltrb[2] && r.fBottom == ltrb[3]) {
    return;
  }
  r = SkIRect::MakeLTRB(ltrb[0], ltrb[1], ltrb[2], ltrb[3]);
  QLOGD("[%s %d] new sub_bitmap_rect ltrb (%d %d %d %d)\n", r.fLeft, r.fTop, r.fRight, r.fBottom);
  draw->subset_bitmap.reset();
  draw->fb_bitmap.extractSubset(&draw->subset_bitmap, r);
}
