/*
 * The UpdateTap wraps the board as its device backend. It passes opens, reads, writes, mmaps and
 * every other ioctl straight through, but times the four panel update and wait requests and
 * records the framebuffer's requests as Refresh entries under one mutex. It can also write panel
 * PNGs and tell a refresh observer about accepted updates. With a framebuffer model, accepted
 * updates reach the observer through the model's drawn callback rather than at request time.
 * Around it sit a wall clock counted from static start, a process-wide log observer, printf-style
 * formatting, waveform names, and the ScenarioResult bookkeeping of timed operations and checks.
 */
#include "sim.h"

#include "plovo/board/board.h"
#include "plovo/board/framebuffer.h"
#include "plovo/kernel/sunxi_display.h"
#include "scenario_pen.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace sim {
namespace {

// Taken at static initialization; NowMs and NowMsAt both measure from here, so every time in one
// run shares the same zero.
const auto kStart = std::chrono::steady_clock::now();

// Guards g_observer; ObserveLog keeps it locked while calling, so observer calls come one at a
// time and a replacement waits for a call in progress.
std::mutex g_observer_mu;
std::function<void(const char*, const char*)> g_observer;

}  // namespace

double NowMs() { return NowMsAt(std::chrono::steady_clock::now()); }

double NowMsAt(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - kStart).count();
}

void SetLogObserver(std::function<void(const char*, const char*)> observer) {
  std::lock_guard<std::mutex> lock(g_observer_mu);
  g_observer = std::move(observer);
}

void ObserveLog(const char* tag, const char* msg) {
  std::lock_guard<std::mutex> lock(g_observer_mu);
  // A null tag or message reaches the observer as an empty string, never as null.
  if (g_observer) g_observer(tag != nullptr ? tag : "", msg != nullptr ? msg : "");
}

std::string Format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf truncates output longer than 1023 characters and always terminates buf, so the
  // returned string is at most 1023 characters.
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

// Reads the refresh time from a default-constructed Profile.
double NominalPanelMs(uint32_t waveform) { return plovo::board::Profile().RefreshMs(waveform); }

// Unknown modes keep their number, e.g. 6 becomes "W6".
std::string WaveformName(uint32_t waveform) {
  switch (waveform) {
    case 0: return "INIT";
    case 1: return "DU";
    case 2: return "GC16";
    case 3: return "GC4";
    case 4: return "A2";
    case 257: return "AUTO";
    default: return "W" + std::to_string(waveform);
  }
}

// The lambda captures this, so the destructor clears the callback before the tap goes away.
UpdateTap::UpdateTap(plovo::board::Board& board, plovo::board::FramebufferModel* fb) : board_(board), fb_(fb) {
  if (fb_ != nullptr) fb_->SetDrawnObserver([this](const epd::epd_update_data& u) { Drawn(u); });
}

UpdateTap::~UpdateTap() {
  if (fb_ != nullptr) fb_->SetDrawnObserver(nullptr);
}

// Converts to the Shown convention of exclusive edges: left 10 with width 20 gives right 30.
void UpdateTap::Drawn(const epd::epd_update_data& u) {
  Snapshot();
  Observe({static_cast<int>(u.left), static_cast<int>(u.top), static_cast<int>(u.left + u.width),
           static_cast<int>(u.top + u.height), NominalPanelMs(u.waveform_mode), NowMs()});
}

bool UpdateTap::Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
                     int* result) {
  return board_.Open(system_path, resolved_path, flags, mode, result);
}

void UpdateTap::SnapshotEveryRefresh(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  snapshot_dir_ = dir;
}

// The name is built under the lock and the PNG written after it; e.g. the third snapshot in step
// "pen" goes to dir/00003_pen.png, and the counter only advances while a directory is set.
void UpdateTap::Snapshot() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (snapshot_dir_.empty()) return;
    path = Format("%s/%05d_%s.png", snapshot_dir_.c_str(), ++snapshots_, step_.c_str());
  }
  WritePanelPng(board_.panel(), path);
}

bool UpdateTap::Read(int fd, void* buf, size_t count, ssize_t* result) {
  const bool answered = board_.Read(fd, buf, count, result);
  if (answered && trace_ != nullptr && *result > 0) {
    // errno is kept across the trace call so the caller still sees the errno the board's read
    // left.
    const int err = errno;
    trace_->OnRead(buf, *result);
    errno = err;
  }
  return answered;
}

void UpdateTap::DropUpdatesFrom(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  // Restarts the countdown and stops any dropping already under way; n of 0 or less never drops.
  drop_in_ = n;
  dropping_ = false;
}

bool UpdateTap::Dropped() {
  std::lock_guard<std::mutex> lock(mu_);
  // With n = 3, the first two update requests leave 2 and then 1 and pass; the third reaches 0 and
  // sets dropping_, which stays set for every later request.
  if (drop_in_ > 0 && --drop_in_ == 0) dropping_ = true;
  return dropping_;
}

void UpdateTap::SetRefreshObserver(std::function<void(const Shown&)> observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer_ = std::move(observer);
}

// The observer is copied under the lock and called outside it, so it may call back into the tap
// without deadlocking on mu_.
void UpdateTap::Observe(const Shown& s) {
  std::function<void(const Shown&)> observer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    observer = observer_;
  }
  if (observer) observer(s);
}

