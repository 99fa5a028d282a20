// Display output: the handler's gray8 buffer described to the sunxi display
// engine as the Y8 input of layer 0, each finished frame's rectangle updated
// on the panel and waited for, the engine's gray8 background switch, the
// composer's hold, and the panel size from the framebuffer.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "gui/ComposerService.h"
#include "internal.h"
#include "plovo/devio.h"

using plovo::kernel::disp_eink_update_args;
using plovo::kernel::disp_gray8_background;

int32_t screen_width = 1024;
int32_t screen_height = 758;
disp_layer_config2 layer_config[plovo::kernel::DISP_LAYER_CONFIG_COUNT];

namespace {
constexpr const char kFramebuffer[] = "/dev/graphics/fb0";
// Set by every composer request; a stop in the middle of a stroke reads it
// to release what the stroke held.
std::atomic<bool> g_composer_held{false};
}  // namespace

namespace inkscribe {
bool ComposerHeld() { return g_composer_held.load(); }
}  // namespace inkscribe

int init_screen_parameter() {
  const int fd = plovo::DevOpen(kFramebuffer, O_RDWR);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s: fail to open framebuffer device(%s).\n",
                        "init_screen_parameter", kFramebuffer);
    return -1;
  }
  struct fb_var_screeninfo var = {};
  // When the driver does not answer, the defaults stay.
  if (plovo::DevIoctl(fd, FBIOGET_VSCREENINFO, &var) == 0) {
    screen_width = static_cast<int32_t>(var.xres);
    screen_height = static_cast<int32_t>(var.yres);
  }
  close(fd);
  return 0;
}

int get_screen_info(int* width, int* height) {
  if (width != nullptr) *width = screen_width;
  if (height != nullptr) *height = screen_height;
  return 0;
}

