#include "pen_feed.h"

#include <linux/input.h>
#include <math.h>

#include <algorithm>
#include <chrono>

#include "sim.h"

namespace sim {
namespace serve {
namespace {

// How far behind the page's samples the reports run: about one frame of the
// browser's, so the next sample has usually arrived when a report needs it.
constexpr double kPlayoutDelayMs = 25;

}  // namespace

void PenFeed::Start(plovo::board::InputDevice* dev, uint32_t width, uint32_t height) {
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  dev_ = dev;
  width_ = width;
  height_ = height;
  recording_ = PenRecording();
  recording_.device_name = dev->spec().name;
  for (const auto& a : dev->spec().axes) {
    if (a.code == ABS_X) recording_.x = {a.info.minimum, a.info.maximum};
    if (a.code == ABS_Y) recording_.y = {a.info.minimum, a.info.maximum};
    if (a.code == ABS_PRESSURE) recording_.pressure = {a.info.minimum, a.info.maximum};
  }
  max_pressure_ = recording_.pressure.maximum;
  queue_.clear();
  stamps_.clear();
  packet_times_.clear();
  synced_ = false;
  have_cur_ = false;
  state_ = PenState();
  start_ms_ = NowMs();
  last_report_ms_ = start_ms_;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void PenFeed::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stop_ = true;
    cv_.notify_all();
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  // The pen leaves: the library must not be left with a stroke under way.
  if (state_.tool != 0 || state_.touching) {
    PenState out = state_;
    out.tool = 0;
    out.touching = false;
    out.pressure = 0;
    WriteLocked(out, std::max(NowMs(), last_report_ms_ + 1000.0 / kReportHz));
  }
  queue_.clear();
  running_ = false;
}

bool PenFeed::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

bool PenFeed::Push(const ClientMessage& m) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || queue_.size() + m.points.size() > kMaxQueued) return false;
  const double now = NowMs();
  for (size_t i = 0; i < m.points.size(); ++i) {
    const PointerSample& s = m.points[i];
    // The phase belongs to the first point; the others are the moves the
    // browser coalesced into the same event.
    Target t{i == 0 ? m.phase : PenPhase::kMove, m.rubber, s.x, s.y, m.mouse ? kMousePressure : s.pressure, s.t_ms};
    if (m.phase == PenPhase::kUp || m.phase == PenPhase::kLeave) {
      // Coalesced points of an up or a leave come before it.
      t.phase = i + 1 == m.points.size() ? m.phase : PenPhase::kMove;
    } else if (i > 0) {
      t.phase = PenPhase::kMove;
    }
    // A sample already due (the page's clock ran ahead of ours, or the
    // queue ran dry) moves the play-out so it is reported a delay from now.
    if (!synced_ || t.t_ms + offset_ms_ < now || t.t_ms + offset_ms_ > now + 1000) {
      offset_ms_ = now - t.t_ms + kPlayoutDelayMs;
      synced_ = true;
    }
    queue_.push_back(t);
  }
  cv_.notify_all();
  return true;
}

int32_t PenFeed::PressureUnits(double p) const {
  return static_cast<int32_t>(lround(std::min(1.0, std::max(0.0, p)) * max_pressure_));
}

void PenFeed::ApplyLocked(const Target& t, PenState* s, bool key) {
  // Out of proximity the digitizer does not report where the pointer is.
  if (!key && s->tool == 0) return;
  s->x = dev_->ToDeviceUnits(ABS_X, static_cast<int32_t>(lround(t.x)));
  s->y = dev_->ToDeviceUnits(ABS_Y, static_cast<int32_t>(lround(t.y)));
  const int tool = t.rubber ? BTN_TOOL_RUBBER : BTN_TOOL_PEN;
  if (!key) {
    if (s->touching) s->pressure = std::max(1, PressureUnits(t.pressure));
    return;
  }
  switch (t.phase) {
    case PenPhase::kEnter:
      s->tool = tool;
      break;
    case PenPhase::kDown:
      s->tool = tool;
      s->touching = true;
      s->pressure = std::max(1, PressureUnits(t.pressure));
      break;
    case PenPhase::kUp:
      s->touching = false;
      s->pressure = 0;
      break;
    case PenPhase::kLeave:
      s->touching = false;
      s->pressure = 0;
      s->tool = 0;
      break;
    case PenPhase::kMove:
      break;
  }
}

