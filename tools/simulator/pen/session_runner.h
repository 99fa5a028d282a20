// Runs a pen session script against a pen library on the virtual board and
// checks, at the end of every session, what a person would check: no stray
// ink, no lost ink, the panel showing the library's own drawing, the
// composer and the panel power let go in time, a stop that returns at once
// and leaves nothing behind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plovo/board/board.h"
#include "plovo/board/evdev.h"
#include "session.h"

namespace sim {

// What the process holds, for the before-and-after comparison.
struct HeldResources {
  size_t descriptors = 0;
  size_t file_mappings = 0;  // mappings of files, devices and memfds (anonymous memory left out)
  size_t threads = 0;
  size_t ion_handles = 0;
};
std::string Describe(const HeldResources& r);
// Descriptors, file mappings and threads of this process (ion_handles 0).
HeldResources ProcessResources();

// The library under test as its client drives it.
class PenLibrary {
 public:
  virtual ~PenLibrary() = default;
  virtual plovo::board::Board& board() = 0;
  virtual plovo::board::InputDevice& device(const std::string& node) = 0;
  // A session: the library is started on a blank panel; false with *error
  // when the start failed.
  virtual bool Start(std::string* error) = 0;
  // The library's stop (timed); then the client lets go of what it held
  // for the session (not timed).
  virtual void Stop() = 0;
  virtual void AfterStop() {}
  virtual void Pause(bool on) = 0;
  virtual void Set(const SessionStep& step) = 0;
  // The digitizer's values of a report, as a panel position.
  virtual void PanelPosition(int32_t raw_x, int32_t raw_y, int* x, int* y) const = 0;
  // Whether the library draws at a panel position (the writing area or the
  // active regions as they are now).
  virtual bool Inside(int x, int y) const = 0;
  // Whether ink is owed there (inside, unless the library's drawing stops
  // short of where it reads the pen as inside).
  virtual bool InkOwed(int x, int y) const { return Inside(x, y); }
  // The library's own drawing as panel pixels: grey per panel pixel, -1
  // where it draws nothing (outside its layer).
  virtual std::vector<int> Layer() = 0;
  // Panel rows the display driver left out of its refreshes (one flag per
  // row; empty when it leaves none out): there the panel may miss what the
  // library drew through no fault of the library (automatic update mode
  // refreshes the rows of written pages but for the last of them).
  virtual std::vector<bool> RowsLeftOut() { return {}; }
  virtual bool ComposerHeld() = 0;
  // How long after its last drawn point the library may keep the composer.
  virtual std::chrono::milliseconds ComposerRelease() const = 0;
  // Panel power: 1 on, 0 off, -1 when the library does not switch it.
  virtual int PanelPower() { return -1; }
  virtual std::chrono::milliseconds PowerOffDelay() const { return std::chrono::milliseconds(0); }
  virtual size_t IonHandles() { return 0; }
  // How many points the library has handed on to its client, the last
  // stage of its pen path (0 when it hands none on): a long run waits for
  // it so that nothing piles up between the library's threads.
  virtual uint64_t Handled() { return 0; }
  // Lets the board forget the ends of descriptors the library closed (the
  // board keeps its end of a device until it next looks), so that a count
  // of descriptors sees only what the library holds.
  virtual void Quiesce() = 0;
  // Forgets what the board and the log keep of the session (journal,
  // composer calls, updates, log lines), so a long run measures the
  // library's memory, not the records of it.
  virtual void ForgetRecords() = 0;
  // Off: the log lines are passed over as they come, not kept until the
  // next ForgetRecords (the lines of the library's threads would otherwise
  // be allocated there and let go of on the runner's thread).
  virtual void KeepLog(bool keep) = 0;
  // Input overflows the library has seen (from its log).
  virtual size_t DropsSeen() = 0;
  // Widths in force at the start of a session.
  virtual int DefaultStrokeWidth() const = 0;
  virtual int DefaultRubberWidth() const = 0;
  // The eraser end clears ink (libinkscribe); otherwise it draws nothing.
  virtual bool RubberErases() const = 0;
};

struct RunOptions {
  // Pacing: wall time per recorded time (1: as the hand wrote).
  double pace = 1.0;
  // Generous bounds for states the checks wait for.
  std::chrono::milliseconds settle = std::chrono::milliseconds(3000);
  std::chrono::milliseconds stop_bound = std::chrono::milliseconds(500);
  // When set, a failed panel check writes the panel and the library's
  // drawing as PNG files named from this prefix.
  std::string pictures;
};

// Carries out the script; every violation found, one line each (empty: the
// script passed). Stops after the first session with a violation.
std::vector<std::string> RunSessionScript(const SessionScript& script, PenLibrary& lib, const RunOptions& options);

}  // namespace sim

namespace sim {

// Which seeds a run takes, from the environment:
//   PEN_SESSION_SEEDS       how many seeds (default: the test's own count)
//   PEN_SESSION_FIRST_SEED  the first seed (default 1); seeds count up
//   PEN_SESSION_REPLAY      a recording written by a failed run: replay
//                           exactly that session instead of generating
//   PEN_SESSION_OUT         where recordings of failures go (default: the
//                           working directory)
//   PEN_SESSION_SHRINK      0: write the failing session as it was, without
//                           looking for a shorter one
struct SeedPlan {
  uint32_t first_seed = 1;
  int count = 1;
  std::string replay;
  std::string out_dir = ".";
  bool shrink = true;
  std::chrono::seconds shrink_budget{90};
};
SeedPlan SeedPlanFromEnvironment(int default_count);

// Runs the plan: a new library from `make` for every script. Returns one
// message per failing seed (its seed, what broke, where its recording was
// written); progress goes to standard output.
std::vector<std::string> RunSeeds(const SessionConfig& config, const std::function<std::unique_ptr<PenLibrary>()>& make,
                                  const SeedPlan& plan, const RunOptions& options, const PenRecording& device);

// The same for given scripts (replays and kept regression seeds).
std::vector<std::string> RunScript(const SessionScript& script,
                                   const std::function<std::unique_ptr<PenLibrary>()>& make, const SeedPlan& plan,
                                   const RunOptions& options, const PenRecording& device);

}  // namespace sim