namespace android {

int HandWriteHandler::displayDeviceInit() {
  // A second start after stop finds the descriptor still open (the
  // destructor closes it) and keeps it instead of opening another.
  if (disp_fd < 0) disp_fd = plovo::DevOpen(plovo::kernel::kDispPath, O_RDWR | O_NONBLOCK);
  if (disp_fd >= 0) {
    prepareDisplayConfig();
  } else {
    INK_LOGE("failed open disp device.");
  }
  return 0;
}

int HandWriteHandler::displayDeviceUnInit() {
  if (disp_fd >= 0) {
    close(disp_fd);
    disp_fd = -1;
  } else {
    INK_LOGE("failed open disp device.");
  }
  return 0;
}

int HandWriteHandler::prepareDisplayConfig() {
  const Rect area = layout != nullptr ? *layout : Rect();
  const uint32_t bitmap_w = argb_bitmap != nullptr ? static_cast<uint32_t>(argb_bitmap->width()) : 0;
  const uint32_t bitmap_h = argb_bitmap != nullptr ? static_cast<uint32_t>(argb_bitmap->height()) : 0;
  const uint32_t sw = static_cast<uint32_t>(screen_width);
  const uint32_t sh = static_cast<uint32_t>(screen_height);
  for (uint32_t c = 0; c < 4; ++c) {
    for (uint32_t l = 0; l < 4; ++l) {
      disp_layer_config2& e = layer_configs[c * 4 + l];
      e = disp_layer_config2{};
      e.mode = 0;
      e.zorder = static_cast<uint8_t>(c);
      e.alpha_mode = 1;
      e.alpha_value = 255;
      e.screen_win_x = area.left;
      e.screen_win_y = area.top;
      e.screen_win_width = static_cast<uint32_t>(area.right - area.left);
      e.screen_win_height = static_cast<uint32_t>(area.bottom - area.top);
      e.fd = 0;
      e.size[0] = {bitmap_w, bitmap_h};
      e.size[1] = {sw, sh};
      e.size[2] = {sw, sh};
      e.align[0] = e.align[1] = e.align[2] = 2;
      e.format = plovo::kernel::DISP_FORMAT_8BIT_GRAY;
      e.color_space = 0;
      e.crop.x = 0;
      e.crop.y = 0;
      e.crop.width = static_cast<int64_t>(sw) << 32;
      e.crop.height = static_cast<int64_t>(sh) << 32;
      e.flags = 0;
      e.scan = 0;
      e.enable = 0;
      e.channel = c;
      e.layer_id = l;
    }
  }
  INK_LOGV("win,width=%u height =%u\n", static_cast<unsigned>(area.right - area.left),
           static_cast<unsigned>(area.bottom - area.top));
  INK_LOGV("total i = %d\n", static_cast<int>(plovo::kernel::DISP_LAYER_CONFIG_COUNT));
  return 0;
}

namespace {
// Both requests take the same block; only the area record's meaning of its
// right and bottom differs (inclusive for the update, exclusive for the wait).
int SendEinkRequest(int fd, unsigned long request, const void* area, unsigned int update_mode,
                    disp_layer_config2* config, const char* who) {
  disp_eink_update_args args = {};
  args.area = reinterpret_cast<uintptr_t>(area);
  args.layer_count = plovo::kernel::DISP_LAYER_CONFIG_COUNT;
  args.update_mode = update_mode;
  args.layers = reinterpret_cast<uintptr_t>(config);
  const int ret = plovo::DevIoctl(fd, request, &args);
  if (ret < 0) {
    INK_LOGE("%s: fail to ioctl disp, ret=%d\n", who, ret);
    return -2;
  }
  return ret;
}
}  // namespace

int HandWriteHandler::updateToScreen(RECT area, unsigned int update_mode, disp_layer_config2* config) {
  return SendEinkRequest(disp_fd, plovo::kernel::DISP_EINK_UPDATE_AREA, &area, update_mode, config, "updateToScreen");
}

int HandWriteHandler::waitBeforeLcdIntComplete(Rect area, unsigned int update_mode, disp_layer_config2* config) {
  static_assert(sizeof(Rect) == sizeof(RECT), "the wait takes the rectangle as the area record");
  return SendEinkRequest(disp_fd, plovo::kernel::DISP_EINK_WAIT_UPDATE, &area, update_mode, config,
                         "waitBeforeLcdIntComplete");
}

int HandWriteHandler::directUpdate(Rect dirty, int update_mode) {
  layer_configs[0].enable = 1;
  layer_configs[0].y8_fd = gray8_buffer.fd;
  // The engine reads the buffer itself: what the renderer drew must reach
  // memory first.
  syncGray8Buffer(gray8_buffer.fd);
  updateToScreen(RECT{dirty.left, dirty.top, dirty.right - 1, dirty.bottom - 1}, static_cast<unsigned>(update_mode),
                 &layer_configs[0]);
  return 0;
}

void HandWriteHandler::draw_complete_listener(frameBuffer frame) {
  if (surface == nullptr) {
    INK_LOGE("Surface is null!");
    return;
  }
  directUpdate(frame.dirty, static_cast<int>(frame.disp_update_mode));
  waitBeforeLcdIntComplete(frame.dirty, frame.disp_update_mode, &layer_configs[0]);
  gray8_changed = false;
}

void HandWriteHandler::enableGray8Background(bool en) {
  const int fd = plovo::DevOpen(plovo::kernel::kDispPath, O_RDWR);
  if (fd < 0) {
    INK_LOGV("%s: fail to ioctl disp\n", "enableGray8Background");
    return;
  }
  uint8_t on = en ? 1 : 0;
  const int ret = plovo::DevIoctl(fd, plovo::kernel::DISP_GRAY8_BG_ENABLE, &on);
  if (ret < 0) INK_LOGV("%s: fail to ioctl disp, ret=%d\n", "enableGray8Background", ret);
  close(fd);
}

void HandWriteHandler::startGray8Background(int width, int) {
  const Rect area = layout != nullptr ? *layout : Rect();
  disp_gray8_background bg = {};
  bg.fd = gray8_buffer.fd;
  bg.enable = 1;
  bg.x0 = area.left;
  bg.y0 = area.top;
  bg.x1 = area.left + width - 1;
  bg.y1 = area.bottom - 1;
  if (static_cast<uint32_t>(bg.y1) >= static_cast<uint32_t>(screen_height)) bg.y1 = screen_height - 1;
  const int fd = plovo::DevOpen(plovo::kernel::kDispPath, O_RDWR);
  if (fd < 0) {
    INK_LOGV("%s: fail to ioctl disp\n", "startGray8Background");
    return;
  }
  const int ret = plovo::DevIoctl(fd, plovo::kernel::DISP_GRAY8_BG_START, &bg);
  if (ret < 0) INK_LOGV("%s: fail to ioctl disp, ret=%d\n", "startGray8Background", ret);
  close(fd);
}

void HandWriteHandler::controlSurfaceFlinger(bool en) {
  INK_LOGV("[%s %d] en: %d", "controlSurfaceFlinger", 905, en ? 1 : 0);
  g_composer_held = !en;
  // The reference lives for this call only. Before the composer registers
  // (or after it died) there is nobody to hold.
  sp<ISurfaceComposer> composer = ComposerService::getComposerService();
  if (composer != nullptr) composer->controlSurfaceFlinger(en);
}

void HandWriteHandler::dropframesBypass(bool en) {
  INK_LOGV("[%s %d] en: %d", "dropframesBypass", 899, en ? 1 : 0);
  sp<ISurfaceComposer> composer = ComposerService::getComposerService();
  if (composer != nullptr) composer->dropframesBypass(en);
}

}  // namespace android
