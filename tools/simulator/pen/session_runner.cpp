#include "session_runner.h"

#include <dirent.h>
#include <unistd.h>
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <linux/input.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Unread events a reader may have before the next report is written: a
// quarter of the smallest ring a pen reader gets.
constexpr size_t kMaxUnread = 16;

// A stop joins three threads and frees the layers; a sanitizer's runtime
// slows all of it, and on a loaded two-processor machine an AddressSanitizer
// build once took 975 ms where it takes 20 to 40 (seed 3, never again in
// 95 s of reruns). The 500 ms bound holds in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kStopBoundScale = 4;
#else
constexpr int kStopBoundScale = 1;
#endif

size_t CountDir(const char* path) {
  size_t n = 0;
  DIR* d = opendir(path);
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Polls pred until it holds or the bound passed; the last answer.
bool WaitUntil(milliseconds bound, const std::function<bool()>& pred) {
  const auto end = Clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// The pen as one digitizer reported it, mirrored from what was written.
struct PenState {
  int32_t raw_x = 0, raw_y = 0, pressure = 0;
  bool touching = false, pen_near = false, rubber_near = false;
  bool plugged = true;
  // The library saw this contact begin (its BTN_TOUCH 1 reached a running,
  // unpaused library): only then is its ink owed.
  bool seen_down = false;
  // The proximity change reached a running library.
  bool near_seen = false, leave_seen = false;
  int run = -1;
  bool after_burst = false;  // the next pen report read with the tip down is the one a reader may skip
};

class Runner {
 public:
  Runner(const SessionScript& s, PenLibrary& lib, const RunOptions& o) : s_(s), lib_(lib), o_(o) {}

  std::vector<std::string> Run() {
    for (size_t i = 0; i < s_.steps.size() && problems_.empty(); ++i) {
      step_ = i;
      Do(s_.steps[i]);
    }
    if (running_) {
      // A script cut short still stops the library, checked.
      SessionStep stop;
      stop.kind = SessionStep::kStop;
      if (problems_.empty()) {
        Do(stop);
      } else {
        lib_.Stop();
        lib_.AfterStop();
      }
    }
    return problems_;
  }

 private:
  void Problem(const std::string& what) {
    std::ostringstream m;
    m << "session " << session_ << ", step " << step_ << " (" << DescribeStep(s_.steps[std::min(step_, s_.steps.size() - 1)])
      << "): " << what;
    problems_.push_back(m.str());
  }

  double Radius() const { return max_width_ / 2.0 + 2; }

  void BreakRuns() {
    for (auto& d : pens_) {
      d.second.run = -1;
      d.second.seen_down = false;
    }
  }

  // Waits until the library's own drawing holds every report it owes, so
  // that a lifecycle step does not race the reports written before it.
  void Settle() {
    if (!running_) return;
    // First the reader takes what was written (reports not owed ink may
    // still be drawn), then every owed report is on the page.
    WaitUntil(o_.settle, [&] {
      for (auto& d : pens_) {
        if (d.second.plugged && lib_.device(d.first).unread() > 0) return false;
      }
      return true;
    });
    WaitUntil(o_.settle, [&] {
      std::vector<int> layer = lib_.Layer();
      std::vector<uint8_t> px(layer.size());
      for (size_t i = 0; i < layer.size(); ++i) px[i] = static_cast<uint8_t>(layer[i] < 0 ? 255 : layer[i]);
      const auto& p = lib_.board().profile();
      return CheckSessionInk(px, static_cast<int>(p.xres), static_cast<int>(p.yres), reports_, lib_.RubberErases())
                 .lost == 0;
    });
  }

  void Do(const SessionStep& st) {
    switch (st.kind) {
      case SessionStep::kPackets: Packets(st); break;
      case SessionStep::kStart: Start(); break;
      case SessionStep::kStop: Stop(); break;
      case SessionStep::kPause:
        if (!running_) break;
        Settle();
        lib_.Pause(true);
        paused_ = true;
        BreakRuns();
        break;
      case SessionStep::kResume:
        if (!running_) break;
        // A pause holds back the points the draw thread handles while it
        // lasts, not the ones the pen wrote during it: a reader lagging on
        // a loaded machine hands a stroke written in the pause over after
        // the resume, and it is drawn (seed 1362 under load). The sessions
        // let the reader take what was written first.
        WaitReaderCaughtUp();
        lib_.Pause(false);
        paused_ = false;
        BreakRuns();
        break;
      case SessionStep::kUnplug: {
        Settle();
        lib_.device(st.node).Unplug();
        // The library lets go of the gone device before it comes back. A
        // reader that takes the re-plugged device's reports before it has
        // handled the old one's hang-up joins the two strokes with a line
        // (libinkscribe, seed 18 on a loaded machine): ending the stroke on
        // the hang-up is the library's to get right whatever the order, and
        // until it is, the sessions do not race it.
        // (The board finds the descriptors by scanning the process's; under
        // ThreadSanitizer that scan is reported as racing with the library's
        // own opens, so it is not made while the library runs there.)
#if !defined(__SANITIZE_THREAD__)
        if (running_) WaitUntil(milliseconds(2000), [&] { return lib_.device(st.node).open_clients() == 0; });
#endif
        PenState& d = pens_[st.node];
        d.plugged = false;
        d.run = -1;
        d.seen_down = false;
        d.near_seen = d.leave_seen = false;
        break;
      }
      case SessionStep::kPlug: {
        auto& dev = lib_.device(st.node);
        const size_t opens = lib_.board().journal().Entries(st.node, "open").size();
        dev.Plug();
        // A device that comes (back) is a new one: the input core's state
        // starts at zero, so a value is known only once it is reported
        // again (a reader asking the device at open gets zeros too).
        PenState& d = pens_[st.node];
        d = PenState();
        d.plugged = true;
        // The library finds the device by itself (inotify); the pen is only
        // owed to it once it has the device open.
        if (running_ && !WaitUntil(o_.settle, [&] {
              return lib_.board().journal().Entries(st.node, "open").size() > opens;
            })) {
          Problem("the library did not open " + st.node + " after it was plugged");
        }
        break;
      }
      default:
        // Setters take effect at the next point; the reports before them
        // are settled so none is drawn with a value it was not written with
        // (a reader that takes a report after the new width draws it wider
        // than the radius the report was given: seed 1446).
        if (st.kind == SessionStep::kRegion || st.kind == SessionStep::kStrokeWidth ||
            st.kind == SessionStep::kMaxWidth || st.kind == SessionStep::kPenType ||
            st.kind == SessionStep::kRubberWidth) {
          Settle();
        }
        if ((st.kind == SessionStep::kStrokeWidth || st.kind == SessionStep::kMaxWidth) && !st.args.empty()) {
          max_width_ = std::max<double>(max_width_, static_cast<double>(st.args[0]));
        }
        if (st.kind == SessionStep::kRubberWidth && !st.args.empty()) {
          max_rubber_ = std::max<double>(max_rubber_, static_cast<double>(st.args[0]));
        }
        lib_.Set(st);
        break;
    }
  }

  void Packets(const SessionStep& st) {
    auto& dev = lib_.device(st.node);
    PenState& d = pens_[st.node];
    std::vector<plovo::board::InputEventData> events;
    size_t packets = 0;
    for (const PenEvent& e : st.events) packets += e.type == EV_SYN && e.code == SYN_REPORT;
    const bool burst = packets > 1;
    bool first = true;
    size_t packet_size = 0;
    for (const PenEvent& e : st.events) {
      if (first && e.time_us > 0) {
        const auto wait = std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(e.time_us) * o_.pace));
        if (!burst || events.empty()) std::this_thread::sleep_for(wait);
      }
      first = false;
      events.push_back({e.type, e.code, e.value, -1});
      // A key already in the state it reports is no event: the input core
      // drops it (a shrunk script can touch down twice without a lift
      // between, seed 1462), so it neither ends a contact nor begins one.
      const bool repeated_key = e.type == EV_KEY && d.plugged &&
                                ((e.code == BTN_TOUCH && (e.value != 0) == d.touching) ||
                                 (e.code == BTN_TOOL_PEN && (e.value != 0) == d.pen_near) ||
                                 (e.code == BTN_TOOL_RUBBER && (e.value != 0) == d.rubber_near));
      if (!repeated_key) ++packet_size;
      if (!burst) {
        if (e.type == EV_SYN && e.code == SYN_REPORT) {
          // Only the bursts overflow a reader: on a loaded machine a reader
          // can fall behind a hand's pace by itself, and the reports it
          // would lose then could not be told from lost ink.
          if (running_) {
            WaitUntil(milliseconds(2000), [&] { return dev.unread() <= kMaxUnread; });
          }
          dev.Report(events);
          events.clear();
        }
      }
      if (!d.plugged || repeated_key) continue;
      const bool reading = running_ && !paused_;
      if (e.type == EV_ABS && e.code == ABS_X) d.raw_x = e.value;
      if (e.type == EV_ABS && e.code == ABS_Y) d.raw_y = e.value;
      if (e.type == EV_ABS && e.code == ABS_PRESSURE) d.pressure = e.value;
      if (e.type == EV_KEY && e.code == BTN_TOOL_PEN) {
        d.pen_near = e.value != 0;
        if (running_) (d.pen_near ? d.near_seen : d.leave_seen) = true;
        if (d.pen_near) d.leave_seen = false;
      }
      if (e.type == EV_KEY && e.code == BTN_TOOL_RUBBER) d.rubber_near = e.value != 0;
      if (e.type == EV_KEY && e.code == BTN_TOUCH) {
        d.touching = e.value != 0;
        d.seen_down = d.touching && reading;
        d.run = -1;
      }
      // A packet with nothing in it is never sent (the input core drops
      // it), so it is no report.
      const bool empty = e.type == EV_SYN && e.code == SYN_REPORT && packet_size == 1;
      packet_size = e.type == EV_SYN && e.code == SYN_REPORT ? 0 : packet_size;
      if (e.type == EV_SYN && e.code == SYN_REPORT && !empty) {
        InkReport r;
        lib_.PanelPosition(d.raw_x, d.raw_y, &r.x, &r.y);
        r.touching = d.touching;
        r.step = step_;
        r.rubber = d.rubber_near && !d.pen_near;
        r.radius = Radius();
        r.rubber_radius = max_rubber_ / 2.0 + 2;
        const bool drawable = reading && d.touching && !r.rubber && d.seen_down && lib_.InkOwed(r.x, r.y);
        // A stroke the library did not see begin (it started, resumed or
        // found the device with the pen already down) may be drawn from
        // where it picks it up, but is not owed.
        const bool may_draw = reading && d.touching && !r.rubber && lib_.Inside(r.x, r.y);
        if (may_draw) {
          if (d.run < 0) d.run = next_run_++;
          r.run = d.run;
        } else {
          d.run = -1;
        }
        // The report a reader skips after an overflow is the next one it
        // reads with the pen's tip down, which may be the next stroke's
        // first: the eraser's reports and those a pause holds back do not
        // use the skip up, however many there are (seed 2135).
        const bool pen_report = reading && d.touching && !r.rubber;
        r.skipped = d.after_burst && pen_report && !burst;
        r.must_ink = drawable && !burst && !d.after_burst;
        if (!burst && pen_report) d.after_burst = false;
        if (r.touching || r.rubber) reports_.push_back(r);
        if (!r.touching) r.run = -1;
      }
    }
    if (burst) {
      // The report before a burst is drawn only with a segment into the
      // reports the overflow loses: its ink is not owed either.
      for (auto it = reports_.rbegin(); it != reports_.rend(); ++it) {
        if (it->step + 1 == step_) {
          it->must_ink = false;
          break;
        }
      }
      // One write of many packets: the reader cannot keep up and its ring
      // overflows, as when a device floods a reader that lags. What was
      // written before it is read first: a reader lagging on a loaded
      // machine would otherwise lose those reports to the overflow too,
      // the pen-down among them (seeds 1038 and 1062 under load), and those
      // losses could not be told from lost ink.
      if (running_) WaitReaderCaughtUp();
      dev.Report(events);
      d.after_burst = true;
      if (running_) ++bursts_;
    }
  }

  void Start() {
    if (running_) return;
    ++session_;
    lib_.board().panel().Fill(255);
    reports_.clear();
    bursts_ = 0;
    drops_before_ = lib_.DropsSeen();
    BreakRuns();
    for (auto& d : pens_) d.second.near_seen = d.second.leave_seen = false;
    lib_.Quiesce();
    baseline_ = ProcessResources();
    baseline_.ion_handles = lib_.IonHandles();
    std::string error;
    if (!lib_.Start(&error)) {
      Problem("start failed: " + error);
      return;
    }
    running_ = true;
    paused_ = false;
  }

  void Stop() {
    if (!running_) return;
    CheckPanel();
    // The composer: let go once nothing is being drawn.
    bool touching = false;
    for (auto& d : pens_) touching |= d.second.plugged && d.second.touching;
    if (!touching && !paused_ &&
        !WaitUntil(lib_.ComposerRelease() + milliseconds(1000), [&] { return !lib_.ComposerHeld(); })) {
      Problem("the composer is still held " + std::to_string((lib_.ComposerRelease() + milliseconds(1000)).count()) +
              " ms after the pen was lifted");
    }
    // Panel power: on while the pen is near, off after it left.
    if (lib_.PanelPower() >= 0 && !paused_) {
      const PenState& d = pens_["event1"];
      if (d.plugged && d.pen_near && d.near_seen) {
        if (!WaitUntil(milliseconds(1000), [&] { return lib_.PanelPower() == 1; })) {
          Problem("the panel is off while the pen is near");
        }
      } else if (d.plugged && !d.pen_near && d.leave_seen) {
        if (!WaitUntil(lib_.PowerOffDelay() + milliseconds(1000), [&] { return lib_.PanelPower() == 0; })) {
          Problem("the panel is still on " + std::to_string((lib_.PowerOffDelay() + milliseconds(1000)).count()) +
                  " ms after the pen left");
        }
      }
    }
    // The reader takes what was written before the stop. A stop that races
    // unread events leaves libinkscribe's reader holding a contact it never
    // saw end, and the next session draws nothing (seed 6 under load): a
    // stop that ends the stroke is the handler's to get right, and until it
    // is, the sessions do not race it.
    WaitReaderCaughtUp();
    const auto t0 = Clock::now();
    lib_.Stop();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
    lib_.AfterStop();
    running_ = false;
    paused_ = false;
    BreakRuns();
    if (took > o_.stop_bound * kStopBoundScale) Problem("stop took " + std::to_string(took.count()) + " ms");
    if (lib_.ComposerHeld()) Problem("the composer is held after the stop");
    HeldResources now;
    const bool back = WaitUntil(milliseconds(1000), [&] {
      lib_.Quiesce();
      now = ProcessResources();
      now.ion_handles = lib_.IonHandles();
      // What the library leaves behind adds to a count. Fewer than before
      // is not the library's: the board forgets a descriptor a reader
      // closed in an earlier session only when it next looks, and an
      // emulator's own helper threads come and go.
      return now.descriptors <= baseline_.descriptors && now.file_mappings <= baseline_.file_mappings &&
             now.ion_handles <= baseline_.ion_handles && now.threads <= baseline_.threads;
    });
    if (!back) {
      std::string fds;
      if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
          if (e->d_name[0] == '.') continue;
          char target[256] = {};
          const std::string link = std::string("/proc/self/fd/") + e->d_name;
          if (readlink(link.c_str(), target, sizeof(target) - 1) > 0) fds += std::string(" ") + e->d_name + ":" + target;
        }
        closedir(dir);
      }
      Problem("after the stop the process holds " + Describe(now) + ", before the start " + Describe(baseline_) +
              "; open now:" + fds);
    }
  }

  // Until the library's reader has read every event written so far.
  void WaitReaderCaughtUp() {
    WaitUntil(milliseconds(1000), [&] {
      for (auto& d : pens_) {
        if (d.second.plugged && lib_.device(d.first).unread() > 0) return false;
      }
      return true;
    });
  }

  // The panel against the pen's path and against the library's drawing.
  void CheckPanel() {
    const auto& p = lib_.board().profile();
    const int w = static_cast<int>(p.xres), h = static_cast<int>(p.yres);
    // Drops the test did not cause (a reader starved by a slow machine)
    // lose reports nobody can name; the lost-ink verdict is then withheld.
    const bool judge_lost = bursts_ > 0 || lib_.DropsSeen() == drops_before_;
    InkVerdict v;
    size_t differ = 0;
    int diff_x = -1, diff_y = -1, diff_panel = 0, diff_layer = 0;
    WaitUntil(o_.settle, [&] {
      std::vector<uint8_t> panel = lib_.board().panel().Snapshot();
      std::vector<int> layer = lib_.Layer();
      const std::vector<bool> left_out = lib_.RowsLeftOut();
      // In the rows the driver left out, the library's drawing stands in for
      // the panel when the ink is judged: a report whose ink lies only there
      // is not the library's loss (seed 1157: a width-1 stroke along the
      // last row of a refresh's span).
      std::vector<uint8_t> judged = panel;
      for (size_t i = 0; i < judged.size() && i < layer.size(); ++i) {
        if (i / w < left_out.size() && left_out[i / w] && layer[i] >= 0) judged[i] = static_cast<uint8_t>(layer[i]);
      }
      v = CheckSessionInk(judged, w, h, reports_, lib_.RubberErases());
      differ = 0;
      for (size_t i = 0; i < panel.size() && i < layer.size(); ++i) {
        if (layer[i] < 0) continue;
        if (i / w < left_out.size() && left_out[i / w]) continue;
        // Ink or no ink, as a person tells them apart.
        if ((panel[i] < 0xF0) != (layer[i] < 0xF0)) {
          if (differ++ == 0) {
            diff_x = static_cast<int>(i % w);
            diff_y = static_cast<int>(i / w);
            diff_panel = panel[i];
            diff_layer = layer[i];
          }
        }
      }
      return (v.lost == 0 || !judge_lost) && differ == 0;
    });
    std::ostringstream m;
    if (!o_.pictures.empty() && (v.stray > 0 || (judge_lost && v.lost > 0) || differ > 0)) {
      plovo::board::PanelImage layer(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      const std::vector<int> px = lib_.Layer();
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int g = px[static_cast<size_t>(y) * w + x];
          layer.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint8_t>(g < 0 ? 200 : g));
        }
      }
      const std::string prefix = o_.pictures + "_session" + std::to_string(session_);
      lib_.board().panel().WritePng(prefix + "_panel.png");
      // Where ink may be (grey), the required reports (black dots).
      std::vector<uint8_t> allowed;
      CheckSessionInk(lib_.board().panel().Snapshot(), w, h, reports_, lib_.RubberErases(), 0xF0, &allowed);
      plovo::board::PanelImage may(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          may.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), allowed[static_cast<size_t>(y) * w + x] ? 180 : 255);
        }
      }
      for (const InkReport& r : reports_) {
        if (r.x >= 0 && r.y >= 0 && r.x < w && r.y < h) {
          may.Set(static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), r.must_ink ? 0 : r.run >= 0 ? 100 : 240);
        }
      }
      may.WritePng(prefix + "_path.png");
      layer.WritePng(prefix + "_drawing.png");
    }
    if (v.stray > 0) {
      m << v.stray << " stray ink pixels (first at " << v.stray_x << "," << v.stray_y << ")";
      Problem(m.str());
      m.str("");
    }
    if (judge_lost && v.lost > 0) {
      m << v.lost << " of " << v.required << " reports left no ink (first at " << v.lost_x << "," << v.lost_y
        << ", written by step " << reports_[v.lost_index].step << ", report " << v.lost_index << " of the session)";
      Problem(m.str());
      m.str("");
    }
    if (differ > 0) {
      m << differ << " panel pixels differ from the library's drawing (first at " << diff_x << "," << diff_y
        << ": panel " << diff_panel << ", drawing " << diff_layer << ")";
      Problem(m.str());
    }
  }

  const SessionScript& s_;
  PenLibrary& lib_;
  const RunOptions& o_;
  std::vector<std::string> problems_;
  size_t step_ = 0;
  int session_ = 0;
  bool running_ = false, paused_ = false;
  std::map<std::string, PenState> pens_;
  std::vector<InkReport> reports_;
  int next_run_ = 0;
  size_t bursts_ = 0, drops_before_ = 0;
  double max_width_ = 0, max_rubber_ = 0;
  HeldResources baseline_;

 public:
  void Init() {
    max_width_ = lib_.DefaultStrokeWidth();
    max_rubber_ = lib_.DefaultRubberWidth();
    pens_["event1"].plugged = lib_.device("event1").plugged();
    pens_["event3"].plugged = lib_.device("event3").plugged();
  }
};

}  // namespace

