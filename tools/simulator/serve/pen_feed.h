// The pen of the writing page: pointer samples from the browser, written
// into a digitizer of the board as its reports, one packet per report
// period, so the libraries read a hand at the device's own rate whatever
// rate the browser delivers pointer events at.
//
// The page's samples carry the page's clock. They are played out on the
// server's clock a little behind, so that a sample always has a successor to
// move towards: each report takes the pointer's position at its own time,
// between the samples around it. Pen-down, pen-up and proximity changes each
// take a report of their own.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "latency.h"
#include "plovo/board/evdev.h"
#include "protocol.h"
#include "recording.h"

namespace sim {
namespace serve {

// Reports per second the digitizer sends while the pen is in proximity.
constexpr int kReportHz = 200;
// Samples waiting to be reported, at most (several seconds of a pointer).
constexpr size_t kMaxQueued = 4096;
// Pressure of a pointer that gives none (a mouse button held down).
constexpr double kMousePressure = 0.6;

class PenFeed {
 public:
  PenFeed() = default;
  ~PenFeed() { Stop(); }

  // Starts reporting into dev for a panel of width x height; the recording
  // and the report stamps start empty.
  void Start(plovo::board::InputDevice* dev, uint32_t width, uint32_t height);
  // Takes the pen out of proximity (a last report when it was near) and
  // joins the thread.
  void Stop();
  bool running() const;

  // Queues the samples of one message of the page; false (nothing queued)
  // when the page sends faster than the digitizer reports, or no session
  // runs.
  bool Push(const ClientMessage& m);

  // Everything reported since Start, as a recording of the device (its
  // ranges and name), ready for WriteEvemu.
  PenRecording Recording() const;
  // Touching reports written at or after t_ms (NowMs clock).
  std::vector<ReportStamp> ReportsSince(double t_ms) const;
  // Reports per second over the packets of the last second (0 when fewer
  // than two).
  double ReportRate() const;

 private:
  struct Target {
    PenPhase phase;
    bool rubber;
    double x, y, pressure;
    double t_ms;  // the page's clock
  };
  struct PenState {
    int tool = 0;  // 0 none, BTN_TOOL_PEN or BTN_TOOL_RUBBER
    bool touching = false;
    int32_t x = 0, y = 0, pressure = 0;  // device units
  };
  void Loop();
  // One report period: what the queue says for the server's time now_ms.
  void TickLocked(double now_ms);
  void ApplyLocked(const Target& t, PenState* s, bool key);
  void WriteLocked(const PenState& next, double now_ms);
  int32_t PressureUnits(double p) const;

  plovo::board::InputDevice* dev_ = nullptr;
  uint32_t width_ = 0, height_ = 0;
  int32_t max_pressure_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool running_ = false;
  bool stop_ = false;
  std::deque<Target> queue_;
  bool synced_ = false;
  double offset_ms_ = 0;  // server time minus page time, delay included
  double cur_x_ = 0, cur_y_ = 0, cur_p_ = 0, cur_t_ = 0;  // last played-out pointer position (panel pixels)
  bool have_cur_ = false;
  PenState state_;
  double start_ms_ = 0;
  double last_report_ms_ = 0;  // the slot of the last report
  PenRecording recording_;
  std::vector<ReportStamp> stamps_;
  std::deque<double> packet_times_;
};

}  // namespace serve
}  // namespace sim
