// What the board's models tell a tool that traces a session: each pen report
// passed to the readers and each panel update accepted, on the thread that
// caused it, as the kernel's own trace points would. With no hook set an
// event costs one load.
#pragma once

#include <stdint.h>

#include <chrono>

namespace plovo {
namespace board {

struct BoardEvent {
  enum Kind { kReportWritten, kUpdateRequest };
  Kind kind = kReportWritten;
  const char* device = "";  // the node: "event1", "disp", "fb0"
  std::chrono::steady_clock::time_point t;     // when it happened
  // An update: when the panel has shown it (the model's refresh time for it
  // after the request), and its rectangle, right and bottom inclusive.
  std::chrono::steady_clock::time_point done;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // A report: the device's ABS_X and ABS_Y values and BTN_TOUCH after it.
  int32_t x = 0, y = 0;
  bool touching = false;
};

class BoardTraceHook {
 public:
  virtual ~BoardTraceHook() = default;
  // Called on the model's caller's thread, with the model's lock held: it
  // must not call back into the board.
  virtual void OnBoardEvent(const BoardEvent& e) = 0;
};

// nullptr removes it. The hook must outlive every event that may have seen it.
void SetBoardTraceHook(BoardTraceHook* hook);
// For the models.
bool BoardTracing();
void BoardTrace(const BoardEvent& e);

}  // namespace board
}  // namespace plovo
