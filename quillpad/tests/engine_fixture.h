// A virtual board with the EPD framebuffer and the composer, a log capture,
// and the engine record put back to its load values between tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "plovo/properties.h"
#include "plovo/testing/log_capture.h"

#define LOG_TAG "quillpad_test"
#include "quillpad.h"

namespace quillpad_test {

constexpr char kPowerState[] = "/sys/class/graphics/fb0/power_state";
constexpr char kDrawTag[] = "QOR_DRAW-JNI_DRAW";
constexpr char kMainTag[] = "QOR_DRAW-JNI_INTERFACE";
// How long a test waits for another thread to reach a state before failing.
constexpr auto kPatience = std::chrono::seconds(5);

// A panel small enough to compare whole pages, with a second page and the
// visible one second, so the bitmap's page offset shows.
inline plovo::board::Profile TwoPageProfile() {
  plovo::board::Profile p;
  p.xres = 40;
  p.yres = 30;
  p.xres_virtual = 48;
  p.yres_virtual = 64;
  p.line_length = 48 * 2;
  p.yoffset = 32;
  return p;
}

// Polls cond until it holds or kPatience ran out.
inline bool WaitFor(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The engine record as at load.
inline void ResetEngineRecord() {
  Draw& d = engine_record();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.update_region = Region_1{0, 0, 0, 0, 0};
  d.points.clear();
  d.is_down = false;
  d.input_offset_x = 0;
  d.input_offset_y = 0;
  d.input_rotation = 1;
  d.stroke_paint = SkPaint();
  d.stroke_paint_copy = SkPaint();
  d.aux_paint = SkPaint();
  d.max_stroke_width = 0;
  d.pen_type = 0;
  d.sub_bitmap_rect = SkIRect::MakeLTRB(0, 0, 0, 0);
}

class BoardTest : public ::testing::Test {
 protected:
  explicit BoardTest(const plovo::board::Profile& p = TwoPageProfile()) : board_(p) {}

  void SetUp() override {
    plovo::ClearProperty("ro.product.hardwareType");
    plovo::ClearProperty("ro.sf.hwrotation");
    ResetEngineRecord();
  }

  void AddFramebuffer() { fb_ = &board_.Add<plovo::board::FramebufferModel>(); }
  void AddComposer() { composer_ = &board_.Add<plovo::board::ComposerModel>(); }
  // What the whole engine runs against: framebuffer, composer, the standard
  // input devices and the power attribute. Answers the pen digitizer.
  plovo::board::InputDevice* AddEngineDevices() {
    AddFramebuffer();
    AddComposer();
    plovo::board::InputDevice* pen = &plovo::board::AddStandardInput(board_).pen;
    MakePowerAttribute();
    return pen;
  }
  void MakePowerAttribute(const std::string& content = "") {
    ASSERT_TRUE(board_.WriteFile(kPowerState, content));
  }
  std::string PowerText() {
    std::string s;
    board_.ReadFile(kPowerState, &s);
    return s;
  }
  // A word of the visible page.
  uint16_t Visible(int x, int y) {
    return fb_->visible()[static_cast<size_t>(y) * board_.profile().line_length / 2 + x];
  }
  void FillFrame(uint16_t v) {
    for (size_t i = 0; i < fb_->frame_bytes() / 2; ++i) fb_->frame()[i] = v;
  }

  plovo::testing::LogCapture log_;
  plovo::board::Board board_;
  plovo::board::FramebufferModel* fb_ = nullptr;
  plovo::board::ComposerModel* composer_ = nullptr;
};

}  // namespace quillpad_test
