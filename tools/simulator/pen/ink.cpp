/*
 * Checks a grey panel image against a pen recording and against a library's own drawing, counting
 * a pixel as ink when its grey value is below 128. CheckInk replays the recording's touching
 * reports, scaled onto the panel with ToPanel, to count reports that got ink nearby and dark
 * pixels far from any pen path. ComparePixels and DescribeDifferences compare a drawn area with
 * the panel pixel by pixel and word the first mismatches. WriteDifferencePng renders the same
 * comparison as a coloured PNG written through WriteFileAtomic.
 */
#include "ink.h"

#include <linux/input.h>

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkImageEncoder.h"
#include "SkPaint.h"
#include "SkStream.h"
#include "handwriting.h"
#include "latency.h"

namespace sim {

InkCheck CheckInk(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const PenRecording& rec, double radius,
                  const PanelRect* area) {
  InkCheck c;
  // Pixels within radius of the pen's path: a segment joins two touching
  // reports of one stroke, a lone report is a dot.
  std::vector<uint8_t> near(static_cast<size_t>(w) * h, 0);
  // Stamps a disc of the given radius, centred on the rounded point, into near; e.g. radius 8
  // tests a 17 x 17 square and keeps offsets with dx*dx + dy*dy <= 64. Offsets off the panel are
  // skipped.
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
  // prev_touch joins consecutive touching samples only; a non-touching sample breaks the path, so
  // no segment is marked across strokes.
  for (const PenSample& s : PenSamples(rec.events)) {
    if (!s.touching) {
      prev_touch = false;
      continue;
    }
    const PanelPoint p{static_cast<double>(ToPanel(s.x, w, rec.x.maximum)),
                       static_cast<double>(ToPanel(s.y, h, rec.y.maximum))};
    const int cx = static_cast<int>(p.x), cy = static_cast<int>(p.y);
    const bool owed = area == nullptr || (cx >= area->left && cx < area->right && cy >= area->top && cy < area->bottom);
    c.points += owed;
    c.outside += !owed;
    // Reports outside the area start as inked so the 5 x 5 search below is skipped for them; they
    // never add to c.inked.
    bool inked = !owed;
    for (int dy = -2; dy <= 2 && !inked; ++dy) {
      for (int dx = -2; dx <= 2 && !inked; ++dx) {
        const int X = cx + dx, Y = cy + dy;
        if (X >= 0 && Y >= 0 && X < static_cast<int>(w) && Y < static_cast<int>(h) &&
            px[static_cast<size_t>(Y) * w + X] < 128) {
          inked = true;
        }
      }
    }
    c.inked += owed && inked;
    if (prev_touch) {
      const double len = std::hypot(p.x - prev.x, p.y - prev.y);
      // Samples the segment every half pixel from prev to p so consecutive discs overlap with no
      // gaps; a zero-length segment marks prev once.
      for (double d = 0; d <= len; d += 0.5) {
        const double f = len > 0 ? d / len : 0;
        mark(prev.x + (p.x - prev.x) * f, prev.y + (p.y - prev.y) * f);
      }
    }
    mark(p.x, p.y);
    prev = p;
    prev_touch = true;
  }
  // Row-major scan, so the first stray pixel found is the topmost and, within its row, the
  // leftmost; the post-increment test records it only while stray is still zero.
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

PixelCheck ComparePixels(const std::vector<uint8_t>& panel, uint32_t w, uint32_t h, const std::vector<uint8_t>& drawn,
                         const PanelRect& area, size_t keep) {
  PixelCheck c;
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  // An empty area or buffers smaller than their stated sizes give an all-zero result.
  if (aw <= 0 || ah <= 0 || drawn.size() < static_cast<size_t>(aw) * static_cast<size_t>(ah) ||
      panel.size() < static_cast<size_t>(w) * h) {
    return c;
  }
  // The area is clipped to the panel, while drawn is still indexed relative to the area's own
  // top-left corner with row length aw.
  for (int y = std::max(0, area.top); y < std::min<int>(area.bottom, static_cast<int>(h)); ++y) {
    for (int x = std::max(0, area.left); x < std::min<int>(area.right, static_cast<int>(w)); ++x) {
      const uint8_t p = panel[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
      const uint8_t d = drawn[static_cast<size_t>(y - area.top) * static_cast<size_t>(aw) + static_cast<size_t>(x - area.left)];
      ++c.compared;
      if (p == d) continue;
      if (c.differing++ < keep) c.first.push_back({x, y, p, d});
    }
  }
  return c;
}

std::string DescribeDifferences(const PixelCheck& c) {
  std::string s;
  for (const PixelDifference& d : c.first) {
    char buf[96];
    snprintf(buf, sizeof(buf), "%s(%d, %d) panel %u drawn %u", s.empty() ? "" : "; ", d.x, d.y, d.panel, d.drawn);
    s += buf;
  }
  return s;
}

bool WriteDifferencePng(const std::string& path, const std::vector<uint8_t>& panel, uint32_t w, uint32_t h,
                        const std::vector<uint8_t>& drawn, const PanelRect& area, std::string* error) {
  SkBitmap bm;
  bm.allocN32Pixels(static_cast<int>(w), static_cast<int>(h), true);
  const int aw = area.right - area.left;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* row = bm.getAddr32(0, static_cast<int>(y));
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t p = panel[static_cast<size_t>(y) * w + x];
      // Maps grey 0..255 onto 160..255, e.g. black becomes 160 and white stays 255.
      const uint32_t v = 160u + p * 95u / 255u;  // faded, so the colours stand out
      uint32_t r = v, g = v, b = v;
      const int X = static_cast<int>(x), Y = static_cast<int>(y);
      if (X >= area.left && X < area.right && Y >= area.top && Y < area.bottom) {
        const uint8_t d = drawn[static_cast<size_t>(Y - area.top) * static_cast<size_t>(aw) + static_cast<size_t>(X - area.left)];
        // Red is tested first, then blue, so orange is left for differences where both or neither
        // side is below 128.
        if (d < 128 && p >= 128) r = 0xE0, g = 0x10, b = 0x10;
        else if (p < 128 && d >= 128) r = 0x10, g = 0x40, b = 0xE0;
        else if (p != d) r = 0xF0, g = 0x90, b = 0x10;
      }
      row[x] = 0xFF000000u | (b << 16) | (g << 8) | r;  // the N32 bytes: R, G, B, A
    }
  }
  SkCanvas canvas(bm);
  SkPaint frame;
  frame.setColor(SkColorSetRGB(0x20, 0xA0, 0x40));
  frame.setStyle(SkPaint::kStroke_Style);
  frame.setStrokeWidth(1);
  // Half-pixel offsets with a one-pixel stroke put the frame on the pixel ring just outside the
  // area, so it covers none of the compared pixels.
  canvas.drawRect(SkRect::MakeLTRB(area.left - 0.5f, area.top - 0.5f, area.right + 0.5f, area.bottom + 0.5f), frame);
  SkDynamicMemoryWStream mem;
  if (!SkEncodeImage(&mem, bm, SkEncodedImageFormat::kPNG, 100)) {
    *error = path + ": PNG encoding failed";
    return false;
  }
  sk_sp<SkData> data = mem.detachAsData();
  return WriteFileAtomic(path, std::string(static_cast<const char*>(data->data()), data->size()), error);
}

}  // namespace sim
