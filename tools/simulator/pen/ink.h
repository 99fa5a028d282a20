// Where ink is on a panel image compared with where the pen went: the check
// that handwriting reached the panel, all of it and nothing else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "handwriting.h"
#include "recording.h"

namespace sim {

// Dark pixels farther than this from the pen's path count as stray ink.
constexpr double kInkRadius = 8;

struct InkCheck {
  size_t points = 0;  // touching reports owed ink
  size_t outside = 0; // touching reports outside the area
  size_t inked = 0;   // of those, with a dark pixel within 2 pixels
  size_t dark = 0;    // dark pixels on the panel
  size_t stray = 0;   // of those, farther than the radius from the path
  int first_stray_x = -1, first_stray_y = -1;  // the topmost, leftmost one
};
// px: the panel's grey pixels, w x h; rec: the recording in the digitizer's
// units (positions scaled onto the panel as the readers scale them).
// With an area, only touching reports inside it are owed ink (the libraries
// draw only there); the others are counted in `outside`.
InkCheck CheckInk(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const PenRecording& rec, double radius,
                  const PanelRect* area = nullptr);

// The panel against what the library drew, pixel for pixel, inside area.
struct PixelDifference {
  int x, y;        // panel position
  uint8_t panel;   // what the panel shows
  uint8_t drawn;   // what the library drew there
};
struct PixelCheck {
  size_t compared = 0;
  size_t differing = 0;
  std::vector<PixelDifference> first;  // the first few, row by row
};
// panel: w x h grey pixels; drawn: the area's pixels, row by row
// ((right - left) x (bottom - top)).
PixelCheck ComparePixels(const std::vector<uint8_t>& panel, uint32_t w, uint32_t h, const std::vector<uint8_t>& drawn,
                         const PanelRect& area, size_t keep = 5);
// "(x, y) panel P drawn D; ..." for a check's detail.
std::string DescribeDifferences(const PixelCheck& c);
// The panel faded, with the differing pixels of the area in colour: red
// where the drawing has ink the panel lacks, blue where the panel has ink
// the drawing does not, orange for other grey differences; the area framed.
bool WriteDifferencePng(const std::string& path, const std::vector<uint8_t>& panel, uint32_t w, uint32_t h,
                        const std::vector<uint8_t>& drawn, const PanelRect& area, std::string* error);

}  // namespace sim
