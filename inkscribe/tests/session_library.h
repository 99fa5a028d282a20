// libinkscribe as the random pen sessions and the soak drive it: a
// handwriting client on a board with a touch panel, the pen digitizer and a
// second digitizer that comes and goes.
#pragma once

#include <linux/input.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "inkscribe/inkscribe.h"
#include "internal.h"
#include "pen_fixture.h"
#include "plovo/board/evdev.h"
#include "plovo/properties.h"
#include "session_runner.h"

namespace inkscribe_test {


using plovo::board::InputDevice;
using plovo::board::InputDeviceSpec;

inline constexpr int kPanelW = 240;
inline constexpr int kPanelH = 180;
// The writing area on the panel, whatever the screen's rotation; the pen
// reaches all of the panel.
inline const android::Rect kArea(40, 30, 200, 150);
inline constexpr int kDefaultWidth = 6;
inline constexpr int kDefaultRubber = 40;
// Colours a setter picks from, drawn solid (grey level 1). The dithered
// levels draw a thin stroke as dots farther apart than the checks' radius:
// a person sees a dotted line there, which is the pattern, not lost ink.
inline constexpr uint32_t kColours[] = {0xFF000000u, 0xFF202020u, 0xFF404040u};

class InkscribeSessions : public sim::PenLibrary {
 public:
  InkscribeSessions()
      : rig_(kPanelW, kPanelH),
        touch_(rig_.board.Add<InputDevice>(InputDeviceSpec::TouchPanel(rig_.board.profile()))),
        pen_(rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event1"))),
        second_(rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event3"), false)) {
    // Each script begins as a new process would: settings at their load
    // values (they are module-wide and outlive a handler).
    inkscribe::ReaderResetPenState();
    inkscribe::ResetStrokeState();
    draw_set_pen_type(0);
    draw_set_stroke_width(kDefaultWidth);
    draw_set_max_strokewidth(kDefaultWidth);
    draw_set_rubber_width(kDefaultRubber);
  }
  ~InkscribeSessions() override { client_.reset(); }

  plovo::board::Board& board() override { return rig_.board; }
  InputDevice& device(const std::string& node) override { return node == "event3" ? second_ : pen_; }

  bool Start(std::string* error) override {
    const uint64_t opens = rig_.board.journal().Opens("event1");
    // The platform turns the display's output with the screen; the client
    // names its rectangle in the turned screen's coordinates.
    plovo::SetProperty("persist.sys.orientation", std::to_string(rotation_).c_str());
    if (rig_.disp.SetOutputRotation(rotation_) != 0) {
      *error = "the display cannot turn to " + std::to_string(rotation_);
      return false;
    }
    client_ = std::make_unique<PenClient>(rig_, ClientRect());
    if (client_->handler().layout == nullptr || !(*client_->handler().layout == kArea)) {
      *error = "the writing area is not where the client asked for it";
      client_.reset();
      return false;
    }
    if (!client_->handler().started || client_->gray8().bitmap.getPixels() == nullptr) {
      *error = "the handler did not start";
      client_.reset();
      return false;
    }
    client_->SetCallbackDelay(std::chrono::microseconds(callback_us_));
    client_->SetKeepHeard(keep_heard_);
    if (pen_.plugged() && !PenClient::WaitFor([&] {
          return rig_.board.journal().Opens("event1") > opens;
        })) {
      *error = "the reader did not open the digitizer";
      return false;
    }
    // The pen colour is taken only once the handler runs.
    client_->handler().setPaintColor(static_cast<int>(colour_));
    return true;
  }
  void Stop() override { client_->handler().stop(); }
  uint64_t Handled() override { return client_ ? client_->heard_count() : 0; }
  void AfterStop() override { client_.reset(); }
  void Pause(bool on) override { client_->handler().suspendHandWrite(on); }

  void Set(const sim::SessionStep& st) override {
    const int v = static_cast<int>(st.args.empty() ? 0 : st.args[0]);
    android::HandWriteHandler* h = client_ ? &client_->handler() : nullptr;
    switch (st.kind) {
      case sim::SessionStep::kStrokeWidth:
        if (h) h->set_stroke_width(v); else draw_set_stroke_width(v);
        break;
      case sim::SessionStep::kMaxWidth:
        if (v < 0) break;  // the library has no "off": the pen type says it
        if (h) h->setMaxStrokeWidthWhenUsingPressure(v); else draw_set_max_strokewidth(v);
        break;
      case sim::SessionStep::kPenType:
        if (h) h->setPenType(v); else draw_set_pen_type(v);
        break;
      case sim::SessionStep::kColour:
        colour_ = kColours[v % 3];
        if (h) h->setPaintColor(static_cast<int>(colour_));
        break;
      case sim::SessionStep::kRubberWidth:
        if (h) h->set_rubber_width(v); else draw_set_rubber_width(v);
        break;
      case sim::SessionStep::kSlowClient:
        callback_us_ = v;
        if (client_) client_->SetCallbackDelay(std::chrono::microseconds(v));
        break;
      case sim::SessionStep::kRotation:
        rotation_ = v;  // from the next start on
        break;
      default:
        break;
    }
  }

  // The reader takes ABS_X and ABS_Y as panel columns and rows.
  void PanelPosition(int32_t raw_x, int32_t raw_y, int* x, int* y) const override {
    *x = raw_x;
    *y = raw_y;
  }
  // The limits themselves are inside.
  bool Inside(int x, int y) const override {
    return x >= kArea.left && x <= kArea.right && y >= kArea.top && y <= kArea.bottom;
  }
  // But only the panel pixels that show the layer can show ink: the panel
  // shows the area's pixels right and bottom exclusive, and the layer,
  // turned with the screen, leaves the area's first column (at 90 and 180)
  // or first row (at 180 and 270) one past its edge. A pen on such a line
  // leaves ink only as wide as its width reaches back in, so it is owed
  // none there (seed 1307 at rotation 0).
  bool InkOwed(int x, int y) const override {
    int u, v;
    return View(x, y, &u, &v);
  }
  // The gray8 layer in its (view) frame, turned onto the panel as the
  // display engine shows it.
  std::vector<int> Layer() override {
    std::vector<int> out(static_cast<size_t>(kPanelW) * kPanelH, -1);
    if (!client_ || client_->gray8().bitmap.getPixels() == nullptr) return out;
    inkscribe::ReadLayersForTesting([&] {
      for (int y = kArea.top; y < kArea.bottom; ++y) {
        for (int x = kArea.left; x < kArea.right; ++x) {
          int u, v;
          if (View(x, y, &u, &v)) out[static_cast<size_t>(y) * kPanelW + x] = client_->gray8().Gray(u, v);
        }
      }
    });
    return out;
  }
  bool ComposerHeld() override { return rig_.composer.held(); }
  // Released at the pen-up itself.
  std::chrono::milliseconds ComposerRelease() const override { return std::chrono::milliseconds(0); }
  size_t IonHandles() override { return rig_.ion.Stats().handles; }
  void ForgetRecords() override {
    rig_.board.journal().Clear();
    rig_.composer.ClearCalls();
    rig_.disp.ClearUpdates();
    rig_.log.Clear();
  }
  void KeepLog(bool keep) override { rig_.log.Keep(keep); }
  // The soak's client only counts what it hears.
  void KeepHeard(bool keep) {
    keep_heard_ = keep;
    if (client_) client_->SetKeepHeard(keep);
  }
  void Quiesce() override {
    touch_.open_clients();
    pen_.open_clients();
    second_.open_clients();
  }
  size_t DropsSeen() override { return rig_.log.Count("HandWriteHandler-NATIVE", "events dropped"); }
  int DefaultStrokeWidth() const override { return kDefaultWidth; }
  int DefaultRubberWidth() const override { return kDefaultRubber; }
  bool RubberErases() const override { return true; }

 private:
  // The client's rectangle at the rotation, so that the handler lays the
  // writing area on kArea of the panel.
  android::Rect ClientRect() const {
    const android::Rect& a = kArea;
    switch (rotation_) {
      case 90: return android::Rect(a.top, kPanelW - a.right, a.bottom, kPanelW - a.left);
      case 180: return android::Rect(kPanelW - a.right, kPanelH - a.bottom, kPanelW - a.left, kPanelH - a.top);
      case 270: return android::Rect(kPanelH - a.bottom, a.left, kPanelH - a.top, a.right);
      default: return a;
    }
  }
  // The layer pixel a panel pixel of the area shows at the rotation; false
  // where it shows none (outside the area, or one past the layer's edge).
  bool View(int x, int y, int* u, int* v) const {
    const android::Rect& a = kArea;
    if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return false;
    switch (rotation_) {
      case 90: *u = y - a.top; *v = a.right - x; break;
      case 180: *u = a.right - x; *v = a.bottom - y; break;
      case 270: *u = a.bottom - y; *v = x - a.left; break;
      default: *u = x - a.left; *v = y - a.top; break;
    }
    const bool turned = rotation_ == 90 || rotation_ == 270;
    const int w = turned ? a.height() : a.width(), h = turned ? a.width() : a.height();
    return *u >= 0 && *u < w && *v >= 0 && *v < h;
  }

  Rig rig_;
  InputDevice& touch_;
  InputDevice& pen_;
  InputDevice& second_;
  std::unique_ptr<PenClient> client_;
  uint32_t colour_ = kColours[0];
  int64_t callback_us_ = 0;
  bool keep_heard_ = true;
  int rotation_ = 0;
};

inline sim::SessionConfig SessionConfig() {
  sim::SessionConfig c;
  c.library = "inkscribe";
  c.panel_width = kPanelW;
  c.panel_height = kPanelH;
  c.area_left = kArea.left;
  c.area_top = kArea.top;
  c.area_right = kArea.right;
  c.area_bottom = kArea.bottom;
  c.to_device_x = [](int x) { return x; };
  c.to_device_y = [](int y) { return y; };
  c.slow_client = true;
  c.rotation = true;
  return c;
}

inline sim::PenRecording SessionDevice() {
  sim::PenRecording r;
  r.device_name = "Pen digitizer";
  r.x = {0, kPanelW};
  r.y = {0, kPanelH};
  r.pressure = {0, 4095};
  return r;
}

}  // namespace inkscribe_test
