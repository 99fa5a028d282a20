// EPD refresh engine: one framebuffer mapping per operation, mode words
// turned into mxcfb update requests, the gamma map and the blank screen.
#define LOG_TAG "Draw-JNI"

#include <errno.h>
#include <jni.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <android/log.h>
#include <cutils/properties.h>

#include "panelkit_internal.h"
#include "plovo/devio.h"

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, panelkit::kTag, __VA_ARGS__)
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, panelkit::kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, panelkit::kTag, __VA_ARGS__)
#define GLOGI(...) __android_log_print(ANDROID_LOG_INFO, panelkit::kGammaTag, __VA_ARGS__)

extern "C" {
fb_var_screeninfo fb_var;
fb_fix_screeninfo fb_fix;
int screen_width_aligned = 0;
int screen_height_aligned = 0;
int fbmem_len = 0;
uint16_t* fbmem = nullptr;
uint32_t forced_update_mode = 0;
float applied_gamma = 0.0f;
int applied_whiteness_threshold = 255;

int marker_val = 1;
float _gamma = 0.0f;
int current_whiteness_threshold = 255;
int g_white_threshold = 256;
uint8_t g_gamma_lut[256];
}

namespace panelkit {
namespace {

// fbmem_len is recomputed by every fb_init, but a mapping kept from an
// earlier one has its own length; unmapping and bounds use this one.
size_t g_mapped_len = 0;

void RealSleep(unsigned usecs) {
  // usleep is not bound to below one second everywhere; split long sleeps.
  while (usecs >= 1000000) {
    sleep(1);
    usecs -= 1000000;
  }
  if (usecs > 0) usleep(usecs);
}

SleepFn g_sleep = RealSleep;

uint32_t WaveformOf(uint32_t selector) {
  static const uint32_t kTable[9] = {0, 1, 2, 3, 257, 4, 5, 6, 7};
  if (selector < 9) return kTable[selector];
  LOGI("waveform_mode  wrong\n");
  return 0;
}

// Fills the record's mode fields from the effective word; the order of the
// flag steps follows the bit table (12, then 9, 10-11, 8).
void DecodeMode(uint32_t word, epd::epd_update_data* u) {
  const uint32_t selector = word & 0xF;
  u->waveform_mode = WaveformOf(selector);
  u->flags = (selector == 8 && (word & (1u << 12))) ? epd::EPD_FLAG_0x1000 : 0;
  u->update_mode = (word >> 5) & 1;
  if (word & (1u << 9)) {
    u->flags |= epd::EPD_FLAG_ENABLE_INVERSION;
    LOGI("invert mode \n");
  }
  if (word & (3u << 10)) {
    u->flags |= epd::EPD_FLAG_FORCE_MONOCHROME;
    LOGI("convert mode \n");
  }
  if (word & (1u << 8)) {
    // The low 9 bits are compared, so "auto" (257) is neither 1 nor 4 and
    // gets 0x4000 like the other waveforms.
    const uint32_t w = u->waveform_mode & 0x1FF;
    u->flags |= (w == 1 || w == 4) ? epd::EPD_FLAG_0x2000 : epd::EPD_FLAG_0x4000;
  }
}

// The word the update decodes: the remembered one when this word asked to
// be remembered (it is the same word), otherwise the word itself.
uint32_t EffectiveWord(uint32_t mode) {
  fb_forceSetUpdateMode(mode);
  return (mode >> 28) == 1 ? forced_update_mode : mode;
}

void SetAutoUpdate(uint32_t word, int fd) {
  uint32_t automatic = (word >> 4) & 1;
  int ret = plovo::DevIoctl(fd, epd::MXCFB_SET_AUTO_UPDATE_MODE, &automatic);
  if (ret < 0) LOGI("set auto update mode failed.  Error = 0x%x", ret);
}

void TakeMarker(uint32_t word, epd::epd_update_data* u) {
  if (word & (1u << 6)) {
    u->update_marker = static_cast<uint32_t>(marker_val);
    marker_val += 1;
  } else {
    u->update_marker = 0;
  }
}

// Sends the record, re-sending while the driver refuses it. Returns the
// last result.
int SendWithRetry(epd::epd_update_data* u, int fd) {
  int ret = plovo::DevIoctl(fd, epd::MXCFB_SEND_UPDATE, u);
  int resends = 0;
  while (ret < 0 && resends < kMaxResends) {
    Sleep(kResendDelayUs);
    ret = plovo::DevIoctl(fd, epd::MXCFB_SEND_UPDATE, u);
    LOGI("MXCFB_SEND_UPDATE  retval = 0x%x try again maybe", ret);
    ++resends;
  }
  if (ret < 0) LOGE("MXCFB_SEND_UPDATE still refused after %d re-sends, update dropped", resends);
  return ret;
}

void SendAndWait(uint32_t word, epd::epd_update_data* u, int fd) {
  const int sent = SendWithRetry(u, fd);
  // A dropped update carries no marker the driver knows, so there is
  // nothing to wait for.
  if (sent >= 0 && (word & (1u << 6))) {
    // The driver reads two words from the marker's address: the marker and,
    // as collision_result, the record's temp that follows it.
    int ret = plovo::DevIoctl(fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &u->update_marker);
    if (ret < 0) LOGI("Wait for update complete failed.  Error = 0x%x", ret);
  }
  LOGD("framebuffer_draw. STATIC_MODE =0x%x", forced_update_mode);
}

}  // namespace

void SetSleepForTest(SleepFn fn) { g_sleep = fn != nullptr ? fn : RealSleep; }

void Sleep(unsigned usecs) { g_sleep(usecs); }

size_t MappedLength() { return fbmem != nullptr ? g_mapped_len : 0; }

uint8_t* VisiblePage(size_t* avail) {
  *avail = 0;
  if (fbmem == nullptr) return nullptr;
  const uint64_t start = static_cast<uint64_t>(fb_var.yoffset) * fb_fix.line_length;
  if (start >= g_mapped_len) return nullptr;
  *avail = g_mapped_len - static_cast<size_t>(start);
  return reinterpret_cast<uint8_t*>(fbmem) + start;
}

void fb_forceSetUpdateMode(uint32_t mode) {
  LOGD("[%s %d] update_mode = %x", "fb_forceSetUpdateMode", 417, mode);
  switch (mode >> 28) {
    case 1:
      forced_update_mode = mode;
      break;
    case 2:
      LOGD("[%s %d] force clear !!", "fb_forceSetUpdateMode", 421);
      forced_update_mode = 0;
      break;
    default:
      break;
  }
}

}  // namespace panelkit