void PenFeed::TickLocked(double now_ms) {
  const double tc = now_ms - offset_ms_;  // the page's time this report shows
  PenState next = state_;
  bool key = false;
  while (!queue_.empty() && queue_.front().t_ms <= tc) {
    const Target t = queue_.front();
    const bool is_key = t.phase != PenPhase::kMove;
    if (is_key && key) break;  // one proximity or tip change per report
    ApplyLocked(t, &next, is_key);
    key = key || is_key;
    cur_x_ = t.x, cur_y_ = t.y, cur_p_ = t.pressure, cur_t_ = t.t_ms;
    have_cur_ = true;
    queue_.pop_front();
  }
  if (!key && !queue_.empty() && have_cur_ && next.tool != 0) {
    // Between the last sample reported and the next one.
    const Target& n = queue_.front();
    const double span = n.t_ms - cur_t_;
    const double f = span > 0 ? std::min(1.0, std::max(0.0, (tc - cur_t_) / span)) : 0;
    // A pointer reports no pressure once lifted: towards an up the pressure
    // stays what it was.
    const double to_p = n.phase == PenPhase::kUp || n.phase == PenPhase::kLeave ? cur_p_ : n.pressure;
    Target mid{PenPhase::kMove, n.rubber, cur_x_ + (n.x - cur_x_) * f, cur_y_ + (n.y - cur_y_) * f,
               cur_p_ + (to_p - cur_p_) * f, tc};
    ApplyLocked(mid, &next, false);
    cur_x_ = mid.x, cur_y_ = mid.y, cur_p_ = mid.pressure, cur_t_ = std::max(cur_t_, tc);
  }
  WriteLocked(next, now_ms);
}

void PenFeed::WriteLocked(const PenState& next, double now_ms) {
  std::vector<plovo::board::InputEventData> ev;
  auto add = [&](uint16_t type, uint16_t code, int32_t value) { ev.push_back({type, code, value, -1}); };
  // A tool that arrives is announced before the axes; one that leaves after.
  if (next.tool != state_.tool && state_.tool != 0) {
    if (next.tool != 0) add(EV_KEY, static_cast<uint16_t>(state_.tool), 0);
  }
  if (next.tool != state_.tool && next.tool != 0) add(EV_KEY, static_cast<uint16_t>(next.tool), 1);
  if (next.x != state_.x) add(EV_ABS, ABS_X, next.x);
  if (next.y != state_.y) add(EV_ABS, ABS_Y, next.y);
  if (next.pressure != state_.pressure) add(EV_ABS, ABS_PRESSURE, next.pressure);
  if (next.touching != state_.touching) add(EV_KEY, BTN_TOUCH, next.touching ? 1 : 0);
  if (next.tool == 0 && state_.tool != 0) add(EV_KEY, static_cast<uint16_t>(state_.tool), 0);
  if (ev.empty()) return;
  add(EV_SYN, SYN_REPORT, 0);
  const int64_t t_us = static_cast<int64_t>((now_ms - start_ms_) * 1000);
  for (const auto& e : ev) recording_.events.push_back({t_us, e.type, e.code, e.value});
  const double written = NowMs();
  dev_->Report(ev);
  packet_times_.push_back(now_ms);
  while (!packet_times_.empty() && packet_times_.front() < now_ms - 1000) packet_times_.pop_front();
  if (next.touching) {
    ReportStamp s{written, static_cast<int32_t>(lround(cur_x_)), static_cast<int32_t>(lround(cur_y_))};
    s.moved = !state_.touching || stamps_.empty() || stamps_.back().x != s.x || stamps_.back().y != s.y;
    stamps_.push_back(s);
  }
  state_ = next;
}

void PenFeed::Loop() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::microseconds(1000000 / kReportHz);
  auto next = clock::now();
  auto last = next - period;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (queue_.empty()) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // The digitizer's next report comes no sooner than a period after
      // its last.
      next = std::max(clock::now(), last + period);
      continue;
    }
    cv_.wait_until(lock, next, [&] { return stop_; });
    if (stop_) break;
    // Stamped with the report's slot, not the moment the thread woke: the
    // device keeps its period whatever the host's scheduling.
    last = next;
    last_report_ms_ = NowMsAt(next);
    TickLocked(last_report_ms_);
    next += period;
    const auto now = clock::now();
    if (now > next + 10 * period) next = now;  // fell far behind: no burst to catch up
  }
}

PenRecording PenFeed::Recording() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recording_;
}

std::vector<ReportStamp> PenFeed::ReportsSince(double t_ms) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::lower_bound(stamps_.begin(), stamps_.end(), t_ms,
                             [](const ReportStamp& s, double t) { return s.t_ms < t; });
  return std::vector<ReportStamp>(it, stamps_.end());
}

double PenFeed::ReportRate() const {
  std::lock_guard<std::mutex> lock(mu_);
  const double now = NowMs();
  auto first = std::find_if(packet_times_.begin(), packet_times_.end(), [&](double t) { return t >= now - 1000; });
  const size_t n = static_cast<size_t>(packet_times_.end() - first);
  if (n < 2 || packet_times_.back() <= *first) return 0;
  return (n - 1) * 1000.0 / (packet_times_.back() - *first);
}

}  // namespace serve
}  // namespace sim
