// The EPD framebuffer driver's interface as this system uses it: the Linux
// framebuffer screen-information records plus the mxcfb update requests.
// Every record here crosses into the kernel; sizes and offsets are pinned for
// the 32-bit target and checked wherever the header is compiled.
#pragma once

#include <linux/fb.h>
#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

namespace epd {

constexpr const char kFramebufferPath[] = "/dev/graphics/fb0";

// Refresh record of MXCFB_SEND_UPDATE. Zero-filled before use.
struct epd_update_data {
  uint32_t top;            // first row
  uint32_t left;           // first column
  uint32_t width;          // columns
  uint32_t height;         // rows
  uint32_t waveform_mode;  // 0..7, or 257
  uint32_t update_mode;    // 0 partial, 1 full
  uint32_t update_marker;  // 0 none, else the number to wait on
  int32_t temp;            // always 0x1000
  uint32_t flags;          // EPD_FLAG_*
  uint8_t reserved[28];    // zero
};

// Argument of MXCFB_WAIT_FOR_UPDATE_COMPLETE. Callers pass the address of an
// update record's update_marker, so collision_result overlays that record's
// temp; the driver may write it back and nobody reads it.
struct epd_marker_data {
  uint32_t update_marker;
  uint32_t collision_result;
};

constexpr uint32_t EPD_UPDATE_MODE_PARTIAL = 0;
constexpr uint32_t EPD_UPDATE_MODE_FULL = 1;
constexpr int32_t EPD_TEMP_USE_AMBIENT = 0x1000;

constexpr uint32_t EPD_FLAG_ENABLE_INVERSION = 0x1;
constexpr uint32_t EPD_FLAG_FORCE_MONOCHROME = 0x2;
constexpr uint32_t EPD_FLAG_USE_GAMMA = 0x4;
constexpr uint32_t EPD_FLAG_0x1000 = 0x1000;
constexpr uint32_t EPD_FLAG_0x2000 = 0x2000;
constexpr uint32_t EPD_FLAG_0x4000 = 0x4000;

constexpr size_t EPD_GAMMA_TABLE_SIZE = 256;

constexpr unsigned long MXCFB_SET_AUTO_UPDATE_MODE = 0x4004462DUL;
constexpr unsigned long MXCFB_SEND_UPDATE = 0x4040462EUL;
constexpr unsigned long MXCFB_WAIT_FOR_UPDATE_COMPLETE = 0xC008462FUL;
// The number encodes a 132-byte argument (the driver's own gamma record), but
// the driver reads a 256-entry byte table from the pointer; the number stays
// as the driver defines it and callers pass 256 bytes.
constexpr unsigned long MXCFB_SET_GAMMA = 0x40844628UL;

static_assert(sizeof(epd_update_data) == 64, "epd_update_data is 64 bytes");
static_assert(offsetof(epd_update_data, top) == 0, "");
static_assert(offsetof(epd_update_data, left) == 4, "");
static_assert(offsetof(epd_update_data, width) == 8, "");
static_assert(offsetof(epd_update_data, height) == 12, "");
static_assert(offsetof(epd_update_data, waveform_mode) == 16, "");
static_assert(offsetof(epd_update_data, update_mode) == 20, "");
static_assert(offsetof(epd_update_data, update_marker) == 24, "");
static_assert(offsetof(epd_update_data, temp) == 28, "");
static_assert(offsetof(epd_update_data, flags) == 32, "");
static_assert(offsetof(epd_update_data, reserved) == 36, "");
static_assert(sizeof(epd_marker_data) == 8, "epd_marker_data is 8 bytes");
static_assert(offsetof(epd_marker_data, collision_result) == 4, "");
// The marker wait reads two words starting at update_marker: they must lie in
// the record (marker, then temp).
static_assert(offsetof(epd_update_data, temp) ==
                  offsetof(epd_update_data, update_marker) + sizeof(uint32_t),
              "");

// The request numbers follow the kernel's _IOC encoding of their arguments.
static_assert(MXCFB_SET_AUTO_UPDATE_MODE == _IOW('F', 0x2D, uint32_t), "");
static_assert(MXCFB_SEND_UPDATE == _IOW('F', 0x2E, epd_update_data), "");
static_assert(MXCFB_WAIT_FOR_UPDATE_COMPLETE == _IOWR('F', 0x2F, epd_marker_data), "");
static_assert(_IOC_NR(MXCFB_SET_GAMMA) == 0x28 && _IOC_TYPE(MXCFB_SET_GAMMA) == 'F' &&
                  _IOC_DIR(MXCFB_SET_GAMMA) == _IOC_WRITE,
              "");
static_assert(FBIOGET_VSCREENINFO == 0x4600, "");
static_assert(FBIOGET_FSCREENINFO == 0x4602, "");

// Linux framebuffer records: fb_var_screeninfo has only 32-bit fields; the
// fixed record holds two unsigned longs, so its 68 bytes hold on 32-bit only.
static_assert(sizeof(fb_var_screeninfo) == 160, "fb_var_screeninfo is 160 bytes");
static_assert(offsetof(fb_var_screeninfo, xres_virtual) == 8, "");
static_assert(offsetof(fb_var_screeninfo, xoffset) == 16, "");
static_assert(offsetof(fb_var_screeninfo, yoffset) == 20, "");
static_assert(offsetof(fb_var_screeninfo, bits_per_pixel) == 24, "");
static_assert(offsetof(fb_var_screeninfo, rotate) == 136, "");
#if defined(__arm__) || defined(__i386__)
static_assert(sizeof(fb_fix_screeninfo) == 68, "fb_fix_screeninfo is 68 bytes on 32-bit");
static_assert(offsetof(fb_fix_screeninfo, smem_len) == 20, "");
static_assert(offsetof(fb_fix_screeninfo, line_length) == 44, "");
#endif

}  // namespace epd
