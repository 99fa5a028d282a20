// A pen session's trace: the libraries' own trace sections (routed here by
// the platform's trace entry points), the board's events (each digitizer
// report written, each update request received with the time the panel has
// shown it) and the simulator's view of the calls between them (each report
// read, each update and wait request), on the threads where they happen;
// written as Chrome trace-event JSON, which the Perfetto UI and
// chrome://tracing open. For each pen report a flow follows it from the
// report written, through the section of the thread that read it, to the
// update request that carried its point to the panel.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plovo/board/trace.h"
#include "plovo/trace.h"

namespace sim {

using TraceClock = std::chrono::steady_clock;

struct TraceSection {
  int tid = 0;
  TraceClock::time_point t;
  bool begin = true;
  std::string name;  // empty for an end
};

// A span the simulator saw on a thread (an ioctl, a read).
struct TraceSpan {
  int tid = 0;
  TraceClock::time_point begin, end;
  std::string name;
  std::string args;  // JSON object members, without the braces
};

struct TraceReport {
  int tid = 0;
  TraceClock::time_point t;
  int64_t realtime_us = 0, monotonic_us = 0;  // the clocks a reader's stamp may use
  std::string device;
  int32_t x = 0, y = 0;  // device units
  bool touching = false;
};

struct TraceRead {
  int tid = 0;
  TraceClock::time_point t;
  int64_t stamp_us = 0;  // the SYN_REPORT's time stamp as read
  bool realtime = true;  // which clock the stamp is on
};

struct TraceUpdate {
  int tid = 0;
  TraceClock::time_point t, done;
  std::string device;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

struct TraceLog {
  std::string session;
  TraceClock::time_point start, stop;
  std::map<int, std::string> threads;  // tid -> name
  std::vector<TraceSection> sections;
  std::vector<TraceSpan> spans;
  std::vector<TraceReport> reports;
  std::vector<TraceRead> reads;
  std::vector<TraceUpdate> updates;
};

// Collects while started; every entry point is cheap and does nothing when
// stopped, so it may stay attached.
class TraceRecorder : public plovo::TraceSink, public plovo::board::BoardTraceHook {
 public:
  void Start(const std::string& session);
  TraceLog Stop();
  bool recording() const { return on_.load(std::memory_order_relaxed); }

  // plovo::TraceSink
  void Begin(const char* name) override;
  void End() override;
  // plovo::board::BoardTraceHook
  void OnBoardEvent(const plovo::board::BoardEvent& e) override;

  // Events a reader took (input_event records, n bytes): one read entry per
  // SYN_REPORT among them.
  void OnRead(const void* buf, ssize_t n);
  void AddSpan(const std::string& name, TraceClock::time_point begin, TraceClock::time_point end,
               const std::string& args = "");
  // The last update request the calling thread made while recording.
  bool LastUpdateOfThisThread(TraceUpdate* out) const;
  // When the panel will have shown every update requested so far.
  TraceClock::time_point LastDone() const;

 private:
  int ThreadLocked();
  std::atomic<bool> on_{false};
  mutable std::mutex mu_;
  TraceLog log_;
};

int CurrentTid();

// Where the board's digitizer values fall on the panel, for the flows.
struct TraceGeometry {
  uint32_t panel_width = 0, panel_height = 0;
  int32_t max_x = 0, max_y = 0;  // of the pen digitizer the session reads
};

// One pen report's way through the session: report written -> the section
// of the thread that read it -> the update request that carried its point.
struct TraceChain {
  size_t report = 0;   // index into log.reports
  size_t section = 0;  // index into log.sections (a begin)
  size_t update = 0;   // index into log.updates
};
std::vector<TraceChain> FollowReports(const TraceLog& log, const TraceGeometry& g, int margin = 1);

// Chrome trace-event JSON ("traceEvents", microseconds from the session's
// start). Sections still open at the stop are closed there and say so.
std::string TraceJson(const TraceLog& log, const TraceGeometry& g);

}  // namespace sim
