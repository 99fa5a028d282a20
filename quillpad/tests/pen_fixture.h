// A small stage for process_input: a 64 x 48 screen, a digitizer in slot 1
// whose axes scale by ten, the whole screen as one active region, a bitmap
// over test memory (white, strokes black), the real android::Looper without
// a thread (tests run its due messages), and a board for the composer and
// the panel power attribute.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "SkImageInfo.h"
#include "input_pen.h"
#include "plovo/board/board.h"
#include "plovo/board/composer.h"

namespace quillpad_test {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr const char* kPowerState = "/sys/class/graphics/fb0/power_state";

class PenFixture : public ::testing::Test {
 public:
  // A board with the composer and the power attribute only.
  struct BoardOnly {
    BoardOnly()
        : board(plovo::board::Profile::Small(kW, kH)),
          composer(board.Add<plovo::board::ComposerModel>()) {
      board.WriteFile(kPowerState, "");
    }
    // What was written to the power attribute since the last look. The
    // clear races with a write from the library's threads (a write landing
    // between the read and the clear is lost), so a test that polls while
    // those threads may write uses PowerPeek instead.
    std::string PowerText() {
      std::string text;
      board.ReadFile(kPowerState, &text);
      board.WriteFile(kPowerState, "");
      return text;
    }
    std::string PowerPeek() const {
      std::string text;
      board.ReadFile(kPowerState, &text);
      return text;
    }
    plovo::board::Board board;
    plovo::board::ComposerModel& composer;
  };

  // Whole-number panel positions: value * 64 / 640 and value * 48 / 480.
  static input_device_t PenDevice() {
    input_device_t d = {};
    d.abs_x.maximum = kW * 10;
    d.abs_y.maximum = kH * 10;
    d.abs_pressure.maximum = 100;
    d.is_digitizer = true;
    return d;
  }

  static void ExpectRegion(const Region_1& want, const Region_1& got) {
    EXPECT_EQ(want.left, got.left);
    EXPECT_EQ(want.top, got.top);
    EXPECT_EQ(want.width, got.width);
    EXPECT_EQ(want.height, got.height);
    EXPECT_EQ(want.update_mode, got.update_mode);
  }

  // Panel rectangles (left, top, right, bottom) as the Java rectangles that
  // rotate onto them: code 3 maps Java (l, t, r, b) to (t, H - r, b, H - l).
  static void SetPanelRegions(const std::vector<std::array<int, 4>>& panel) {
    std::vector<int> java;
    for (const auto& r : panel) {
      java.insert(java.end(), {kH - r[3], r[0], kH - r[1], r[2]});
    }
    setActiveRegions(static_cast<int>(panel.size()), java.data());
    rotateActiveRegions();
  }

 protected:
  PenFixture() : composer_(b_.composer), board_(b_.board) {
    saved_w_ = g_screen_width.load();
    saved_h_ = g_screen_height.load();
    g_screen_width = kW;
    g_screen_height = kH;
    InstallDevices({PenDevice()});
    SetPanelRegions({{0, 0, kW, kH}});
    setCursorOffset(0, 0);
    rotateCursorOffset();
    reset_pen_state();
    input_pen_resume();

    pixels_.assign(kW * kH, 0xFFFF);
    draw_.fb_bitmap.setInfo(
        SkImageInfo::Make(kW, kH, kRGB_565_SkColorType, kPremul_SkAlphaType), kW * 2);
    draw_.fb_bitmap.setPixels(pixels_.data());
    draw_.stroke_paint.setStyle(SkPaint::kStroke_Style);
    draw_.stroke_paint.setStrokeCap(SkPaint::kRound_Cap);
    draw_.stroke_paint.setStrokeJoin(SkPaint::kRound_Join);
    draw_.stroke_paint.setStrokeWidth(3);
    draw_.max_stroke_width = -1;
    draw_.update_region.update_mode = 77;
    draw_.looper = new android::Looper(true);
    draw_.handler = new android::StubMessageHandler();
    // The test thread runs the loop, as the looper thread does.
    android::Looper::setForThread(draw_.looper);
    reset_composer_release();
    memset(&touch_, 0, sizeof(touch_));
  }

  ~PenFixture() override {
    android::Looper::setForThread(nullptr);
    set_message_delay_divisor(1);
    input_pen_resume();
    reset_pen_state();
    setActiveRegions(0, nullptr);
    rotateActiveRegions();
    reset_device_slots();
    g_screen_width = saved_w_;
    g_screen_height = saved_h_;
  }

  // Slot 0 stands for the inotify descriptor; the devices follow from 1.
  static void InstallDevices(const std::vector<input_device_t>& devices) {
    reset_device_slots();
    add_device_slot(-1, "/dev/input", input_device_t{});
    for (size_t i = 0; i < devices.size(); ++i) {
      add_device_slot(-1, ("/dev/input/event" + std::to_string(i + 1)).c_str(), devices[i]);
    }
  }

  void Event(uint16_t type, uint16_t code, int32_t value, int slot = 1) {
    input_event ev = {};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    process_input(&ev, &touch_, &draw_, slot);
  }

  // One report at panel position (x, y) with the tip down or up.
  void Report(int x, int y, int down) {
    Event(EV_ABS, ABS_X, x * 10);
    Event(EV_ABS, ABS_Y, (y - 1) * 10);
    Event(EV_KEY, BTN_TOUCH, down);
    Event(EV_SYN, SYN_REPORT, 0);
  }
  void ReportWithPressure(int x, int y, int pressure) {
    Event(EV_ABS, ABS_PRESSURE, pressure);
    Report(x, y, 1);
  }

  bool IsBlack(int x, int y) const { return pixels_[static_cast<size_t>(y) * kW + x] == 0; }
  int BlackPixels() const {
    int n = 0;
    for (uint16_t p : pixels_) n += p == 0;
    return n;
  }

  std::string PowerText() { return b_.PowerText(); }
  // Runs the loop for ms milliseconds (once when 0), carrying out the
  // messages that fall due meanwhile. pollOnce alone may return at once,
  // for a wake left by a post.
  void RunLoopFor(int ms = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      draw_.looper->pollOnce(static_cast<int>(std::max<int64_t>(0, left.count())));
    } while (std::chrono::steady_clock::now() < end);
  }

  BoardOnly b_;
  plovo::board::ComposerModel& composer_;
  plovo::board::Board& board_;
  Draw draw_;
  touch_t touch_;
  std::vector<uint16_t> pixels_;
  int32_t saved_w_ = 0, saved_h_ = 0;
};

}  // namespace quillpad_test
