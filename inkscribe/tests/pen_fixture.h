// What the pen-path tests share: a handwriting client on the virtual board
// (writing rectangle, canvases handed over in the required order, a callback
// that records what it hears) and a digitizer the tests write to in panel
// pixels, as the library reads them.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fixture.h"
#include "gui/Surface.h"
#include "inkscribe/HandWriteHandler.h"
#include "plovo/board/evdev.h"

namespace inkscribe_test {

// One call the client's callback received.
struct Heard {
  int code;
  input_point_t point;  // code 0
  int mode;             // code 1
};

class PenClient {
 public:
  // A started handler for rect (client coordinates) on rig's board.
  PenClient(Rig& rig, android::Rect rect, std::function<void()> configure = nullptr);
  ~PenClient();

  android::HandWriteHandler& handler() { return *handler_; }
  std::vector<Heard> heard() const;
  std::vector<input_point_t> points() const;  // code-0 calls only
  // Waits until the client heard at least n points (code 0); false on timeout.
  bool WaitPoints(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
  // Waits until pred holds (polled); false on timeout.
  static bool WaitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Each code-0 call sleeps this long first (a slow client).
  void SetCallbackDelay(std::chrono::microseconds d) { delay_us_ = d.count(); }
  // Off: the callback only counts what it hears (a long run stays flat).
  void SetKeepHeard(bool keep) { keep_heard_ = keep; }
  size_t heard_count() const { return heard_count_; }

  Layer& argb() { return *argb_; }
  Layer& gray8() { return *gray8_; }

 private:
  static void Callback(int code, void* cookie, void* data);

  android::Surface surface_;
  std::unique_ptr<Layer> argb_, gray8_, bg_;
  std::unique_ptr<android::HandWriteHandler> handler_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Heard> heard_;
  std::atomic<int64_t> delay_us_{0};
  std::atomic<bool> keep_heard_{true};
  std::atomic<size_t> heard_count_{0};
};

// The digitizer as the library reads it: raw ABS_X / ABS_Y are panel
// columns and rows, pressure in 0..4095.
class Pen {
 public:
  explicit Pen(plovo::board::InputDevice& dev) : dev_(dev) {}
  void Down(int x, int y, int p = 2048, bool rubber = false);
  void Move(int x, int y, int p = 2048);
  void Up(bool rubber = false);
  // Down at the first point, moves, up.
  void Stroke(const std::vector<std::array<int, 2>>& pts, int p = 2048, bool rubber = false);
  plovo::board::InputDevice& device() { return dev_; }

 private:
  plovo::board::InputDevice& dev_;
};

// A pen digitizer spec on node.
plovo::board::InputDeviceSpec PenSpec(const plovo::board::Profile& profile, const std::string& node);

}  // namespace inkscribe_test
