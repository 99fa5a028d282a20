// Where ink is on a panel image compared with where the pen went: the check
// that handwriting reached the panel, all of it and nothing else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "recording.h"

namespace sim {

// Dark pixels farther than this from the pen's path count as stray ink.
constexpr double kInkRadius = 8;

struct InkCheck {
  size_t points = 0;  // touching reports
  size_t inked = 0;   // of those, with a dark pixel within 2 pixels
  size_t dark = 0;    // dark pixels on the panel
  size_t stray = 0;   // of those, farther than the radius from the path
  int first_stray_x = -1, first_stray_y = -1;  // the topmost, leftmost one
};
// px: the panel's grey pixels, w x h; rec: the recording in the digitizer's
// units (positions scaled onto the panel as the readers scale them).
InkCheck CheckInk(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const PenRecording& rec, double radius);

}  // namespace sim
