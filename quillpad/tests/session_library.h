// libquillpad as the random pen sessions and the soak drive it: the engine
// through its JNI entry points on a board with the EPD framebuffer in
// automatic update mode, the composer, the panel power attribute, the
// standard input devices and a second digitizer that comes and goes.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "input_pen.h"
#include "plovo/board/evdev.h"
#include "plovo/board/panel_power.h"
#include "plovo/devio.h"
#include "session_runner.h"

extern "C" {
jint Java_qor_draw_nDrawHelper_NDrawSkia2FBInit(JNIEnv*, jobject);
jint Java_qor_draw_nDrawHelper_NDrawSkia2FBUnInit(JNIEnv*, jobject);
jint Java_qor_draw_nDrawHelper_NDrawSwitch(JNIEnv*, jobject, jint);
jint Java_qor_draw_nDrawHelper_NDrawSetStrokeWidth(JNIEnv*, jobject, jint);
jint Java_qor_draw_nDrawHelper_NDrawSetPaintColor(JNIEnv*, jobject, jint);
jint Java_qor_draw_nDrawHelper_NDrawSetMaxStrokeWidthWhenUsingPressure(JNIEnv*, jobject, jint);
void Java_qor_draw_nDrawHelper_NDrawSetPenType(JNIEnv*, jobject, jint);
}

namespace quillpad_test {


using plovo::board::InputDevice;
using plovo::board::InputDeviceSpec;

inline constexpr int kPanelW = 240;
inline constexpr int kPanelH = 180;
// The drawing region at the start of every session (panel, right and
// bottom exclusive); setters replace it.
inline constexpr std::array<int, 4> kArea = {40, 30, 200, 150};
inline constexpr int kDefaultWidth = 3;
// Looper delays divided by this: the composer is released 300 ms after the
// last drawn point, the panel powered off 500 ms after the pen left.
inline constexpr int kDelayDivisor = 10;
inline constexpr uint32_t kColours[] = {0xFF000000u, 0xFF202020u, 0xFF404040u};

class QuillpadSessions : public sim::PenLibrary {
 public:
  QuillpadSessions()
      : board_(plovo::board::Profile::Small(kPanelW, kPanelH)),
        fb_(board_.Add<plovo::board::FramebufferModel>()),
        composer_(board_.Add<plovo::board::ComposerModel>()),
        input_(plovo::board::AddStandardInput(board_)),
        second_(board_.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board_.profile(), "event3"), false)),
        power_(board_.Add<plovo::board::PanelPower>(false)) {
    plovo::ClearProperty("ro.product.hardwareType");
    plovo::ClearProperty("ro.sf.hwrotation");
    ResetEngineRecord();
    g_hw_rotation = -1;
    set_message_delay_divisor(kDelayDivisor);
    region_ = kArea;
    Java_qor_draw_nDrawHelper_NDrawSetStrokeWidth(nullptr, nullptr, kDefaultWidth);
    // The panel follows what is written to the page by itself, as the
    // driver does in automatic update mode while the composer is held.
    const int fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR | O_CLOEXEC);
    uint32_t on = 1;
    if (fd >= 0) {
      plovo::DevIoctl(fd, epd::MXCFB_SET_AUTO_UPDATE_MODE, &on);
      close(fd);
    }
    // The engine keeps its last loop (an eventfd and an epoll set) from a
    // stop until the next start replaces it: a process that has written
    // once holds it, and each session is measured against that.
    Java_qor_draw_nDrawHelper_NDrawSkia2FBInit(nullptr, nullptr);
    Java_qor_draw_nDrawHelper_NDrawSkia2FBUnInit(nullptr, nullptr);
  }
  ~QuillpadSessions() override {
    if (running_) Java_qor_draw_nDrawHelper_NDrawSkia2FBUnInit(nullptr, nullptr);
    set_message_delay_divisor(1);
    setActiveRegions(0, nullptr);
    rotateActiveRegions();
  }

  plovo::board::Board& board() override { return board_; }
  InputDevice& device(const std::string& node) override { return node == "event3" ? second_ : input_.pen; }

  bool Start(std::string* error) override {
    const uint64_t opens = board_.journal().Opens("event1");
    if (Java_qor_draw_nDrawHelper_NDrawSkia2FBInit(nullptr, nullptr) != 0) {
      *error = "NDrawSkia2FBInit did not start the engine";
      return false;
    }
    running_ = true;
    // The start erases the page black; the application's white page is
    // drawn over it again before the pen comes.
    const auto& p = board_.profile();
    for (uint32_t y = 0; y < p.yres; ++y) {
      uint16_t* row = fb_.visible() + static_cast<size_t>(y) * (p.line_length / 2);
      std::fill(row, row + p.xres, 0xFFFF);
    }
    Java_qor_draw_nDrawHelper_NDrawSetPaintColor(nullptr, nullptr, static_cast<jint>(colour_));
    ApplyRegion();
    // The input thread finds the digitizers when it starts: the pen is owed
    // to it from the moment it has them open.
    if (input_.pen.plugged() && !WaitFor([&] { return board_.journal().Opens("event1") > opens; })) {
      *error = "the input thread did not open the digitizer";
      return false;
    }
    return true;
  }
  void Stop() override {
    Java_qor_draw_nDrawHelper_NDrawSkia2FBUnInit(nullptr, nullptr);
    running_ = false;
  }
  void Pause(bool on) override { Java_qor_draw_nDrawHelper_NDrawSwitch(nullptr, nullptr, on ? 0 : 1); }

  void Set(const sim::SessionStep& st) override {
    const int v = static_cast<int>(st.args.empty() ? 0 : st.args[0]);
    switch (st.kind) {
      case sim::SessionStep::kStrokeWidth: Java_qor_draw_nDrawHelper_NDrawSetStrokeWidth(nullptr, nullptr, v); break;
      case sim::SessionStep::kMaxWidth:
        Java_qor_draw_nDrawHelper_NDrawSetMaxStrokeWidthWhenUsingPressure(nullptr, nullptr, v);
        break;
      case sim::SessionStep::kPenType: Java_qor_draw_nDrawHelper_NDrawSetPenType(nullptr, nullptr, v); break;
      case sim::SessionStep::kColour:
        colour_ = kColours[v % 3];
        Java_qor_draw_nDrawHelper_NDrawSetPaintColor(nullptr, nullptr, static_cast<jint>(colour_));
        break;
      case sim::SessionStep::kRegion:
        if (st.args.size() == 4) {
          region_ = {static_cast<int>(st.args[0]), static_cast<int>(st.args[1]), static_cast<int>(st.args[2]),
                     static_cast<int>(st.args[3])};
          ApplyRegion();
        }
        break;
      case sim::SessionStep::kRotation:
        // The window's rotation as the framework passes it; the library
        // turns its regions a quarter turn whatever it is, so the pen
        // draws where it did.
        setRotation(v / 90);
        break;
      default: break;  // no rubber width, no client callback
    }
  }

  // As the reader scales: value * size / maximum, the row one lower.
  void PanelPosition(int32_t raw_x, int32_t raw_y, int* x, int* y) const override {
    const auto& p = board_.profile();
    *x = static_cast<int>(static_cast<int64_t>(raw_x) * p.xres / p.pen_max_x);
    *y = static_cast<int>(static_cast<int64_t>(raw_y) * p.yres / p.pen_max_y) + 1;
  }
  bool Inside(int x, int y) const override {
    return x >= region_[0] && x < region_[2] && y >= region_[1] && y < region_[3];
  }
  // The visible page, as the panel would show it.
  std::vector<int> Layer() override {
    const auto& p = board_.profile();
    std::vector<int> out(static_cast<size_t>(p.xres) * p.yres);
    for (uint32_t y = 0; y < p.yres; ++y) {
      const uint16_t* row = fb_.visible() + static_cast<size_t>(y) * (p.line_length / 2);
      for (uint32_t x = 0; x < p.xres; ++x) out[y * p.xres + x] = plovo::board::FramebufferModel::Grey(row[x]);
    }
    return out;
  }
  std::vector<bool> RowsLeftOut() override { return fb_.RowsLeftOut(); }
  bool ComposerHeld() override { return composer_.held(); }
  std::chrono::milliseconds ComposerRelease() const override {
    return std::chrono::milliseconds(kUnlockComposerDelayNs / 1000000 / kDelayDivisor);
  }
  int PanelPower() override { return power_.on() ? 1 : 0; }
  std::chrono::milliseconds PowerOffDelay() const override {
    return std::chrono::milliseconds(kEpdPowerOffDelayNs / 1000000 / kDelayDivisor);
  }
  void ForgetRecords() override {
    board_.journal().Clear();
    composer_.ClearCalls();
    power_.ClearWrites();
    log_.Clear();
  }
  void KeepLog(bool keep) override { log_.Keep(keep); }
  void Quiesce() override {
    input_.touch.open_clients();
    input_.pen.open_clients();
    input_.keys.open_clients();
    second_.open_clients();
    power_.on();
  }
  size_t DropsSeen() override { return log_.Count("QOR_DRAW-JNI_INPUT", "SYN_DROPPED"); }
  int DefaultStrokeWidth() const override { return kDefaultWidth; }
  int DefaultRubberWidth() const override { return 0; }
  bool RubberErases() const override { return false; }

 private:
  // The framework names regions a quarter turn from the panel: panel
  // (l, t, r, b) is Java (H - b, l, H - t, r).
  void ApplyRegion() {
    int java[4] = {kPanelH - region_[3], region_[0], kPanelH - region_[1], region_[2]};
    setActiveRegions(1, java);
    rotateActiveRegions();
  }

  plovo::testing::LogCapture log_;
  plovo::board::Board board_;
  plovo::board::FramebufferModel& fb_;
  plovo::board::ComposerModel& composer_;
  plovo::board::StandardInput input_;
  InputDevice& second_;
  plovo::board::PanelPower& power_;
  std::array<int, 4> region_;
  uint32_t colour_ = kColours[0];
  bool running_ = false;
};