using panelkit::g_mapped_len;

extern "C" {

int fb_init(void) {
  const int fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR);
  if (fd < 0) {
    LOGE("Error:open %s error/n", epd::kFramebufferPath);
    return -1;
  }
  memset(&fb_var, 0, sizeof(fb_var));
  memset(&fb_fix, 0, sizeof(fb_fix));
  if (plovo::DevIoctl(fd, FBIOGET_FSCREENINFO, &fb_fix) < 0) {
    LOGE("error ioctl FBIOGET_FSCREENINFO\n");
    close(fd);
    return -1;
  }
  if (plovo::DevIoctl(fd, FBIOGET_VSCREENINFO, &fb_var) < 0) {
    LOGE("error ioctl FBIOGET_VSCREENINFO\n");
    close(fd);
    return -1;
  }
  // Unsigned arithmetic: a driver reporting absurd sizes must not overflow
  // into a small or negative length.
  screen_width_aligned = static_cast<int>((fb_var.xres + 31u) & ~31u);
  screen_height_aligned = static_cast<int>((fb_var.yres + 127u) & ~127u);
  const uint64_t len =
      static_cast<uint64_t>(fb_var.xres_virtual) * fb_var.yres_virtual * (fb_var.bits_per_pixel / 8);
  fbmem_len = len > 0x7FFFFFFF ? 0 : static_cast<int>(len);
  LOGD("Real Screen:%d * %d\n", screen_width_aligned, screen_height_aligned);
  LOGD("Framebuffer :%d * %d\n", fb_var.xres_virtual, fb_var.yres_virtual);
  LOGD("fb_var.bits_per_pixel %d\n", fb_var.bits_per_pixel);
  LOGD("line_length:%d\n", fb_fix.line_length);
  if (fbmem == nullptr) {
    void* m = fbmem_len > 0 ? mmap(nullptr, static_cast<size_t>(fbmem_len), PROT_READ | PROT_WRITE,
                                   MAP_SHARED, fd, 0)
                            : MAP_FAILED;
    if (m == MAP_FAILED) {
      // Drawing writes through the mapping: without one the operation stops
      // here as if the device were missing.
      LOGE("Error:mmap %s (%d bytes) failed: %s\n", epd::kFramebufferPath, fbmem_len,
           strerror(errno));
      close(fd);
      return -1;
    }
    fbmem = static_cast<uint16_t*>(m);
    g_mapped_len = static_cast<size_t>(fbmem_len);
  }
  LOGD("fbmem: 0x%08x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(fbmem)));
  return fd;
}

int fb_terminate(int fd) {
  if (fbmem != nullptr) {
    munmap(fbmem, g_mapped_len);
    fbmem = nullptr;
    g_mapped_len = 0;
  }
  if (fd != -1) close(fd);
  return 0;
}

void update(uint32_t mode, int fd) {
  epd::epd_update_data u;
  memset(&u, 0, sizeof(u));
  const uint32_t word = panelkit::EffectiveWord(mode);
  panelkit::DecodeMode(word, &u);
  panelkit::SetAutoUpdate(word, fd);
  u.top = 0;
  u.left = 0;
  u.width = fb_var.xres;
  u.height = fb_var.yres;
  u.temp = epd::EPD_TEMP_USE_AMBIENT;
  panelkit::TakeMarker(word, &u);

  char value[PROPERTY_VALUE_MAX];
  if (property_get("sys.gamma_correction", value, "") > 0 && value[0] != '\0') {
    _gamma = static_cast<float>(strtod(value, nullptr));
  }
  GammaCorrection(&u, _gamma, fd);

  panelkit::SendAndWait(word, &u, fd);
}

void update_region(uint32_t mode, int fd, int left, int top, int right, int bottom) {
  epd::epd_update_data u;
  memset(&u, 0, sizeof(u));
  const uint32_t word = panelkit::EffectiveWord(mode);
  // The driver checks a rectangle with unsigned 32-bit sums, so a negative
  // edge or a size that wraps past zero passes its check and addresses
  // memory outside the panel. Only the part on the panel is sent; in 64 bits
  // no difference of two int edges can overflow.
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(right, fb_var.xres);
  const int64_t y1 = std::min<int64_t>(bottom, fb_var.yres);
  if (x1 <= x0 || y1 <= y0) {
    LOGE("update_region: rectangle (%d, %d, %d, %d) has nothing on the panel, nothing sent", left, top,
         right, bottom);
    return;
  }
  panelkit::DecodeMode(word, &u);
  panelkit::SetAutoUpdate(word, fd);
  u.top = static_cast<uint32_t>(y0);
  u.left = static_cast<uint32_t>(x0);
  u.width = static_cast<uint32_t>(x1 - x0);
  u.height = static_cast<uint32_t>(y1 - y0);
  u.temp = epd::EPD_TEMP_USE_AMBIENT;
  panelkit::TakeMarker(word, &u);
  panelkit::SendAndWait(word, &u, fd);
}

void GammaCorrection(epd::epd_update_data* record, float gamma, int fd) {
  if (gamma == 0.0f) return;
  char value[PROPERTY_VALUE_MAX];
  if (property_get("persist.sys.whiteness_threshold", value, "") > 0 && value[0] != '\0') {
    current_whiteness_threshold = atoi(value);
  }
  record->flags |= epd::EPD_FLAG_USE_GAMMA;
  GLOGI("current_gamma = %f\n", static_cast<double>(gamma));
  if (gamma == applied_gamma && current_whiteness_threshold == applied_whiteness_threshold) return;
  BuildGammaCorrectionLookUpTable(gamma);
  GLOGI("cmap mode gamma = %f\n", static_cast<double>(gamma));
  int ret = plovo::DevIoctl(fd, epd::MXCFB_SET_GAMMA, g_gamma_lut);
  if (ret < 0) GLOGI("set MXCFB_SET_GAMMA failed.  Error = 0x%x", ret);
  // Remembered even when refused: the table is not sent again until the
  // gamma or the threshold changes.
  applied_gamma = gamma;
  applied_whiteness_threshold = current_whiteness_threshold;
}

void BuildGammaCorrectionLookUpTable(float gamma) {
  g_white_threshold = current_whiteness_threshold;
  if (gamma == 0.0f) return;
  for (int i = 0; i < 256; ++i) {
    if (i >= g_white_threshold) {
      g_gamma_lut[i] = 255;
      continue;
    }
    // The precision of each step is part of the table: the base in single
    // precision, the power in double, the rest in single again.
    const float base = (static_cast<float>(i) + 0.5f) * (1.0f / 256.0f);
    const float power = static_cast<float>(pow(static_cast<double>(base), static_cast<double>(gamma)));
    const float level = power * 256.0f - 0.5f;
    uint32_t v;
    if (!(level > 0.0f)) {
      v = 0;  // negative, zero or not a number
    } else if (level >= 4294967296.0f) {
      v = 0xFFFFFFFFu;  // saturate as the ARM conversion does
    } else {
      v = static_cast<uint32_t>(level);
    }
    g_gamma_lut[i] = static_cast<uint8_t>(v & 0xFF);
  }
}

int display_blankscreen(int usecs) {
  if (usecs < 1) return 0;
  const int fd = fb_init();
  if (fd < 0) return -1;
  LOGE("display_blankscreen fb_var.xres %d fb_var.yres %d fb_var.yoffset %d\n", fb_var.xres,
       fb_var.yres, fb_var.yoffset);
  size_t avail = 0;
  uint8_t* page = panelkit::VisiblePage(&avail);
  const size_t pitch = 2 * static_cast<size_t>(fb_var.xres_virtual);
  const uint32_t rows = std::min(static_cast<uint32_t>(screen_height_aligned), fb_var.yres);
  const size_t row_bytes =
      2 * static_cast<size_t>(std::min(fb_var.xres, static_cast<uint32_t>(screen_width_aligned)));
  for (uint32_t r = 0; page != nullptr && r < rows; ++r) {
    const size_t off = r * pitch;
    if (off >= avail) break;
    memset(page + off, 0xFF, std::min(row_bytes, avail - off));
  }
  update(panelkit::kOwnRefreshMode, fd);
  fb_terminate(fd);
  panelkit::Sleep(static_cast<unsigned>(usecs));
  return 0;
}

PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeQuickRefresh(JNIEnv*, jobject, jint mode) {
  const int fd = fb_init();
  if (fd >= 0) {
    update(static_cast<uint32_t>(mode), fd);
    fb_terminate(fd);
  }
  return 0;
}

PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeQuickRefreshRegion(JNIEnv*, jobject, jint mode,
                                                                        jint left, jint top,
                                                                        jint right, jint bottom) {
  const int fd = fb_init();
  if (fd >= 0) {
    LOGD("QuickRefresh_Region");
    update_region(static_cast<uint32_t>(mode), fd, left, top, right, bottom);
    fb_terminate(fd);
  }
  return 0;
}

PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeDisplayBlankScreen(JNIEnv*, jobject,
                                                                        jint usecs) {
  LOGE("JNI from FrameBufferEx: nativeDisplayBlankScreen");
  display_blankscreen(usecs);
  return 0;
}

}  // extern "C"
