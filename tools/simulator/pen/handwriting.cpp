/*
 * Turns a sentence into pen-digitizer input: a Hershey font is parsed into glyph strokes,
 * LayOutText places the words as panel-pixel strokes inside a writing area, and WriteHand plays
 * those strokes as a timed stream of evdev reports (tool in range, hover, touch with varying
 * pressure, lift). ToDigitizer and ToPanel convert between panel pixels and axis units. Letter
 * size, baseline, stroke speed, pressure and report timing are varied by a xorshift generator, so
 * the same seed always gives the same strokes and events. Within WriteHand, Reporter collects the
 * changed values and emits them, followed by SYN_REPORT, on each Sync.
 */
#include "handwriting.h"

#include <errno.h>
#include <linux/input.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace sim {

// Also the default printed in the simulator's usage text.
const char kDefaultHersheyFont[] = "/usr/share/hershey-fonts/scripts.jhf";

namespace {

// Hershey coordinates are letters offset from 'R'; " R" lifts the pen.
constexpr int kOrigin = 'R';
// Capital height of the Roman and script fonts, top at -12, baseline at 9.
constexpr double kCapTop = -12;
// A letter height of 42 pixels gives a scale of 2 font units per pixel.
constexpr double kCapHeight = 21;

// Xorshift32. A zero state stays zero forever, which is why the callers replace a zero seed with
// 1.
uint32_t Next(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

// Uniform in [lo, hi].
double Uniform(uint32_t* s, double lo, double hi) { return lo + (hi - lo) * (Next(s) % 100001) / 100000.0; }

// Fields are right-aligned, so leading blanks are skipped: "   12" gives 12. A blank after a
// digit, a letter, or an all-blank field fails.
bool ParseCount(const std::string& s, int* v) {
  int n = 0;
  bool digit = false;
  for (char c : s) {
    if (c == ' ' && !digit) continue;
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    digit = true;
  }
  *v = n;
  return digit;
}

}  // namespace

const HersheyGlyph* HersheyFont::Glyph(char c) const {
  // Glyphs are stored in character order from the blank: ' ' is glyph 0 and '!' is glyph 1.
  // Control characters, and anything past the last glyph, give null.
  const int i = static_cast<unsigned char>(c) - 32;
  if (i < 0 || i >= static_cast<int>(glyphs.size())) return nullptr;
  return &glyphs[static_cast<size_t>(i)];
}

// A glyph line: five columns of glyph number, three of vertex count (the
// left and right extent count as one vertex), then two letters per vertex.
// Long glyphs continue on the next lines.
bool ParseHersheyFont(const std::string& text, const std::string& name, HersheyFont* font, std::string* error) {
  // Built in a local font, so *font is left untouched when parsing fails.
  HersheyFont f;
  std::istringstream in(text);
  std::string line;
  int ln = 0;
  while (std::getline(in, line)) {
    ++ln;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const int first = ln;
    int count = 0;
    // The glyph number is only checked to be a number; its value is overwritten by the vertex
    // count, and the vertex data starts at column 8.
    if (line.size() < 10 || !ParseCount(line.substr(0, 5), &count) || !ParseCount(line.substr(5, 3), &count) ||
        count < 1 || count > 10000) {
      *error = name + ":" + std::to_string(ln) + ": not a Hershey glyph line";
      return false;
    }
    std::string data = line.substr(8);
    // Continuation lines are appended until the data holds two characters per counted vertex.
    while (data.size() < static_cast<size_t>(count) * 2 && std::getline(in, line)) {
      ++ln;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      data += line;
    }
    // A count of 3 needs exactly 6 characters: the left and right extents plus one vertex.
    if (data.size() != static_cast<size_t>(count) * 2) {
      *error = name + ":" + std::to_string(first) + ": glyph has " + std::to_string(data.size() / 2) +
               " vertices, its count says " + std::to_string(count);
      return false;
    }
    HersheyGlyph g;
    g.left = data[0] - kOrigin;
    g.right = data[1] - kOrigin;
    std::vector<FontPoint> stroke;
    for (size_t i = 2; i < data.size(); i += 2) {
      // A " R" pair ends the current stroke; consecutive pen-ups add no empty stroke.
      if (data[i] == ' ' && data[i + 1] == 'R') {
        if (!stroke.empty()) g.strokes.push_back(std::move(stroke));
        stroke.clear();
        continue;
      }
      if (data[i] < ' ' || data[i] > '~' || data[i + 1] < ' ' || data[i + 1] > '~') {
        *error = name + ":" + std::to_string(first) + ": vertex outside the font's letters";
        return false;
      }
      stroke.push_back({data[i] - kOrigin, data[i + 1] - kOrigin});
    }
    if (!stroke.empty()) g.strokes.push_back(std::move(stroke));
    f.glyphs.push_back(std::move(g));
  }
  if (f.glyphs.empty()) {
    *error = name + ":" + std::to_string(std::max(ln, 1)) + ": no glyphs";
    return false;
  }
  *font = std::move(f);
  return true;
}

bool LoadHersheyFont(const std::string& path, HersheyFont* font, std::string* error) {
  // Opened in binary so '\r' reaches the parser, which strips it from each line.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseHersheyFont(ss.str(), path, font, error);
}

bool LayOutText(const HersheyFont& font, const std::string& text, const PanelRect& area, double letter_height,
                uint32_t seed, std::vector<PanelStroke>* strokes, std::string* error) {
  // With a letter height of 42: the scale is 2, lines are 84 apart, and the margin is 21.
  uint32_t s = seed != 0 ? seed : 1;
  const double scale = letter_height / kCapHeight;
  const double line_step = letter_height * 2.0;
  // Words with their trailing blank, so wrapping happens between words.
  std::vector<std::string> words;
  std::string cur;
  for (char c : text) {
    // Every character is checked before anything is laid out, so one character missing from the
    // font fails the whole text.
    if (font.Glyph(c) == nullptr) {
      *error = std::string("character '") + c + "' is not in the font";
      return false;
    }
    cur += c;
    if (c == ' ') {
      words.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(cur);
  auto width = [&](const std::string& w) {
    double x = 0;
    // A word's width includes its trailing blank's advance.
    for (char c : w) x += (font.Glyph(c)->right - font.Glyph(c)->left) * scale;
    return x;
  };
  // Script glyphs reach past their advance and above the capital height:
  // a margin keeps the ink inside the area.
  const double margin = letter_height * 0.5;
  const double left = area.left + margin, right = area.right - margin;
  double x = left, line_top = area.top + margin;
  std::vector<PanelStroke> out;
  for (const std::string& w : words) {
    // A word that already starts a line is never wrapped, so an overlong word reaches the width
    // check below instead of looping.
    if (x > left && x + width(w) > right) {
      x = left;
      line_top += line_step;
    }
    if (width(w) > right - left) {
      *error = "the word \"" + w + "\" is wider than the writing area";
      return false;
    }
    for (char c : w) {
      const HersheyGlyph* g = font.Glyph(c);
      // A hand is not a typesetter: each letter a little larger or smaller
      // and off the line.
      const double k = scale * Uniform(&s, 0.94, 1.06);
      const double dy = letter_height * Uniform(&s, -0.04, 0.04);
      for (const auto& st : g->strokes) {
        PanelStroke ps;
        for (const FontPoint& p : st) {
          // The capital top is placed at the line top, shifted by this letter's baseline offset.
          ps.push_back({x + (p.x - g->left) * k, line_top + dy + (p.y - kCapTop) * k});
        }
        out.push_back(std::move(ps));
      }
      x += (g->right - g->left) * scale;
    }
  }
  // Lines that run past the bottom, or ink beyond the margins, are caught only by this final
  // check.
  for (const auto& st : out) {
    for (const PanelPoint& p : st) {
      if (p.x < area.left || p.y < area.top || p.x >= area.right || p.y >= area.bottom) {
        *error = "the text does not fit the writing area";
        return false;
      }
    }
  }
  *strokes = std::move(out);
  return true;
}

// Clamps to the panel, floors to a whole pixel, then scales and rounds up. With 1404 pixels and a
// maximum of 20000, pixel 1 gives 15, and ToPanel(15) gives 21060 / 20000 = 1, so the pixel comes
// back unchanged.
int32_t ToDigitizer(double panel_position, uint32_t panel_size, int32_t maximum) {
  // With no panel size or axis maximum, the position is only truncated to an integer.
  if (panel_size == 0 || maximum <= 0) return static_cast<int32_t>(panel_position);
  const double p = std::floor(std::max(0.0, std::min(panel_position, panel_size - 1.0)));
  const int64_t scaled = static_cast<int64_t>(p) * maximum;
  return static_cast<int32_t>((scaled + panel_size - 1) / panel_size);
}

int32_t ToPanel(int32_t value, uint32_t panel_size, int32_t maximum) {
  if (panel_size == 0 || maximum <= 0) return value;
  // Truncating division, the inverse of ToDigitizer's rounding up.
  return static_cast<int32_t>(static_cast<int64_t>(value) * panel_size / maximum);
}

namespace {

// Emits one report: only what changed since the last one, then SYN_REPORT.
class Reporter {
 public:
  // Appends to the recording it is given, which must outlive the Reporter.
  explicit Reporter(PenRecording* rec) : rec_(rec) {}
  void Key(uint16_t code, bool down) { Set(EV_KEY, code, down ? 1 : 0); }
  void Abs(uint16_t code, int32_t v) { Set(EV_ABS, code, v); }
  // A report with nothing changed is not sent, as the input core drops it.
  void Sync(int64_t t_us) {
    if (pending_.empty()) return;
    // Every pending value is stamped with the sync time, so each report's events share one
    // timestamp.
    for (PenEvent& e : pending_) e.time_us = t_us;
    for (const PenEvent& e : pending_) rec_->events.push_back(e);
    pending_.clear();
    rec_->events.push_back({t_us, EV_SYN, SYN_REPORT, 0});
  }

 private:
  // The first value of a code is always reported; after that, only a changed value is.
  void Set(uint16_t type, uint16_t code, int32_t v) {
    const uint32_t key = (static_cast<uint32_t>(type) << 16) | code;
    for (auto& kv : state_) {
      if (kv.first == key) {
        if (kv.second == v) return;
        kv.second = v;
        pending_.push_back({0, type, code, v});
        return;
      }
    }
    state_.push_back({key, v});
    pending_.push_back({0, type, code, v});
  }
  PenRecording* rec_;
  std::vector<std::pair<uint32_t, int32_t>> state_;
  std::vector<PenEvent> pending_;
};

// Point at arc length d along the stroke.
PanelPoint Along(const PanelStroke& st, const std::vector<double>& cum, double d) {
  if (st.size() == 1 || d <= 0) return st.front();
  for (size_t i = 1; i < st.size(); ++i) {
    if (d <= cum[i]) {
      const double seg = cum[i] - cum[i - 1];
      const double f = seg > 0 ? (d - cum[i - 1]) / seg : 0;
      return {st[i - 1].x + (st[i].x - st[i - 1].x) * f, st[i - 1].y + (st[i].y - st[i - 1].y) * f};
    }
  }
  return st.back();
}

}  // namespace

// Time starts at 0 µs and only moves forward through tick; each stroke is a hover to its start,
// then contact reports at the stroke's rate, then a lift.
PenRecording WriteHand(const std::vector<PanelStroke>& strokes, const DigitizerGeometry& g, const HandTiming& timing) {
  PenRecording rec;
  rec.device_name = g.name;
  rec.x = {0, g.max_x};
  rec.y = {0, g.max_y};
  rec.pressure = {0, g.max_pressure};
  uint32_t s = timing.seed != 0 ? timing.seed : 1;
  Reporter r(&rec);
  int64_t t = 0;
  // Starts at the fastest rate; next_period draws a new rate between the minimum and maximum for
  // each stroke.
  double period_us = 1e6 / timing.max_rate_hz;
  auto next_period = [&]() {
    period_us = 1e6 / Uniform(&s, timing.min_rate_hz, timing.max_rate_hz);
  };
  auto tick = [&]() {
    // A little jitter around the stroke's rate, as a digitizer's clock and
    // the bus give it.
    t += static_cast<int64_t>(period_us * Uniform(&s, 0.97, 1.03));
  };
  auto position = [&](const PanelPoint& p) {
    r.Abs(ABS_X, ToDigitizer(p.x, g.panel_width, g.max_x));
    r.Abs(ABS_Y, ToDigitizer(p.y, g.panel_height, g.max_y));
  };
  // Hovers last at least min_ms, or longer at hover speed. Each tick sends one report along a
  // smoothstep path, and the last report lands exactly on `to`.
  auto hover_to = [&](PanelPoint from, PanelPoint to, double min_ms) {
    const double dist = std::hypot(to.x - from.x, to.y - from.y);
    const double dur_us = std::max(min_ms * 1000, dist / timing.hover_speed_px_s * 1e6);
    const int64_t t0 = t;
    while (t - t0 < dur_us) {
      tick();
      const double f = std::min(1.0, (t - t0) / dur_us);
      // Eased, as a hand lifts off and settles.
      const double e = f * f * (3 - 2 * f);
      position({from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * e});
      r.Sync(t);
    }
  };
  bool first = true;
  PanelPoint last{0, 0};
  for (const PanelStroke& st : strokes) {
    if (st.empty()) continue;
    next_period();
    if (first) {
      // The tool comes into range a little above the first stroke.
      const PanelPoint above{st.front().x + 15, st.front().y - 25};
      r.Key(BTN_TOOL_PEN, true);
      position(above);
      r.Abs(ABS_PRESSURE, 0);
      r.Sync(t);
      hover_to(above, st.front(), 40);
      first = false;
    } else {
      hover_to(last, st.front(), 60);
    }
    std::vector<double> cum(st.size(), 0);
    for (size_t i = 1; i < st.size(); ++i) cum[i] = cum[i - 1] + std::hypot(st[i].x - st[i - 1].x, st[i].y - st[i - 1].y);
    const double len = cum.back();
    const double speed = timing.speed_px_s * Uniform(&s, 0.8, 1.2);
    // At least 30 ms per stroke. The factor 1.4 stretches the time the stroke takes at its drawn
    // speed.
    const double dur_us = std::max(30000.0, len / speed * 1e6 * 1.4);
    // The peak pressure lies between 45% and 70% of the axis maximum.
    const double peak = g.max_pressure * Uniform(&s, 0.45, 0.7);
    const double ramp_us = std::min(25000.0, dur_us / 4);
    tick();  // the touch is a report of its own after the last hover one
    const int64_t t0 = t;
    bool down = false;
    for (;;) {
      const double el = static_cast<double>(t - t0);
      const double tau = std::min(1.0, el / dur_us);
      // Minimum-jerk profile: slow at both ends, fastest in the middle.
      const double f = tau * tau * tau * (10 - 15 * tau + 6 * tau * tau);
      // Pressure varies by ±10% around the peak over one and a half cycles of the stroke.
      double pr = peak * (0.9 + 0.1 * std::sin(tau * 6.28318 * 1.5));
      // The ramps take the pressure from 15% to full over the first and last ramp_us; a 100 ms
      // stroke ramps over 25 ms at each end.
      if (el < ramp_us) pr *= 0.15 + 0.85 * el / ramp_us;
      if (dur_us - el < ramp_us) pr *= 0.15 + 0.85 * std::max(0.0, dur_us - el) / ramp_us;
      position(Along(st, cum, f * len));
      // Contact reports never carry pressure 0, which the lift report uses.
      r.Abs(ABS_PRESSURE, std::max<int32_t>(1, static_cast<int32_t>(pr)));
      if (!down) {
        // BTN_TOUCH goes in the first contact report, with that report's position and pressure.
        r.Key(BTN_TOUCH, true);
        down = true;
      }
      r.Sync(t);
      // The last contact report is at tau 1, the stroke's end point.
      if (tau >= 1.0) break;
      tick();
    }
    // The lift is a report of its own, one tick after the last contact.
    tick();
    r.Abs(ABS_PRESSURE, 0);
    r.Key(BTN_TOUCH, false);
    r.Sync(t);
    last = st.back();
  }
  // When no stroke had points, the recording holds only the axis ranges and no events.
  if (!first) {
    hover_to(last, {last.x + 20, last.y - 20}, 40);
    tick();
    r.Key(BTN_TOOL_PEN, false);
    r.Sync(t);
  }
  return rec;
}

}  // namespace sim
