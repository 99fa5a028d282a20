// Pieces the two pen sessions share: where each library writes, the replay
// with its time stamps, the ink check and the session's outputs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "handwriting.h"
#include "ink.h"
#include "latency.h"
#include "plovo/board/board.h"
#include "plovo/board/evdev.h"
#include "recording.h"
#include "sim.h"
#include "trace.h"

namespace sim {

// Writing rectangle of a library's session on this panel: the one chosen
// with --area, else the library's half of the panel.
PanelRect PenArea(const Options& o, const plovo::board::Profile& p, const std::string& library);
double LetterHeight(const plovo::board::Profile& p);

bool WritePanelPng(const plovo::board::PanelImage& panel, const std::string& path);
bool WriteRefreshedRects(const plovo::board::PanelImage& panel, const std::vector<UpdateStamp>& updates,
                         const std::string& path, std::string* error);
// White panel and white frame memory: each session starts on a blank page.
void ClearPanel(Context& ctx);
// Only the frame memory's visible page white.
void WhitePage(Context& ctx);
// The recording in the board digitizer's units and ranges, as replayed.
PenRecording AsReplayed(const plovo::board::InputDevice& dev, const PenRecording& rec);
// The pen input prepared for library, null when there is none.
const PenInput* PenInputFor(const Context& ctx, const std::string& library);
// Replays rec into the board's digitizer at its own pace; the touching
// reports with the time their SYN_REPORT was written, their panel position
// and whether it lies in area.
std::vector<ReportStamp> ReplaySession(Context& ctx, const std::string& library, const PenRecording& rec,
                                       plovo::board::InputDevice* dev, const PanelRect& area,
                                       std::vector<PenSample>* samples);
// Starts the session's trace: the libraries' sections and the board's events
// go to ctx.trace until StopTrace.
void StartTrace(Context& ctx, const std::string& library);
TraceLog StopTrace(Context& ctx);
// Waits until the panel has shown every update requested so far this session.
void WaitForPanel(Context& ctx);

// The panel and the library's own drawing of the writing area, taken at
// the same moment once the last update is done.
struct SessionPixels {
  std::vector<uint8_t> panel;  // the whole panel
  std::vector<uint8_t> drawn;  // the writing area, row by row
  PanelRect area{0, 0, 0, 0};
};

// Outputs and checks of a finished session; adds its latency to the context.
void FinishSession(Context& ctx, ScenarioResult& r, const std::string& library, const PenRecording& rec,
                   const std::vector<ReportStamp>& reports, const std::vector<UpdateStamp>& updates,
                   const SessionPixels& pixels, const TraceLog& trace, const plovo::board::InputDevice& dev);
double SteadyMs(std::chrono::steady_clock::time_point t);

}  // namespace sim
