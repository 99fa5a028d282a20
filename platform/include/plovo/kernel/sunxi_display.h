// The sunxi display engine's interface as this system uses it: the layer
// configuration record, the e-ink update requests and the gray8 background
// switch on "/dev/disp". The records are the 32-bit device's; sizes and
// offsets are pinned below. The engine takes plain command numbers (not
// _IOC-encoded) and a pointer to an argument block of "unsigned long" words,
// which are 32 bits on the device; on a 64-bit host the words widen with the
// pointers they carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace plovo {
namespace kernel {

constexpr const char kDispPath[] = "/dev/disp";

// Requests. The argument of the update and wait requests is a
// disp_eink_update_args block; see each for its area record.
constexpr unsigned long DISP_EINK_UPDATE_AREA = 0x406;   // area: disp_area, right/bottom inclusive
constexpr unsigned long DISP_GRAY8_BG_START = 0x4010;    // disp_gray8_background
constexpr unsigned long DISP_GRAY8_BG_ENABLE = 0x4011;   // one byte: 1 on, 0 off
constexpr unsigned long DISP_EINK_WAIT_UPDATE = 0x4012;  // area: disp_area, right/bottom exclusive

// Number of layer configurations the engine takes (4 channels x 4 layers);
// entry index = channel * 4 + layer id.
constexpr uint32_t DISP_LAYER_CONFIG_COUNT = 16;

// Pixel format of a Y8 (8-bit luminance) input.
constexpr uint32_t DISP_FORMAT_8BIT_GRAY = 10;

// Update mode words of the e-ink engine used by the pen path.
constexpr uint32_t DISP_EINK_MODE_PEN = 0x40402;
constexpr uint32_t DISP_EINK_MODE_CLEAR = 0x40404;
constexpr uint32_t DISP_EINK_MODE_RUBBER = 0x40488;

// Four int32 sides. The update request reads right and bottom as inclusive,
// the wait request as exclusive (it is handed the dirty rectangle as is).
struct disp_area {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct disp_size {
  uint32_t width;
  uint32_t height;
};

// 64-bit 32.32 fixed-point rectangle (crop of the input).
struct disp_rect64 {
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
};

// One layer of the engine. Bytes this system does not use are kept as
// reserved spans so the record is the engine's 200 bytes; they stay zero.
struct disp_layer_config2 {
  uint32_t mode;           // layer mode: 0 buffer
  uint8_t zorder;          // the channel number here
  uint8_t alpha_mode;      // 1: global alpha
  uint8_t alpha_value;     // 255
  uint8_t reserved0;
  int32_t screen_win_x;    // where the layer lies on the panel
  int32_t screen_win_y;
  uint32_t screen_win_width;
  uint32_t screen_win_height;
  uint8_t reserved1[8];
  int32_t fd;              // buffer descriptor of RGB inputs; 0 here
  int32_t y8_fd;           // dma-buf descriptor of the Y8 (gray8) input
  disp_size size[3];       // plane sizes in pixels; plane 0 is the Y8 buffer's
  uint32_t align[3];       // plane alignments
  uint32_t format;         // DISP_FORMAT_*
  uint32_t color_space;
  uint8_t reserved2[12];
  disp_rect64 crop;        // input crop, 32.32 fixed point
  uint32_t flags;          // buffer flags
  uint32_t scan;           // scan flags
  uint8_t reserved3[48];
  uint8_t enable;          // the engine uses the layer only when set
  uint8_t reserved4[3];
  uint32_t channel;
  uint32_t layer_id;
  uint32_t reserved5;
};

// Argument block of DISP_EINK_UPDATE_AREA and DISP_EINK_WAIT_UPDATE: eight
// words of the engine's word size (32 bits on the device).
struct disp_eink_update_args {
  uintptr_t area;         // address of a disp_area
  uintptr_t layer_count;  // DISP_LAYER_CONFIG_COUNT
  uintptr_t update_mode;  // update mode word, e.g. DISP_EINK_MODE_PEN
  uintptr_t layers;       // address of entry 0 of the disp_layer_config2 array
  uintptr_t reserved[4];  // zero
};

// Argument of DISP_GRAY8_BG_START.
struct disp_gray8_background {
  int32_t fd;      // dma-buf descriptor of the gray8 buffer
  uint8_t enable;  // 1
  uint8_t reserved[3];
  int32_t x0;      // area on the panel, all sides inclusive
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

static_assert(sizeof(disp_area) == 16, "");
static_assert(sizeof(disp_rect64) == 32, "");
static_assert(sizeof(disp_layer_config2) == 200, "disp_layer_config2 is 200 bytes");
static_assert(offsetof(disp_layer_config2, zorder) == 4, "");
static_assert(offsetof(disp_layer_config2, alpha_mode) == 5, "");
static_assert(offsetof(disp_layer_config2, alpha_value) == 6, "");
static_assert(offsetof(disp_layer_config2, screen_win_x) == 8, "");
static_assert(offsetof(disp_layer_config2, screen_win_y) == 12, "");
static_assert(offsetof(disp_layer_config2, screen_win_width) == 16, "");
static_assert(offsetof(disp_layer_config2, screen_win_height) == 20, "");
static_assert(offsetof(disp_layer_config2, fd) == 32, "");
static_assert(offsetof(disp_layer_config2, y8_fd) == 36, "");
static_assert(offsetof(disp_layer_config2, size) == 40, "");
static_assert(offsetof(disp_layer_config2, size) + 2 * sizeof(disp_size) == 56, "plane 2 size");
static_assert(offsetof(disp_layer_config2, align) == 64, "");
static_assert(offsetof(disp_layer_config2, format) == 76, "");
static_assert(offsetof(disp_layer_config2, color_space) == 80, "");
static_assert(offsetof(disp_layer_config2, crop) == 96, "");
static_assert(offsetof(disp_layer_config2, crop) + offsetof(disp_rect64, width) == 112, "");
static_assert(offsetof(disp_layer_config2, crop) + offsetof(disp_rect64, height) == 120, "");
static_assert(offsetof(disp_layer_config2, flags) == 128, "");
static_assert(offsetof(disp_layer_config2, scan) == 132, "");
static_assert(offsetof(disp_layer_config2, enable) == 184, "");
static_assert(offsetof(disp_layer_config2, channel) == 188, "");
static_assert(offsetof(disp_layer_config2, layer_id) == 192, "");
static_assert(alignof(disp_layer_config2) == 8, "the 64-bit crop words align the record on the device too");
static_assert(sizeof(disp_eink_update_args) == 8 * sizeof(void*), "");
static_assert(sizeof(disp_gray8_background) == 24, "disp_gray8_background is 24 bytes");
static_assert(offsetof(disp_gray8_background, enable) == 4, "");
static_assert(offsetof(disp_gray8_background, x0) == 8, "");
static_assert(offsetof(disp_gray8_background, y1) == 20, "");
#if defined(__arm__)
static_assert(sizeof(disp_eink_update_args) == 32, "eight 32-bit words on the device");
#endif

}  // namespace kernel
}  // namespace plovo
