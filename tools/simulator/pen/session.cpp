#include "session.h"

#include <linux/input.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace sim {
namespace {

const std::map<SessionStep::Kind, const char*>& KindNames() {
  static const std::map<SessionStep::Kind, const char*> names = {
      {SessionStep::kPackets, "packets"},     {SessionStep::kStart, "start"},
      {SessionStep::kStop, "stop"},           {SessionStep::kPause, "pause"},
      {SessionStep::kResume, "resume"},       {SessionStep::kUnplug, "unplug"},
      {SessionStep::kPlug, "plug"},           {SessionStep::kStrokeWidth, "stroke-width"},
      {SessionStep::kMaxWidth, "max-width"},  {SessionStep::kPenType, "pen-type"},
      {SessionStep::kColour, "colour"},       {SessionStep::kRubberWidth, "rubber-width"},
      {SessionStep::kRegion, "region"},       {SessionStep::kSlowClient, "slow-client"},
      {SessionStep::kRotation, "rotation"},
  };
  return names;
}

// The generator's pen: where it is and what the digitizer last reported, so
// every packet carries only what changed (as the input core passes it on).
class Hand {
 public:
  Hand(const SessionConfig& c, std::mt19937& rng, SessionScript* out) : c_(c), rng_(rng), out_(out) {}

