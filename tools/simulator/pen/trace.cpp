/*
 * Collects a pen session's events under one mutex while recording is on, then turns the collected
 * log into Chrome trace-event JSON. Library sections, board events, reads parsed from input_event
 * buffers and simulator spans each go into their own vector, stamped with the steady clock and the
 * kernel thread id; a thread's name is captured the first time it records. Start clears the log
 * and switches recording on, and Stop switches it off and hands the log over. FollowReports then
 * links each read to the report written just before its stamp, to the outermost section that
 * handled it and to the first later update whose rectangle covers the point; TraceJson emits
 * everything, plus those links as flows.
 */
#include "trace.h"

#include <linux/input.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "handwriting.h"
#include "latency.h"

namespace sim {
namespace {

// Seconds times a million plus nanoseconds over 1000, the same microsecond scale as an input_event
// stamp, so the two can be compared in OnRead.
int64_t ClockUs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}


}  // namespace

// The kernel thread id, used as the "tid" of every entry and of the JSON events.
int CurrentTid() { return static_cast<int>(syscall(SYS_gettid)); }

void TraceRecorder::Start(const std::string& session) {
  std::lock_guard<std::mutex> lock(mu_);
  // The log is reset under the lock before the flag goes on, so no entry from an earlier session
  // is left in it.
  log_ = TraceLog();
  log_.session = session;
  log_.start = TraceClock::now();
  on_.store(true);
}

TraceLog TraceRecorder::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  // The flag goes off under the lock, so an entry point that passed its unlocked check earlier
  // sees it off once it holds the lock and adds nothing; the returned log cannot change
  // afterwards.
  on_.store(false);
  log_.stop = TraceClock::now();
  TraceLog out = std::move(log_);
  log_ = TraceLog();
  return out;
}

// Must be called with mu_ held, because it may add to log_.threads; if the name cannot be read or
// is empty, the thread is named "thread <tid>".
int TraceRecorder::ThreadLocked() {
  const int tid = CurrentTid();
  if (log_.threads.count(tid) == 0) {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) name[0] = '\0';
    log_.threads[tid] = name[0] != '\0' ? name : "thread " + std::to_string(tid);
  }
  return tid;
}

void TraceRecorder::Begin(const char* name) {
  // The unlocked check keeps the stopped case cheap, and the time is taken before locking so
  // waiting for the mutex does not delay it; on_ is checked again under the lock because Stop may
  // have run in between.
  if (!recording()) return;
  const auto t = TraceClock::now();
  std::lock_guard<std::mutex> lock(mu_);
  if (!on_.load()) return;
  log_.sections.push_back({ThreadLocked(), t, true, name});
}

void TraceRecorder::End() {
  if (!recording()) return;
  const auto t = TraceClock::now();
  std::lock_guard<std::mutex> lock(mu_);
  if (!on_.load()) return;
  log_.sections.push_back({ThreadLocked(), t, false, ""});
}

void TraceRecorder::OnBoardEvent(const plovo::board::BoardEvent& e) {
  if (!recording()) return;
  // The clocks first: a reader's stamp of this report is taken after them.
  const int64_t real = ClockUs(CLOCK_REALTIME), mono = ClockUs(CLOCK_MONOTONIC);
  std::lock_guard<std::mutex> lock(mu_);
  if (!on_.load()) return;
  const int tid = ThreadLocked();
  // Only written reports go to reports; every other event kind is kept as an update with its
  // rectangle and done time.
  if (e.kind == plovo::board::BoardEvent::kReportWritten) {
    log_.reports.push_back({tid, e.t, real, mono, e.device, e.x, e.y, e.touching});
  } else {
    log_.updates.push_back({tid, e.t, e.done, e.device, e.left, e.top, e.right, e.bottom});
  }
}

