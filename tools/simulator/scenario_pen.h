// Pieces the two pen sessions share: where each library writes, the replay
// with its time stamps, the ink check and the session's outputs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "handwriting.h"
#include "latency.h"
#include "plovo/board/board.h"
#include "plovo/board/evdev.h"
#include "recording.h"
#include "sim.h"

namespace sim {

// Writing rectangle of a library's session on this panel.
PanelRect PenArea(const plovo::board::Profile& p, const std::string& library);
double LetterHeight(const plovo::board::Profile& p);

// Dark pixels farther than this from the pen's path count as stray ink.
constexpr double kInkRadius = 8;

struct InkCheck {
  size_t points = 0;  // touching reports
  size_t inked = 0;   // of those, with a dark pixel within 2 pixels
  size_t dark = 0;    // dark pixels on the panel
  size_t stray = 0;   // of those, farther than the radius from the path
};
// px: the panel's grey pixels, w x h; rec: the recording in the digitizer's
// units (positions scaled onto the panel as the readers scale them).
InkCheck CheckInk(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, const PenRecording& rec, double radius);

bool WritePanelPng(const plovo::board::PanelImage& panel, const std::string& path);
bool WriteRefreshedRects(const plovo::board::PanelImage& panel, const std::vector<UpdateStamp>& updates,
                         const std::string& path, std::string* error);
// White panel and white frame memory: each session starts on a blank page.
void ClearPanel(Context& ctx);
// The recording in the board digitizer's units and ranges, as replayed.
PenRecording AsReplayed(const plovo::board::InputDevice& dev, const PenRecording& rec);
// The pen input prepared for library, null when there is none.
const PenInput* PenInputFor(const Context& ctx, const std::string& library);
// Replays rec into the board's digitizer at its own pace; the touching
// reports with the time their SYN_REPORT was written and their panel position.
std::vector<ReportStamp> ReplaySession(Context& ctx, const std::string& library, const PenRecording& rec,
                                       plovo::board::InputDevice* dev, std::vector<PenSample>* samples);
// Outputs and checks of a finished session; adds its latency to the context.
void FinishSession(Context& ctx, ScenarioResult& r, const std::string& library, const PenRecording& rec,
                   const std::vector<ReportStamp>& reports, const std::vector<UpdateStamp>& updates);
double SteadyMs(std::chrono::steady_clock::time_point t);

}  // namespace sim
