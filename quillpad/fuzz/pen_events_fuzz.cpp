// Feeds arbitrary event sequences through process_input, with the screen,
// the device's ranges, the stroke settings, the regions, the rotation and
// the offset taken from the input as well. Every point the engine stores
// must lie in an active region.
//
// Input: a 36-byte header (see Header), then 8-byte events: type, code
// (both u16, folded onto the codes the engine acts on most of the time),
// value (s32).
#define LOG_TAG "quillpad_fuzz"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "SkImageInfo.h"
#include "input_pen.h"
#include "plovo/board/board.h"
#include "plovo/board/composer.h"

namespace {

struct Header {
  uint16_t width, height;  // screen, folded to 1..256
  int32_t max_x, max_y, max_pressure;
  int32_t stroke_width;
  int32_t max_stroke_width;
  int32_t offset_x, offset_y;
  int8_t pen_type;
  int8_t window_rotation;
  uint8_t region_count;  // 0..3, each four int16 after the header
  uint8_t flags;         // bit 0: not a digitizer
};
static_assert(sizeof(Header) == 36, "");

struct Stage {
  Stage() : board(plovo::board::Profile::Small(16, 16)), composer(board.Add<plovo::board::ComposerModel>()) {
    board.WriteFile("/sys/class/graphics/fb0/power_state", "");
  }
  plovo::board::Board board;
  plovo::board::ComposerModel& composer;
  Draw draw;
  std::vector<uint16_t> pixels;
};

Stage& TheStage() {
  static Stage* stage = new Stage();  // lives for the process
  return *stage;
}

uint16_t FoldType(uint16_t t) {
  switch (t % 5) {
    case 0: return EV_SYN;
    case 1: return EV_KEY;
    case 2: return EV_ABS;
    case 3: return EV_ABS;
    default: return t;
  }
}

uint16_t FoldCode(uint16_t type, uint16_t c) {
  if (c & 0x8000) return c & 0x7fff;  // anything
  if (type == EV_SYN) return c % 2 ? SYN_DROPPED : SYN_REPORT;
  if (type == EV_KEY) {
    static const uint16_t keys[] = {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS};
    return keys[c % 4];
  }
  if (type == EV_ABS) {
    static const uint16_t axes[] = {ABS_X, ABS_Y, ABS_PRESSURE, ABS_TILT_X};
    return axes[c % 4];
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Header h;
  if (size < sizeof(h)) return 0;
  memcpy(&h, data, sizeof(h));
  data += sizeof(h);
  size -= sizeof(h);
  Stage& s = TheStage();
  s.composer.ClearCalls();  // the model keeps every call; runs are many
  Draw& d = s.draw;

  const int w = 1 + h.width % 256, ht = 1 + h.height % 256;
  g_screen_width = w;
  g_screen_height = ht;
  s.pixels.assign(static_cast<size_t>(w) * ht, 0xFFFF);
  d.fb_bitmap.setInfo(SkImageInfo::Make(w, ht, kRGB_565_SkColorType, kPremul_SkAlphaType), w * 2);
  d.fb_bitmap.setPixels(s.pixels.data());
  d.stroke_paint.setStyle(SkPaint::kStroke_Style);
  d.stroke_paint.setStrokeCap(SkPaint::kRound_Cap);
  // Widths beyond the screen draw the same as the screen; keep runs quick.
  d.stroke_paint.setStrokeWidth(static_cast<float>(h.stroke_width % 64));
  d.max_stroke_width = h.max_stroke_width % 2 ? -1 : h.max_stroke_width % 64;
  d.pen_type = h.pen_type % 4;
  d.points.clear();
  d.update_region = Region_1{0, 0, 0, 0, 0};

  input_device_t dev = {};
  dev.abs_x.maximum = h.max_x;
  dev.abs_y.maximum = h.max_y;
  dev.abs_pressure.maximum = h.max_pressure;
  dev.is_digitizer = !(h.flags & 1);
  reset_device_slots();
  add_device_slot(-1, "/dev/input", input_device_t{});
  add_device_slot(-1, "/dev/input/event1", dev);

  std::vector<int> ltrb;
  const int regions = h.region_count % 4;
  for (int i = 0; i < regions * 4 && size >= 2; ++i) {
    int16_t v;
    memcpy(&v, data, 2);
    data += 2;
    size -= 2;
    ltrb.push_back(v);
  }
  setActiveRegions(static_cast<int>(ltrb.size() / 4), ltrb.data());
  setRotation(h.window_rotation);
  setCursorOffset(h.offset_x, h.offset_y);
  rotateCursorOffset();
  reset_pen_state();

  touch_t touch;
  memset(&touch, 0, sizeof(touch));
  for (; size >= 8; data += 8, size -= 8) {
    uint16_t type, code;
    int32_t value;
    memcpy(&type, data, 2);
    memcpy(&code, data + 2, 2);
    memcpy(&value, data + 4, 4);
    input_event ev = {};
    ev.type = FoldType(type);
    ev.code = FoldCode(ev.type, code);
    ev.value = value;
    if (type == 0xFFFF) {  // pause switch
      if (value & 1) input_pen_suspend(); else input_pen_resume();
      continue;
    }
    process_input(&ev, &touch, &d, 1);
  }
  input_pen_resume();

  for (const cursor_t& p : d.points) {
    if (InActiveRegion(p) == -1) __builtin_trap();
  }
  return 0;
}