void TraceRecorder::OnRead(const void* buf, ssize_t n) {
  // Anything shorter than one record is ignored, and integer division below drops a trailing
  // partial record.
  if (!recording() || buf == nullptr || n < static_cast<ssize_t>(sizeof(input_event))) return;
  const auto t = TraceClock::now();
  const int64_t real = ClockUs(CLOCK_REALTIME), mono = ClockUs(CLOCK_MONOTONIC);
  std::vector<TraceRead> found;
  const size_t count = static_cast<size_t>(n) / sizeof(input_event);
  for (size_t i = 0; i < count; ++i) {
    input_event ev;
    // Copied out because the byte buffer need not be aligned for input_event.
    memcpy(&ev, static_cast<const uint8_t*>(buf) + i * sizeof(ev), sizeof(ev));
    if (ev.type != EV_SYN || ev.code != SYN_REPORT) continue;
    const int64_t stamp = static_cast<int64_t>(ev.input_event_sec) * 1000000 + ev.input_event_usec;
    // A reader may have asked for the monotonic clock; the stamp is near
    // the one it is on.
    const bool realtime = std::llabs(stamp - real) <= std::llabs(stamp - mono);
    // Every SYN_REPORT from one call gets the same t, and FollowReports relies on that to group
    // the reads of one call; the tid is filled in once the lock is held, so parsing stays outside
    // it. Example: real 900,000,000, mono 4,000,000, stamp 899,999,990 is 10 µs from realtime, so
    // realtime is true.
    found.push_back({0, t, stamp, realtime});
  }
  if (found.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (!on_.load()) return;
  const int tid = ThreadLocked();
  for (TraceRead& r : found) {
    r.tid = tid;
    log_.reads.push_back(r);
  }
}

void TraceRecorder::AddSpan(const std::string& name, TraceClock::time_point begin, TraceClock::time_point end,
                            const std::string& args) {
  if (!recording()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (!on_.load()) return;
  log_.spans.push_back({ThreadLocked(), begin, end, name, args});
}

// Walks from newest to oldest, so the first match is the thread's latest update; when there is
// none, *out is left untouched and false is returned.
bool TraceRecorder::LastUpdateOfThisThread(TraceUpdate* out) const {
  const int tid = CurrentTid();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = log_.updates.rbegin(); it != log_.updates.rend(); ++it) {
    if (it->tid == tid) {
      *out = *it;
      return true;
    }
  }
  return false;
}

// On an empty log this returns the clock's epoch.
TraceClock::time_point TraceRecorder::LastDone() const {
  std::lock_guard<std::mutex> lock(mu_);
  TraceClock::time_point last{};
  for (const TraceUpdate& u : log_.updates) last = std::max(last, u.done);
  return last;
}

std::vector<TraceChain> FollowReports(const TraceLog& log, const TraceGeometry& g, int margin) {
  std::vector<TraceChain> chains;
  // The report each read took: the last one written at or before its stamp
  // (the board takes its clocks before any reader's stamp of the report).
  // Reports are kept in the order written, so both clocks ascend.
  std::vector<int64_t> real, mono;
  // Two ascending arrays of report times, one per clock, so each read can be looked up by binary
  // search on the clock its stamp uses.
  for (const TraceReport& r : log.reports) {
    real.push_back(r.realtime_us);
    mono.push_back(r.monotonic_us);
  }
  std::vector<long> read_report(log.reads.size(), -1);
  for (size_t i = 0; i < log.reads.size(); ++i) {
    const TraceRead& rd = log.reads[i];
    const std::vector<int64_t>& clock = rd.realtime ? real : mono;
    // upper_bound finds the first report written after the stamp, so the one before it is the last
    // at or before. Example: reports at 100, 200 and 300 µs and stamp 250 give after = 2, report
    // 1, 50 µs away; stamp 50 gives after = 0 and no report.
    const size_t after = static_cast<size_t>(std::upper_bound(clock.begin(), clock.end(), rd.stamp_us) - clock.begin());
    // A stamp far from every report is not one of this session's.
    if (after > 0 && rd.stamp_us - clock[after - 1] < 1000000) read_report[i] = static_cast<long>(after - 1);
  }
  // Outermost sections per thread, in order: the ones a report's handling
  // opens on the reading thread.
  std::map<int, std::vector<size_t>> outer;
  {
    // An end with nothing open is skipped, so stray ends from before Start cannot drive a thread's
    // depth negative.
    std::map<int, int> depth;
    for (size_t i = 0; i < log.sections.size(); ++i) {
      const TraceSection& s = log.sections[i];
      int& d = depth[s.tid];
      if (s.begin) {
        if (d == 0) outer[s.tid].push_back(i);
        ++d;
      } else if (d > 0) {
        --d;
      }
    }
  }
  // Update indexes in request order, stable so equal times keep the order recorded.
  std::vector<size_t> by_time(log.updates.size());
  std::iota(by_time.begin(), by_time.end(), 0);
  std::stable_sort(by_time.begin(), by_time.end(),
                   [&](size_t a, size_t b) { return log.updates[a].t < log.updates[b].t; });
  // Reads of one thread take its sections in turn: the n-th report read is
  // handled by the next outermost section that opens after it and before
  // the thread reads again later.
  // When each read's thread next reads again (a later read call).
  std::vector<TraceClock::time_point> next_reads(log.reads.size(), TraceClock::time_point::max());
  {
    // Reads with the same t come from one call and stay pending together. Example: A and B at 10
    // and C at 20 give A and B a next read of 20, and C keeps max() until a later call.
    std::map<int, std::vector<size_t>> pending;  // per thread: reads of the current call and before
    for (size_t i = 0; i < log.reads.size(); ++i) {
      auto& p = pending[log.reads[i].tid];
      std::vector<size_t> still;
      for (size_t k : p) {
        if (log.reads[i].t > log.reads[k].t) next_reads[k] = log.reads[i].t;
        else still.push_back(k);
      }
      still.push_back(i);
      p.swap(still);
    }
  }
  // Each thread's cursor only moves forward, so a section is matched to at most one read.
  std::map<int, size_t> cursor;
  for (size_t i = 0; i < log.reads.size(); ++i) {
    const TraceRead& rd = log.reads[i];
    const auto& secs = outer[rd.tid];
    size_t& c = cursor[rd.tid];
    const TraceClock::time_point next_read = next_reads[i];
    while (c < secs.size() && log.sections[secs[c]].t < rd.t) ++c;
    // If the next section opens only at or after the thread's next read call, this read had none
    // of its own; the cursor stays, leaving that section to the later read.
    if (c >= secs.size() || log.sections[secs[c]].t >= next_read) continue;
    // The section is used up even when the report is unmatched or not touching, so the reads after
    // it stay in step.
    const size_t section = secs[c++];
    if (read_report[i] < 0) continue;
    const TraceReport& r = log.reports[static_cast<size_t>(read_report[i])];
    if (!r.touching) continue;
    const int32_t x = ToPanel(r.x, g.panel_width, g.max_x), y = ToPanel(r.y, g.panel_height, g.max_y);
    const auto from = log.sections[section].t;
    // The first update requested at or after the section opened whose rectangle, widened by margin
    // on every side, holds the point. With margin 1, x = 50 falls in left 51.
    for (size_t u : by_time) {
      const TraceUpdate& up = log.updates[u];
      if (up.t < from) continue;
      if (x >= up.left - margin && x <= up.right + margin && y >= up.top - margin && y <= up.bottom + margin) {
        chains.push_back({static_cast<size_t>(read_report[i]), section, u});
        break;
      }
    }
  }
  return chains;
}

std::string TraceJson(const TraceLog& log, const TraceGeometry& g) {
  struct Out {
    int64_t ns;
    std::string json;
  };
  std::vector<Out> out;
  // Offset from the session's start in nanoseconds; us prints such a count as microseconds with
  // three decimals, 1234567 becoming "1234.567".
  auto ns = [&](TraceClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - log.start).count();
  };
  auto us = [](int64_t n) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%.3f", static_cast<double>(n) / 1000.0);
    return std::string(buf);
  };
  auto event = [&](int64_t at, const std::string& ph, int tid, const std::string& rest) {
    out.push_back({at, "{\"ph\": \"" + ph + "\", \"ts\": " + us(at) + ", \"pid\": 1, \"tid\": " + std::to_string(tid) +
                           (rest.empty() ? "" : ", " + rest) + "}"});
  };
  // Sections as the threads opened and closed them; an end with nothing
  // open (opened before the session) is left out, and what is still open at
  // the stop is closed there.
  std::map<int, int> depth;
  for (const TraceSection& s : log.sections) {
    int& d = depth[s.tid];
    if (s.begin) {
      ++d;
      event(ns(s.t), "B", s.tid, "\"name\": " + JsonString(s.name) + ", \"cat\": \"library\"");
    } else if (d > 0) {
      --d;
      event(ns(s.t), "E", s.tid, "");
    }
  }
  // One closing event at the stop for each section a thread still had open.
  for (const auto& kv : depth) {
    for (int k = 0; k < kv.second; ++k) {
      event(ns(log.stop), "E", kv.first, "\"args\": {\"closed_at_trace_end\": true}");
    }
  }
  // Complete "X" events whose dur is the span's length in microseconds.
  for (const TraceSpan& s : log.spans) {
    event(ns(s.begin), "X", s.tid,
          "\"name\": " + JsonString(s.name) + ", \"cat\": \"device\", \"dur\": " + us(ns(s.end) - ns(s.begin)) +
              ", \"args\": {" + s.args + "}");
  }
  auto panel_x = [&](int32_t v) { return ToPanel(v, g.panel_width, g.max_x); };
  auto panel_y = [&](int32_t v) { return ToPanel(v, g.panel_height, g.max_y); };
  for (size_t i = 0; i < log.reports.size(); ++i) {
    const TraceReport& r = log.reports[i];
    // A microsecond long, so the flow that starts here has a slice to leave.
    event(ns(r.t), "X", r.tid,
          "\"name\": \"report written\", \"cat\": \"board\", \"dur\": 1, \"args\": {\"report\": " +
              std::to_string(i) + ", \"device\": " + JsonString(r.device) + ", \"x\": " + std::to_string(panel_x(r.x)) +
              ", \"y\": " + std::to_string(panel_y(r.y)) + ", \"touching\": " + (r.touching ? "true" : "false") + "}");
  }
  for (const TraceRead& rd : log.reads) {
    // "s": "t" scopes the instant to its thread; the "update done" instant below uses "p" for the
    // whole process.
    event(ns(rd.t), "i", rd.tid, "\"name\": \"report read\", \"cat\": \"board\", \"s\": \"t\", \"args\": {\"stamp_us\": " +
                                     std::to_string(rd.stamp_us) + "}");
  }
  for (size_t i = 0; i < log.updates.size(); ++i) {
    const TraceUpdate& u = log.updates[i];
    const std::string rect = "\"device\": " + JsonString(u.device) + ", \"left\": " + std::to_string(u.left) +
                             ", \"top\": " + std::to_string(u.top) + ", \"right\": " + std::to_string(u.right) +
                             ", \"bottom\": " + std::to_string(u.bottom);
    event(ns(u.t), "X", u.tid,
          "\"name\": \"update request received\", \"cat\": \"board\", \"dur\": 0, \"args\": {\"update\": " +
              std::to_string(i) + ", " + rect + "}");
    // The panel at work on it, from the request to the update done.
    const std::string id = "\"id\": " + std::to_string(i + 1);
    // The async pair shares the id, so panel refreshes that overlap in time stay separate slices.
    event(ns(u.t), "b", u.tid, "\"name\": \"panel refresh\", \"cat\": \"panel\", " + id + ", \"args\": {" + rect + "}");
    event(ns(u.done), "e", u.tid, "\"name\": \"panel refresh\", \"cat\": \"panel\", " + id);
    event(ns(u.done), "i", u.tid, "\"name\": \"update done\", \"cat\": \"panel\", \"s\": \"p\", \"args\": {\"update\": " +
                                      std::to_string(i) + "}");
  }
  const auto chains = FollowReports(log, g);
  for (size_t i = 0; i < chains.size(); ++i) {
    const TraceChain& c = chains[i];
    const TraceReport& r = log.reports[c.report];
    const TraceSection& s = log.sections[c.section];
    const TraceUpdate& u = log.updates[c.update];
    // One flow per report, id report+1: it starts at the report written, steps at the section's
    // begin and ends at the update request, "bp": "e" tying the end to the zero-length slice
    // there.
    const std::string flow = "\"name\": \"pen report\", \"cat\": \"pen\", \"id\": " + std::to_string(c.report + 1);
    event(ns(r.t), "s", r.tid, flow);
    event(ns(s.t), "t", s.tid, flow);
    event(ns(u.t), "f", u.tid, flow + ", \"bp\": \"e\"");
  }
  // The sort is stable, so events at the same nanosecond keep the order they were added in, such
  // as a refresh's end before its "update done" instant.
  std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.ns < b.ns; });
  std::string json = "{\"displayTimeUnit\": \"ms\", \"otherData\": {\"session\": " + JsonString(log.session) +
                     ", \"chains\": " + std::to_string(chains.size()) + "},\n\"traceEvents\": [\n";
  // Metadata events come first and carry no ts: the process name, then one thread_name per
  // recorded thread.
  json += "{\"ph\": \"M\", \"pid\": 1, \"tid\": 0, \"name\": \"process_name\", \"args\": {\"name\": " +
          JsonString(log.session + " pen session") + "}}";
  for (const auto& kv : log.threads) {
    json += ",\n{\"ph\": \"M\", \"pid\": 1, \"tid\": " + std::to_string(kv.first) +
            ", \"name\": \"thread_name\", \"args\": {\"name\": " + JsonString(kv.second) + "}}";
  }
  for (const Out& o : out) json += ",\n" + o.json;
  json += "\n]}\n";
  return json;
}

}  // namespace sim