inline sim::SessionConfig SessionConfig() {
  const plovo::board::Profile p = plovo::board::Profile::Small(kPanelW, kPanelH);
  sim::SessionConfig c;
  c.library = "quillpad";
  c.panel_width = kPanelW;
  c.panel_height = kPanelH;
  c.area_left = kArea[0];
  c.area_top = kArea[1];
  c.area_right = kArea[2];
  c.area_bottom = kArea[3];
  // Rounded up so that the reader's truncating scale lands on the position;
  // the reader adds one row.
  c.to_device_x = [p](int x) { return static_cast<int32_t>((static_cast<int64_t>(x) * p.pen_max_x + p.xres - 1) / p.xres); };
  c.to_device_y = [p](int y) {
    return static_cast<int32_t>((static_cast<int64_t>(y - 1) * p.pen_max_y + p.yres - 1) / p.yres);
  };
  c.max_pressure = p.pen_max_pressure;
  c.rubber_erases = false;
  c.regions = true;
  c.rotation = true;
  return c;
}

inline sim::PenRecording SessionDevice() {
  const plovo::board::Profile p;
  sim::PenRecording r;
  r.device_name = "Pen digitizer";
  r.x = {0, p.pen_max_x};
  r.y = {0, p.pen_max_y};
  r.pressure = {0, p.pen_max_pressure};
  return r;
}

}  // namespace quillpad_test
