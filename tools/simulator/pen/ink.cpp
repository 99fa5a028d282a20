#include "ink.h"

#include <linux/input.h>

#include <cmath>

#include "handwriting.h"

namespace sim {

InkCheck CheckInk(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const PenRecording& rec, double radius) {
  InkCheck c;
  // Pixels within radius of the pen's path: a segment joins two touching
  // reports of one stroke, a lone report is a dot.
  std::vector<uint8_t> near(static_cast<size_t>(w) * h, 0);
  auto mark = [&](double x, double y) {
    const int r = static_cast<int>(std::ceil(radius));
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        const int X = static_cast<int>(std::lround(x)) + dx, Y = static_cast<int>(std::lround(y)) + dy;
        if (X < 0 || Y < 0 || X >= static_cast<int>(w) || Y >= static_cast<int>(h)) continue;
        if (dx * dx + dy * dy <= radius * radius) near[static_cast<size_t>(Y) * w + X] = 1;
      }
    }
  };
  bool prev_touch = false;
  PanelPoint prev{0, 0};
  for (const PenSample& s : PenSamples(rec.events)) {
    if (!s.touching) {
      prev_touch = false;
      continue;
    }
    const PanelPoint p{static_cast<double>(ToPanel(s.x, w, rec.x.maximum)),
                       static_cast<double>(ToPanel(s.y, h, rec.y.maximum))};
    ++c.points;
    const int cx = static_cast<int>(p.x), cy = static_cast<int>(p.y);
    bool inked = false;
    for (int dy = -2; dy <= 2 && !inked; ++dy) {
      for (int dx = -2; dx <= 2 && !inked; ++dx) {
        const int X = cx + dx, Y = cy + dy;
        if (X >= 0 && Y >= 0 && X < static_cast<int>(w) && Y < static_cast<int>(h) &&
            px[static_cast<size_t>(Y) * w + X] < 128) {
          inked = true;
        }
      }
    }
    c.inked += inked;
    if (prev_touch) {
      const double len = std::hypot(p.x - prev.x, p.y - prev.y);
      for (double d = 0; d <= len; d += 0.5) {
        const double f = len > 0 ? d / len : 0;
        mark(prev.x + (p.x - prev.x) * f, prev.y + (p.y - prev.y) * f);
      }
    }
    mark(p.x, p.y);
    prev = p;
    prev_touch = true;
  }
  for (size_t i = 0; i < px.size() && i < near.size(); ++i) {
    if (px[i] < 128) {
      ++c.dark;
      if (!near[i] && c.stray++ == 0) {
        c.first_stray_x = static_cast<int>(i % w);
        c.first_stray_y = static_cast<int>(i / w);
      }
    }
  }
  return c;
}

}  // namespace sim
