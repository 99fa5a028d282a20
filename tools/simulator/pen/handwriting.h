// Handwriting made up from the single-stroke Hershey fonts (.jhf): the text
// is laid out in a rectangle of the panel, every glyph stroke becomes a pen
// stroke with the timing and pressure of a hand (a report rate of 200 to 500
// per second, speed rising and falling along each stroke, pressure rising at
// pen-down and falling at pen-up, hover reports between strokes), written as
// the digitizer's events.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "recording.h"

namespace sim {

struct FontPoint {
  int x;
  int y;
};

// One glyph: its advance from left to right and its strokes (pen-down runs).
struct HersheyGlyph {
  int left = 0;
  int right = 0;
  std::vector<std::vector<FontPoint>> strokes;
};

// ASCII fonts of the package: glyph i is character 32 + i.
struct HersheyFont {
  std::vector<HersheyGlyph> glyphs;
  const HersheyGlyph* Glyph(char c) const;
};

// "<name>:<line>: <what>" on a malformed glyph line.
bool ParseHersheyFont(const std::string& text, const std::string& name, HersheyFont* font, std::string* error);
bool LoadHersheyFont(const std::string& path, HersheyFont* font, std::string* error);

// The font the simulator writes with when none is named.
extern const char kDefaultHersheyFont[];

struct PanelPoint {
  double x;
  double y;
};
using PanelStroke = std::vector<PanelPoint>;

struct PanelRect {
  int left, top, right, bottom;  // right and bottom exclusive
};

// Lays text out in area with letters letter_height pixels high (capital
// height), wrapping at word boundaries; false with *error when a character
// has no glyph or the text does not fit.
bool LayOutText(const HersheyFont& font, const std::string& text, const PanelRect& area, double letter_height,
                uint32_t seed, std::vector<PanelStroke>* strokes, std::string* error);

// The digitizer the events are written for: its axis maxima and the panel
// size they span (position = value * panel / maximum, as the readers scale).
struct DigitizerGeometry {
  int32_t max_x = 0;
  int32_t max_y = 0;
  int32_t max_pressure = 0;
  uint32_t panel_width = 0;
  uint32_t panel_height = 0;
  std::string name = "Pen digitizer";
};

struct HandTiming {
  double speed_px_s = 600;       // average pen speed along a stroke
  double hover_speed_px_s = 1500;
  int min_rate_hz = 200;         // reports per second, chosen per stroke
  int max_rate_hz = 500;
  uint32_t seed = 1;
};

// Events of the strokes as the digitizer reports them: the tool enters
// proximity, each stroke is touched down, drawn and lifted, the pen hovers to
// the next one, and the tool leaves at the end. Only changed values are sent
// in a report, as the input core passes them on.
PenRecording WriteHand(const std::vector<PanelStroke>& strokes, const DigitizerGeometry& geometry,
                       const HandTiming& timing);

// Digitizer value of a panel position (rounded up so a reader's truncating
// value * size / maximum lands on the position), and back.
int32_t ToDigitizer(double panel_position, uint32_t panel_size, int32_t maximum);
int32_t ToPanel(int32_t value, uint32_t panel_size, int32_t maximum);

}  // namespace sim