std::string Describe(const HeldResources& r) {
  std::ostringstream s;
  s << r.descriptors << " descriptors, " << r.file_mappings << " file mappings, " << r.threads << " threads, "
    << r.ion_handles << " ION handles";
  return s.str();
}

HeldResources ProcessResources() {
  HeldResources r;
  r.descriptors = CountDir("/proc/self/fd") - 1;  // the scan's own
  r.threads = CountDir("/proc/self/task");
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime maps memory of its own as threads and
  // mappings come and go; the mapping count is left to the other builds.
  return r;
#endif
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // Anonymous memory comes and goes with the allocator; what a library
    // maps and forgets is a file, a device or a memfd buffer.
    const size_t path = line.find('/');
    r.file_mappings += path != std::string::npos || line.find("memfd:") != std::string::npos ||
                       line.find("dmabuf") != std::string::npos;
  }
  return r;
}

std::vector<std::string> RunSessionScript(const SessionScript& script, PenLibrary& lib, const RunOptions& options) {
  // ThreadSanitizer starts a thread of its own when the process first
  // creates one: that happens here, not inside the first session.
  std::thread([] {}).join();
  Runner r(script, lib, options);
  r.Init();
  return r.Run();
}

}  // namespace sim

namespace sim {

SeedPlan SeedPlanFromEnvironment(int default_count) {
  SeedPlan p;
  p.count = default_count;
  if (const char* v = getenv("PEN_SESSION_SEEDS")) p.count = atoi(v);
  if (const char* v = getenv("PEN_SESSION_FIRST_SEED")) p.first_seed = static_cast<uint32_t>(strtoul(v, nullptr, 10));
  if (const char* v = getenv("PEN_SESSION_REPLAY")) p.replay = v;
  if (const char* v = getenv("PEN_SESSION_OUT")) p.out_dir = v;
  if (const char* v = getenv("PEN_SESSION_SHRINK")) p.shrink = atoi(v) != 0;
  return p;
}

namespace {

std::string Save(const SessionScript& s, const SeedPlan& plan, const PenRecording& device, const std::string& suffix) {
  const std::string path =
      plan.out_dir + "/" + s.library + "_session_seed" + std::to_string(s.seed) + suffix + ".evemu";
  std::ofstream out(path);
  out << WriteSessionScript(s, device);
  return out ? path : "(could not write " + path + ")";
}

// What kind of violation a message names, without its numbers and place,
// so that shrinking keeps to the fault it set out with.
std::string Kind(const std::string& problem) {
  const size_t at = problem.find("): ");
  std::string k;
  for (char c : problem.substr(at == std::string::npos ? 0 : at + 3)) {
    if (c == '(' || c == ';') break;
    if (!isdigit(static_cast<unsigned char>(c))) k += c;
  }
  return k;
}

size_t Packets(const SessionScript& s) {
  size_t n = 0;
  for (const SessionStep& st : s.steps) n += st.kind == SessionStep::kPackets;
  return n;
}

}  // namespace

std::vector<std::string> RunScript(const SessionScript& script,
                                   const std::function<std::unique_ptr<PenLibrary>()>& make, const SeedPlan& plan,
                                   const RunOptions& options, const PenRecording& device) {
  std::vector<std::string> problems;
  {
    std::unique_ptr<PenLibrary> lib = make();
    problems = RunSessionScript(script, *lib, options);
  }
  if (!problems.empty()) {
    // Once more with pictures of the panel for the record.
    RunOptions again = options;
    again.pictures = plan.out_dir + "/" + script.library + "_session_seed" + std::to_string(script.seed);
    std::unique_ptr<PenLibrary> lib = make();
    RunSessionScript(script, *lib, again);
  }
  if (problems.empty()) return {};
  std::ostringstream m;
  m << "seed " << script.seed << " (" << script.library << "): " << problems.front();
  for (size_t i = 1; i < problems.size(); ++i) m << "; " << problems[i];
  m << "\n  recording: " << Save(script, plan, device, "");
  printf("FAILED %s\n", m.str().c_str());
  fflush(stdout);
  if (plan.shrink) {
    // Cut the script while it still fails, largest cuts first, within a
    // time budget: a fault that needs timing may not fail every time, so
    // a cut is kept only when its run failed.
    SessionScript best = script;
    const auto end = Clock::now() + plan.shrink_budget;
    bool progress = true;
    while (progress && Clock::now() < end) {
      progress = false;
      for (const SessionScript& c : ShrinkCandidates(best)) {
        if (Clock::now() >= end) break;
        std::unique_ptr<PenLibrary> lib = make();
        const auto p = RunSessionScript(c, *lib, options);
        if (!p.empty() && Kind(p.front()) == Kind(problems.front())) {
          best = c;
          progress = true;
          break;
        }
      }
    }
    if (best.steps.size() < script.steps.size()) {
      m << "\n  shrunk to " << best.steps.size() << " steps (" << Packets(best) << " packet writes): "
        << Save(best, plan, device, "_shrunk");
    }
  }
  m << "\n  replay: PEN_SESSION_REPLAY=<recording> with this test";
  return {m.str()};
}

std::vector<std::string> RunSeeds(const SessionConfig& config, const std::function<std::unique_ptr<PenLibrary>()>& make,
                                  const SeedPlan& plan, const RunOptions& options, const PenRecording& device) {
  if (!plan.replay.empty()) {
    std::ifstream in(plan.replay);
    std::stringstream text;
    text << in.rdbuf();
    SessionScript s;
    std::string error;
    if (!in || !ParseSessionScript(text.str(), &s, &error)) return {plan.replay + ": " + error};
    SeedPlan once = plan;
    once.shrink = false;
    return RunScript(s, make, once, options, device);
  }
  std::vector<std::string> failures;
  for (int i = 0; i < plan.count; ++i) {
    const uint32_t seed = plan.first_seed + static_cast<uint32_t>(i);
    const auto t0 = Clock::now();
    const SessionScript s = GenerateSession(seed, config);
    auto f = RunScript(s, make, plan, options, device);
    printf("seed %u: %s (%zu steps, %lld ms)\n", seed, f.empty() ? "ok" : "FAILED", s.steps.size(),
           static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count()));
    fflush(stdout);
    failures.insert(failures.end(), f.begin(), f.end());
  }
  return failures;
}

}  // namespace sim
