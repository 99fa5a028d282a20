// Random pen sessions: a seeded generator of what a day of writing does to a
// pen library (strokes of every speed and pressure, hover, the eraser end,
// strokes that leave and re-enter the writing area, input overflow, unplug
// and re-plug, a second digitizer, stop and start, pause and resume, setters
// at any time, a slow client), a text form of it that is an evemu recording
// with the lifecycle steps as comments (so the simulator replays its pen
// events and the tests replay all of it), a shrinker, and the ink checks on
// the panel image as a person would look at it.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "recording.h"

namespace sim {

// One step of a script, in the order it is carried out.
struct SessionStep {
  enum Kind {
    kPackets,      // pen packets on `node`; more than one: written at once (a burst)
    kStart,        // the library starts (a session begins on a blank panel)
    kStop,         // the session's checks, then the library stops
    kPause,        // pause / resume (suspendHandWrite, NDrawSwitch)
    kResume,
    kUnplug,       // the digitizer `node` goes away / comes (back)
    kPlug,
    kStrokeWidth,  // setters: args[0] is the value
    kMaxWidth,
    kPenType,
    kColour,
    kRubberWidth,
    kRegion,       // args: left, top, right, bottom (panel, right and bottom exclusive)
    kSlowClient,   // args[0]: microseconds the client's callback takes
    kRotation,     // args[0]: the screen's rotation in degrees from the next start on
  };
  Kind kind = kPackets;
  std::string node = "event1";
  std::vector<int64_t> args;
  // kPackets: whole packets, each ending with SYN_REPORT; time_us is the
  // delay before the packet is written (from the previous packet).
  std::vector<PenEvent> events;
};

struct SessionScript {
  uint32_t seed = 0;
  std::string library;
  std::vector<SessionStep> steps;
};

// What the generator draws on.
struct SessionConfig {
  std::string library;                 // "inkscribe" or "quillpad"
  int panel_width = 0, panel_height = 0;
  int area_left = 0, area_top = 0, area_right = 0, area_bottom = 0;  // right, bottom exclusive
  int32_t max_pressure = 4095;
  // Panel position to the digitizer's ABS_X / ABS_Y value, as the library
  // under test reads it back (one per library).
  std::function<int32_t(int)> to_device_x, to_device_y;
  // Reports in one burst: more than the reader's ring holds.
  int burst_reports = 60;
  // Features the library supports (both do all, but a library lacking
  // one can switch it off with a reason).
  bool rubber_erases = true;     // the eraser end clears ink
  bool slow_client = false;      // the library has a client callback
  bool regions = false;          // the writing area is a setter
  bool second_digitizer = true;
  bool rotation = false;         // the screen turns between sessions
  int sessions_min = 2, sessions_max = 3;
};

SessionScript GenerateSession(uint32_t seed, const SessionConfig& config);

// The script as an evemu recording of the primary digitizer (header from
// `device`), every step a "# step ..." comment line where it happens.
std::string WriteSessionScript(const SessionScript& s, const PenRecording& device);
bool ParseSessionScript(const std::string& text, SessionScript* out, std::string* error);
std::string DescribeStep(const SessionStep& step);

// Smaller scripts that keep the script's shape (every start has its stop,
// every unplug its plug), largest cuts first, for shrinking a failure.
std::vector<SessionScript> ShrinkCandidates(const SessionScript& s);

// One report as the checks see it.
struct InkReport {
  int x = 0, y = 0;        // panel position
  bool touching = false;
  bool rubber = false;
  int run = -1;            // continuous contact the library drew; -1: nothing may be drawn for it
  bool must_ink = false;   // ink is required within radius
  bool skipped = false;    // the report a reader may skip after an overflow
  double radius = 0;       // half the widest pen width in force plus 2
  double rubber_radius = 0;
  size_t step = 0;         // the script step that wrote it
};

struct InkVerdict {
  size_t required = 0, lost = 0, stray = 0, dark = 0;
  int lost_x = -1, lost_y = -1, stray_x = -1, stray_y = -1;
  size_t lost_index = 0;  // of the first lost report
};

// Ink is a pixel darker than `ink_below`. A report whose ink a later rubber
// pass may have cleared (when rubber_erases) is not required.
InkVerdict CheckSessionInk(const std::vector<uint8_t>& panel, int w, int h, const std::vector<InkReport>& reports,
                           bool rubber_erases, uint8_t ink_below = 0xF0,
                           std::vector<uint8_t>* allowed_out = nullptr);

}  // namespace sim