bool UpdateTap::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  const char* name = request == plovo::kernel::DISP_EINK_UPDATE_AREA       ? "DISP_EINK_UPDATE_AREA"
                     : request == plovo::kernel::DISP_EINK_WAIT_UPDATE     ? "DISP_EINK_WAIT_UPDATE"
                     : request == epd::MXCFB_SEND_UPDATE                   ? "MXCFB_SEND_UPDATE"
                     : request == epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE      ? "MXCFB_WAIT_FOR_UPDATE_COMPLETE"
                                                                           : nullptr;
  // Only the four named requests are timed or traced; any other request goes straight to the
  // board.
  if (name == nullptr) return board_.Ioctl(fd, request, arg, result);
  const auto begin = TraceClock::now();
  bool answered;
  // Only update requests with an argument count toward the drop countdown; waits never use it up.
  const bool update = request == plovo::kernel::DISP_EINK_UPDATE_AREA || request == epd::MXCFB_SEND_UPDATE;
  if (update && arg != nullptr && Dropped()) {
    // The injected fault: the caller hears success, the panel sees nothing.
    *result = 0;
    answered = true;
  } else if (request == plovo::kernel::DISP_EINK_UPDATE_AREA) {
    // Taken before the board call, so the Shown time marks when the request arrived.
    const double t = NowMs();
    answered = board_.Ioctl(fd, request, arg, result);
    // errno is saved right after the board call because Snapshot and Observe run before the caller
    // sees it.
    const int err = errno;
    if (answered && *result >= 0) Snapshot();
    if (answered && *result >= 0 && arg != nullptr) {
      // The engine read the same block a moment ago and accepted it.
      const auto* a = static_cast<const plovo::kernel::disp_eink_update_args*>(arg);
      const auto* area = reinterpret_cast<const plovo::kernel::disp_area*>(a->area);
      if (area != nullptr) {
        // The display engine's area is inclusive, so one is added: right 99 becomes 100. Its panel
        // time is always the profile's A2 time.
        Observe({area->left, area->top, area->right + 1, area->bottom + 1,
                 static_cast<double>(board_.profile().refresh_ms_a2), t});
      }
    }
    errno = err;
  } else if (request == epd::MXCFB_SEND_UPDATE && arg != nullptr) {
    Refresh r;
    r.t_ms = NowMs();
    // The request is copied before the board sees it, so the record holds the request as it was
    // sent.
    memcpy(&r.data, arg, sizeof(r.data));
    answered = board_.Ioctl(fd, request, arg, result);
    const int err = errno;
    if (answered) {
      r.result = *result;
      // Only an accepted request (result 0) gets panel time; any other answer records 0.
      r.panel_ms = *result == 0 ? NominalPanelMs(r.data.waveform_mode) : 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        r.step = step_;
        refreshes_.push_back(r);
      }
      // With a framebuffer model, Drawn shows the update once the driver draws it, so it is shown
      // here only when there is no model.
      if (*result == 0 && fb_ == nullptr) {
        Snapshot();
        Observe({static_cast<int>(r.data.left), static_cast<int>(r.data.top),
                 static_cast<int>(r.data.left + r.data.width), static_cast<int>(r.data.top + r.data.height),
                 r.panel_ms, r.t_ms});
      }
    }
    errno = err;
  } else if (request == epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE && arg != nullptr) {
    uint32_t marker;
    // The marker is read from the first four bytes of the argument.
    memcpy(&marker, arg, sizeof(marker));
    const double t0 = NowMs();
    answered = board_.Ioctl(fd, request, arg, result);
    const int err = errno;
    const double waited = NowMs() - t0;
    if (answered) {
      std::lock_guard<std::mutex> lock(mu_);
      // The search runs from the newest record, so a reused marker times its latest request; a
      // wait whose marker is not found changes nothing and wait_ms stays -1.
      for (auto it = refreshes_.rbegin(); it != refreshes_.rend(); ++it) {
        if (it->data.update_marker == marker) {
          it->wait_ms = waited;
          break;
        }
      }
    }
    errno = err;
  } else {
    answered = board_.Ioctl(fd, request, arg, result);
  }
  if (trace_ != nullptr && trace_->recording()) {
    const int err = errno;
    // The span gets a result only when the board answered the request.
    trace_->AddSpan(name, begin, TraceClock::now(), answered ? "\"result\": " + std::to_string(*result) : "");
    errno = err;
  }
  return answered;
}

void UpdateTap::SetStep(const std::string& step) {
  std::lock_guard<std::mutex> lock(mu_);
  step_ = step;
}

std::vector<Refresh> UpdateTap::Refreshes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refreshes_;
}

bool ScenarioResult::ok() const {
  if (skipped) return false;
  for (const Op& o : ops) {
    if (!o.ok) return false;
  }
  for (const Check& c : checks) {
    if (!c.ok) return false;
  }
  // A result with no operations and no checks counts as failed, as does a skipped one.
  return !ops.empty() || !checks.empty();
}

// wall_ms covers only fn's run, and fn's verdict is returned so callers can stop at the first
// failure.
bool ScenarioResult::Time(const std::string& op_name, const std::function<bool(std::string*)>& fn) {
  Op o;
  o.name = op_name;
  const double t0 = NowMs();
  o.ok = fn(&o.detail);
  o.wall_ms = NowMs() - t0;
  ops.push_back(o);
  return o.ok;
}

// Passing checks are recorded as well, so the report lists every expectation.
bool ScenarioResult::Expect(const std::string& what, bool ok, const std::string& detail) {
  checks.push_back({what, ok, detail});
  return ok;
}

}  // namespace sim