  double U(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int I(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  bool P(double p) { return U(0, 1) < p; }

  void Step(SessionStep::Kind k, std::vector<int64_t> args = {}, const std::string& node = "event1") {
    Flush();
    SessionStep s;
    s.kind = k;
    s.args = std::move(args);
    s.node = node;
    out_->steps.push_back(std::move(s));
  }

  // Packets to come go to this digitizer.
  void Use(const std::string& node) {
    if (node != node_) Flush();
    node_ = node;
  }

  // One report: the changed values and SYN_REPORT, `dt_us` after the last.
  void Report(int64_t dt_us, std::vector<std::pair<uint16_t, int32_t>> abs, std::vector<std::pair<uint16_t, int32_t>> keys) {
    std::vector<PenEvent> ev;
    for (auto& k : keys) ev.push_back({0, EV_KEY, k.first, k.second});
    for (auto& a : abs) ev.push_back({0, EV_ABS, a.first, a.second});
    ev.push_back({0, EV_SYN, SYN_REPORT, 0});
    ev.front().time_us = dt_us;
    pending_.push_back(std::move(ev));
    if (!in_burst_) Flush();
  }
  void BeginBurst() { Flush(); in_burst_ = true; }
  void EndBurst() { in_burst_ = false; Flush(); }

  void Flush() {
    if (pending_.empty()) return;
    SessionStep s;
    s.kind = SessionStep::kPackets;
    s.node = node_;
    for (auto& p : pending_) s.events.insert(s.events.end(), p.begin(), p.end());
    pending_.clear();
    out_->steps.push_back(std::move(s));
  }

  // A position near the area: inside mostly, sometimes outside it.
  void Place(bool inside) {
    if (inside) {
      x_ = U(c_.area_left, c_.area_right - 1);
      y_ = U(c_.area_top, c_.area_bottom - 1);
    } else {
      x_ = U(2, c_.panel_width - 3);
      y_ = U(2, c_.panel_height - 3);
    }
  }
  void Clamp() {
    x_ = std::max(1.0, std::min(x_, c_.panel_width - 2.0));
    y_ = std::max(2.0, std::min(y_, c_.panel_height - 2.0));
  }

  std::vector<std::pair<uint16_t, int32_t>> Axes(int32_t pressure) {
    std::vector<std::pair<uint16_t, int32_t>> a;
    const int32_t dx = c_.to_device_x(static_cast<int>(x_)), dy = c_.to_device_y(static_cast<int>(y_));
    if (dx != last_x_) a.push_back({ABS_X, dx});
    if (dy != last_y_) a.push_back({ABS_Y, dy});
    if (pressure != last_p_) a.push_back({ABS_PRESSURE, pressure});
    last_x_ = dx;
    last_y_ = dy;
    last_p_ = pressure;
    return a;
  }

  void Near(bool rubber) {
    if (near_ && rubber == rubber_) return;
    if (near_) Leave();
    rubber_ = rubber;
    near_ = true;
    Report(I(2000, 20000), Axes(0), {{static_cast<uint16_t>(rubber ? BTN_TOOL_RUBBER : BTN_TOOL_PEN), 1}});
  }
  void Leave() {
    if (!near_) return;
    if (down_) Lift(3000);
    Report(I(2000, 20000), {}, {{static_cast<uint16_t>(rubber_ ? BTN_TOOL_RUBBER : BTN_TOOL_PEN), 0}});
    near_ = false;
  }
  void Lift(int64_t dt) {
    Report(dt, Axes(0), {{BTN_TOUCH, 0}});
    down_ = false;
  }

  // Hover: a few reports in proximity, not touching.
  void Hover() {
    Near(rubber_ && near_);
    const int n = I(1, 6);
    for (int i = 0; i < n; ++i) {
      x_ += U(-15, 15);
      y_ += U(-15, 15);
      Clamp();
      Report(I(2000, 5000), Axes(0), {});
    }
  }

  // A stroke: speed, rate, pressure profile and course drawn at random.
  // `straight`: one direction only (the overflow strokes, whose lost
  // reports a reader may bridge with one line). `burst_at`: the report at
  // which a burst of reports is written at once. `cut`: stop after this
  // many reports with the pen still down (the caller continues).
  void Stroke(bool rubber, bool straight, int burst_at = -1, int cut = -1) {
    Near(rubber);
    const double speed = U(100, 1500);
    const double rate = U(200, 500);
    const double step = speed / rate;
    const int64_t dt = static_cast<int64_t>(1e6 / rate);
    int n = P(0.15) ? I(1, 3) : I(4, 120);
    if (burst_at >= 0) n = std::max(n, burst_at + c_.burst_reports + 10);
    double heading = U(0, 2 * M_PI), turn = straight ? 0 : U(-0.15, 0.15);
    const double pmax = P(0.2) ? U(0.02, 0.15) : U(0.15, 1.0);
    const bool zeros = P(0.15);
    for (int i = 0; i < n; ++i) {
      if (cut >= 0 && i == cut) return;
      double f = n > 1 ? static_cast<double>(i) / (n - 1) : 0.5;
      int32_t p = static_cast<int32_t>(c_.max_pressure * pmax * std::min(1.0, std::min(f, 1 - f) * 6 + 0.2));
      if (zeros && P(0.2)) p = 0;
      p = std::max<int32_t>(0, std::min(p, c_.max_pressure));
      if (i == 0) {
        Report(I(2000, 30000), Axes(p), {{BTN_TOUCH, 1}});
        down_ = true;
        continue;
      }
      if (i == burst_at) BeginBurst();
      if (i == burst_at + c_.burst_reports) EndBurst();
      heading += turn + (straight ? 0 : U(-0.05, 0.05));
      const double nx = x_ + step * std::cos(heading), ny = y_ + step * std::sin(heading);
      if (nx < 1 || ny < 2 || nx > c_.panel_width - 2 || ny > c_.panel_height - 2) {
        if (straight) break;  // a straight stroke ends at the edge
        heading += M_PI / 2;
      }
      x_ = nx;
      y_ = ny;
      Clamp();
      Report(dt, Axes(p), {});
    }
    if (in_burst_) EndBurst();
    Lift(dt);
  }

  // The rest of a stroke left down by Stroke(..., cut): a few moves, lifted.
  void Finish() {
    if (!down_) return;
    const int n = I(0, 20);
    for (int i = 0; i < n; ++i) {
      x_ += U(-4, 4);
      y_ += U(-4, 4);
      Clamp();
      Report(3000, Axes(last_p_ > 0 ? last_p_ : 1000), {});
    }
    Lift(3000);
  }

  // A device plugged (back) is a new one whose values start at zero, so its
  // next report carries every axis again. The pen itself has not moved.
  void Replugged() { last_x_ = last_y_ = last_p_ = 0; }
  bool down() const { return down_; }
  bool near() const { return near_; }
  void set_x(double x) { x_ = x; }
  void set_y(double y) { y_ = y; }

  // Another device's view of the pen: each digitizer has a state of its own.
  struct State {
    double x, y;
    int32_t lx, ly, lp;
    bool near, down, rubber;
  };
  State Save() const { return {x_, y_, last_x_, last_y_, last_p_, near_, down_, rubber_}; }
  void Load(const State& s) {
    x_ = s.x; y_ = s.y; last_x_ = s.lx; last_y_ = s.ly; last_p_ = s.lp;
    near_ = s.near; down_ = s.down; rubber_ = s.rubber;
  }

 private:
  const SessionConfig& c_;
  std::mt19937& rng_;
  SessionScript* out_;
  std::string node_ = "event1";
  std::vector<std::vector<PenEvent>> pending_;
  bool in_burst_ = false;
  double x_ = 0, y_ = 0;
  int32_t last_x_ = 0, last_y_ = 0, last_p_ = 0;
  bool near_ = false, down_ = false, rubber_ = false;
};

}  // namespace

SessionScript GenerateSession(uint32_t seed, const SessionConfig& c) {
  SessionScript s;
  s.seed = seed;
  s.library = c.library;
  std::mt19937 rng(seed);
  Hand h(c, rng, &s);
  // The turns come from a stream of their own, so that a seed writes the
  // same strokes and steps whether or not its library turns the screen.
  std::mt19937 turns(seed ^ 0x5eed7u);
  Hand::State second{};
  second.x = c.area_left + 5;
  second.y = c.area_top + 5;
  bool second_plugged = false;
  const int sessions = h.I(c.sessions_min, c.sessions_max);
  bool carried_down = false;  // the pen stays down across a stop and start
  for (int si = 0; si < sessions; ++si) {
    // The screen turns while no session runs: a handler takes its frame
    // at its start.
    if (c.rotation && std::uniform_int_distribution<int>(0, 1)(turns) == 1) {
      h.Step(SessionStep::kRotation, {90 * std::uniform_int_distribution<int>(0, 3)(turns)});
    }
    h.Step(SessionStep::kStart);
    if (carried_down) {
      h.Finish();
      carried_down = false;
    }
    // Settings before the first stroke and, later, at any time.
    auto setter = [&] {
      switch (h.I(0, c.regions ? 5 : 4)) {
        case 0: h.Step(SessionStep::kStrokeWidth, {h.I(1, 12)}); break;
        case 1: h.Step(SessionStep::kMaxWidth, {h.P(0.3) ? -1 : h.I(1, 12)}); break;
        case 2: h.Step(SessionStep::kPenType, {h.I(0, 2)}); break;
        case 3: h.Step(SessionStep::kColour, {h.I(0, 2)}); break;
        case 4: h.Step(SessionStep::kRubberWidth, {h.I(4, 40)}); break;
        case 5: {
          const int l = h.I(c.area_left, (c.area_left + c.area_right) / 2 - 10);
          const int t = h.I(c.area_top, (c.area_top + c.area_bottom) / 2 - 10);
          h.Step(SessionStep::kRegion, {l, t, h.I(l + 20, c.area_right), h.I(t + 20, c.area_bottom)});
          break;
        }
      }
    };
    for (int k = h.I(0, 3); k > 0; --k) setter();
    const int items = h.I(3, 8);
    for (int i = 0; i < items; ++i) {
      const int what = h.I(0, 99);
      if (what < 40) {  // an ordinary stroke, inside or crossing the edge
        h.Place(h.P(0.8));
        h.Stroke(false, false);
        if (h.P(0.3)) h.Hover();
        if (h.P(0.4)) h.Leave();
      } else if (what < 48) {  // the eraser end
        h.Place(true);
        h.Stroke(true, false);
        h.Leave();
      } else if (what < 53) {
        h.Hover();
      } else if (what < 60) {  // input overflow: a burst bigger than the ring
        h.Place(true);
        h.Stroke(false, true, h.I(1, 5));
        h.Leave();
      } else if (what < 67) {  // unplug and re-plug, maybe mid-stroke
        const bool mid = h.P(0.5);
        if (mid) {
          h.Place(true);
          h.Stroke(false, false, -1, h.I(2, 20));
        }
        h.Step(SessionStep::kUnplug);
        h.Step(SessionStep::kPlug);
        h.Replugged();
        if (h.down()) h.Lift(3000);  // lifted while the device was away
        h.Leave();
      } else if (what < 72 && c.second_digitizer) {  // a second digitizer
        // One hand: the first pen goes away before the second comes.
        h.Leave();
        const Hand::State first = h.Save();
        h.Flush();
        if (!second_plugged) {
          h.Step(SessionStep::kPlug, {}, "event3");
          second_plugged = true;
          second.lx = second.ly = second.lp = 0;
        }
        h.Load(second);
        h.Use("event3");
        h.Place(true);
        h.Stroke(false, false);
        h.Leave();
        second = h.Save();
        h.Use("event1");
        h.Load(first);
        if (h.P(0.5)) {
          h.Step(SessionStep::kUnplug, {}, "event3");
          second_plugged = false;
        }
      } else if (what < 80) {  // pause and resume, maybe mid-stroke
        const bool mid = h.P(0.5);
        if (mid) {
          h.Place(true);
          h.Stroke(false, false, -1, h.I(2, 20));
        }
        h.Step(SessionStep::kPause);
        if (mid) h.Finish();
        if (h.P(0.5)) {
          h.Place(true);
          h.Stroke(false, false);
        }
        h.Step(SessionStep::kResume);
      } else if (what < 92) {  // a setter, maybe mid-stroke
        if (h.P(0.4)) {
          h.Place(true);
          h.Stroke(false, false, -1, h.I(2, 20));
          setter();
          h.Finish();
        } else {
          setter();
        }
      } else if (c.slow_client) {
        h.Step(SessionStep::kSlowClient, {h.P(0.3) ? 0 : h.I(500, 4000)});
      }
    }
    // The end of a session: stop with the pen up or down.
    if (h.P(0.25)) {
      h.Place(true);
      h.Stroke(false, false, -1, h.I(2, 20));
      carried_down = si + 1 < sessions && h.P(0.5);
      h.Step(SessionStep::kStop);
      if (!carried_down) h.Finish();
    } else {
      if (h.P(0.5)) h.Leave();
      h.Step(SessionStep::kStop);
    }
  }
  if (carried_down) h.Finish();
  h.Leave();
  h.Flush();
  return s;
}

std::string DescribeStep(const SessionStep& step) {
  std::string s = KindNames().at(step.kind);
  if (step.kind == SessionStep::kPackets || step.kind == SessionStep::kPlug || step.kind == SessionStep::kUnplug) {
    s += " " + step.node;
  }
  for (int64_t a : step.args) s += " " + std::to_string(a);
  if (step.kind == SessionStep::kPackets) {
    size_t n = 0;
    for (const PenEvent& e : step.events) n += e.type == EV_SYN && e.code == SYN_REPORT;
    if (n > 1) s += " burst " + std::to_string(n);
  }
  return s;
}

std::string WriteSessionScript(const SessionScript& s, const PenRecording& device) {
  PenRecording header = device;
  header.events.clear();
  std::string out = WriteEvemu(header);
  out += "# pen session seed " + std::to_string(s.seed) + " library " + s.library + "\n";
  // Event times count up from 0 as evemu's do; a packet's delay is the gap
  // to the previous packet, so lifecycle steps take no recorded time.
  int64_t t = 0;
  char buf[160];
  for (const SessionStep& step : s.steps) {
    if (step.kind != SessionStep::kPackets) {
      out += "# step " + DescribeStep(step) + "\n";
      continue;
    }
    size_t packets = 0;
    for (const PenEvent& e : step.events) packets += e.type == EV_SYN && e.code == SYN_REPORT;
    if (packets > 1 || step.node != "event1") {
      out += "# step packets " + step.node + " " + std::to_string(packets) + "\n";
    }
    bool first = true;
    for (const PenEvent& e : step.events) {
      if (first) t += e.time_us;
      first = e.type == EV_SYN && e.code == SYN_REPORT;
      snprintf(buf, sizeof(buf), "E: %lld.%06lld %04x %04x %d\n", static_cast<long long>(t / 1000000),
               static_cast<long long>(t % 1000000), e.type, e.code, e.value);
      out += buf;
    }
  }
  return out;
}

bool ParseSessionScript(const std::string& text, SessionScript* out, std::string* error) {
  SessionScript s;
  std::istringstream in(text);
  std::string line;
  int ln = 0;
  int64_t last_t = 0;
  // Packets group as a "# step packets <node> <n>" line says; without one,
  // each packet on event1 is a step of its own.
  std::string node = "event1";
  size_t group_left = 0;
  bool new_packet = true;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(ln) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++ln;
    if (line.rfind("# pen session seed ", 0) == 0) {
      std::istringstream w(line.substr(19));
      std::string lib_word;
      w >> s.seed >> lib_word >> s.library;
      continue;
    }
    if (line.rfind("# step ", 0) == 0) {
      std::istringstream w(line.substr(7));
      std::string name;
      w >> name;
      if (name == "packets") {
        w >> node >> group_left;
        if (!w) return fail("bad packets step");
        SessionStep st;
        st.node = node;
        s.steps.push_back(st);
        new_packet = true;
        continue;
      }
      SessionStep st;
      bool found = false;
      for (const auto& kn : KindNames()) {
        if (name == kn.second) {
          st.kind = kn.first;
          found = true;
        }
      }
      if (!found || st.kind == SessionStep::kPackets) return fail("unknown step \"" + name + "\"");
      if (st.kind == SessionStep::kPlug || st.kind == SessionStep::kUnplug) w >> st.node;
      int64_t a;
      while (w >> a) st.args.push_back(a);
      s.steps.push_back(st);
      group_left = 0;
      continue;
    }
    if (line.empty() || line[0] != 'E') continue;
    long long sec = 0, usec = 0;
    unsigned type = 0, code = 0;
    int value = 0;
    if (sscanf(line.c_str(), "E: %lld.%lld %x %x %d", &sec, &usec, &type, &code, &value) != 5) {
      return fail("bad event line");
    }
    const int64_t t = sec * 1000000 + usec;
    if (group_left == 0 && new_packet) {
      SessionStep st;
      s.steps.push_back(st);
    }
    PenEvent e{new_packet ? t - last_t : 0, static_cast<uint16_t>(type), static_cast<uint16_t>(code), value};
    if (new_packet) last_t = t;
    s.steps.back().events.push_back(e);
    new_packet = type == EV_SYN && code == SYN_REPORT;
    if (new_packet && group_left > 0) --group_left;
  }
  *out = std::move(s);
  return true;
}

namespace {

// Whether a pen's two ends are ever near at once on one digitizer. A
// device reports one end leaving before the other comes; a cut that drops
// the leaving makes a script no pen can write, and the libraries may
// rightly differ on which end such a pen then writes with.
bool BothEndsNear(const SessionScript& s) {
  std::map<std::string, std::pair<bool, bool>> near;  // node: pen, rubber
  for (const SessionStep& st : s.steps) {
    if (st.kind == SessionStep::kUnplug || st.kind == SessionStep::kPlug) near.erase(st.node);
    if (st.kind != SessionStep::kPackets) continue;
    auto& n = near[st.node];
    for (const PenEvent& e : st.events) {
      if (e.type != EV_KEY) continue;
      if (e.code == BTN_TOOL_PEN) n.first = e.value != 0;
      if (e.code == BTN_TOOL_RUBBER) n.second = e.value != 0;
      if (n.first && n.second) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<SessionScript> ShrinkCandidates(const SessionScript& s) {
  // Units that can go as a whole: a session (start .. stop), a plug pair,
  // a pause pair, a single packet step or setter. Removing a unit keeps the
  // remaining script well formed.
  struct Unit {
    size_t begin, end;  // [begin, end)
  };
  std::vector<Unit> units;
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const SessionStep& st = s.steps[i];
    auto pair_end = [&](SessionStep::Kind open, SessionStep::Kind close) -> size_t {
      for (size_t j = i + 1; j < s.steps.size(); ++j) {
        if (s.steps[j].kind == close && s.steps[j].node == st.node) return j + 1;
        if (s.steps[j].kind == open && s.steps[j].node == st.node) break;
      }
      return 0;
    };
    size_t e = 0;
    switch (st.kind) {
      case SessionStep::kStart: e = pair_end(SessionStep::kStart, SessionStep::kStop); break;
      case SessionStep::kUnplug: e = pair_end(SessionStep::kUnplug, SessionStep::kPlug); break;
      case SessionStep::kPause: e = pair_end(SessionStep::kPause, SessionStep::kResume); break;
      case SessionStep::kPackets:
      case SessionStep::kStrokeWidth:
      case SessionStep::kMaxWidth:
      case SessionStep::kPenType:
      case SessionStep::kColour:
      case SessionStep::kRubberWidth:
      case SessionStep::kRegion:
      case SessionStep::kSlowClient:
      case SessionStep::kRotation: e = i + 1; break;
      default: break;
    }
    if (e > i) units.push_back({i, e});
  }
  std::vector<SessionScript> out;
  auto without = [&](size_t b, size_t e) {
    SessionScript c = s;
    c.steps.erase(c.steps.begin() + static_cast<long>(b), c.steps.begin() + static_cast<long>(e));
    if (!BothEndsNear(c)) out.push_back(std::move(c));
  };
  // Whole multi-step units first (sessions, plug and pause pairs), then
  // runs of single steps, halving.
  for (const Unit& u : units) {
    if (u.end - u.begin > 1) without(u.begin, u.end);
  }
  for (size_t len = s.steps.size() / 2; len >= 1; len /= 2) {
    for (size_t b = 0; b + len <= s.steps.size(); b += len) {
      bool plain = true;
      for (size_t k = b; k < b + len && plain; ++k) {
        const auto kd = s.steps[k].kind;
        plain = kd != SessionStep::kStart && kd != SessionStep::kStop && kd != SessionStep::kUnplug &&
                kd != SessionStep::kPlug && kd != SessionStep::kPause && kd != SessionStep::kResume;
      }
      if (plain) without(b, b + len);
    }
  }
  return out;
}

InkVerdict CheckSessionInk(const std::vector<uint8_t>& panel, int w, int h, const std::vector<InkReport>& reports,
                           bool rubber_erases, uint8_t ink_below, std::vector<uint8_t>* allowed_out) {
  InkVerdict v;
  // Where ink may be: capsules around the segments of each drawn run and
  // discs around its single points.
  std::vector<uint8_t> allowed(static_cast<size_t>(w) * h, 0);
  auto capsule = [&](double ax, double ay, double bx, double by, double r) {
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(ax, bx) - r)));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(ax, bx) + r)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - r)));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(ay, by) + r)));
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        if (std::hypot(x - (ax + t * dx), y - (ay + t * dy)) <= r) allowed[static_cast<size_t>(y) * w + x] = 1;
      }
    }
  };
  const InkReport* prev = nullptr;
  for (const InkReport& r : reports) {
    if (r.run < 0 || r.rubber || !r.touching) {
      prev = nullptr;
      continue;
    }
    if (prev != nullptr && prev->run == r.run) {
      capsule(prev->x, prev->y, r.x, r.y, std::max(prev->radius, r.radius));
    } else {
      capsule(r.x, r.y, r.x, r.y, r.radius);
    }
    prev = &r;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (panel[static_cast<size_t>(y) * w + x] >= ink_below) continue;
      ++v.dark;
      if (!allowed[static_cast<size_t>(y) * w + x]) {
        if (v.stray++ == 0) {
          v.stray_x = x;
          v.stray_y = y;
        }
      }
    }
  }
  if (allowed_out != nullptr) *allowed_out = allowed;
  // A contact of one report (a tap) is a first point without a segment,
  // and both libraries draw a stroke from its segments only: it is not
  // owed ink. Nor is a report whose only neighbour is the one a reader
  // skips after an overflow. A contact that never moved is a tap too,
  // however many reports it took (the pressure changing under a still
  // pen): its segments have no length, and the round end of a 1 px pen
  // centred on a pixel corner covers no pixel centre (seed 1378).
  std::map<int, std::set<std::pair<int, int>>> run_places;
  for (const InkReport& r : reports) {
    if (r.run >= 0 && r.touching && !r.rubber && !r.skipped) run_places[r.run].insert({r.x, r.y});
  }
  std::map<int, size_t> run_size;
  for (const auto& rp : run_places) run_size[rp.first] = rp.second.size();
  // Rubber passes, in report order, to forgive ink they may have cleared.
  for (size_t i = 0; i < reports.size(); ++i) {
    const InkReport& r = reports[i];
    if (!r.must_ink || run_size[r.run] < 2) continue;
    bool erased = false;
    if (rubber_erases) {
      for (size_t j = i + 1; j < reports.size() && !erased; ++j) {
        const InkReport& e = reports[j];
        if (!e.rubber || !e.touching) continue;
        const InkReport& from = j > 0 && reports[j - 1].rubber && reports[j - 1].touching ? reports[j - 1] : e;
        const double dx = e.x - from.x, dy = e.y - from.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((r.x - from.x) * dx + (r.y - from.y) * dy) / len2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        erased = std::hypot(r.x - (from.x + t * dx), r.y - (from.y + t * dy)) <= e.rubber_radius + r.radius;
      }
    }
    if (erased) continue;
    ++v.required;
    const int rad = static_cast<int>(std::ceil(r.radius));
    bool found = false;
    for (int y = std::max(0, r.y - rad); y <= std::min(h - 1, r.y + rad) && !found; ++y) {
      for (int x = std::max(0, r.x - rad); x <= std::min(w - 1, r.x + rad) && !found; ++x) {
        found = panel[static_cast<size_t>(y) * w + x] < ink_below && std::hypot(x - r.x, y - r.y) <= r.radius;
      }
    }
    if (!found && v.lost++ == 0) {
      v.lost_index = i;
      v.lost_x = r.x;
      v.lost_y = r.y;
    }
  }
  return v;
}

}  // namespace sim
