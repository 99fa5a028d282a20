// The EPD driver's panel power attribute
// "/sys/class/graphics/fb0/power_state": each write(2) is one store of a
// command text ("1" powers the panel on, "0" or "0, n" powers it off), each
// open reads back the state as the driver shows it, "on\n" or "off\n".
//
// An open through the seam (DevOpen) returns one end of a Unix
// sequenced-packet socket, so every write of the library arrives here as one
// message with its exact bytes, as every write(2) to a sysfs attribute is one
// call of the driver's store; reads give the state at the open and then end
// of file, as a sysfs attribute read from offset 0 does. The model takes in
// what was written whenever it is consulted: at the next open of the
// attribute and in every accessor below, so each write is in the journal
// ("power_state", "write", its bytes, its result) by then. The plain file at
// the path holds the state text too, for code that only looks at it.
#pragma once

#include <errno.h>

#include <mutex>
#include <string>
#include <vector>

#include "plovo/board/board.h"

namespace plovo {
namespace board {

class PanelPower : public Model {
 public:
  static constexpr const char kPath[] = "/sys/class/graphics/fb0/power_state";

  explicit PanelPower(Board& board, bool on = true);
  ~PanelPower() override;

  // Every text written so far, exact bytes, in order (refused ones too).
  std::vector<std::string> Writes();
  // Forgets the writes kept so far (a long run keeps memory flat).
  void ClearWrites();
  // The state the driver shows: true after "1", false after "0" or "0, n".
  bool on();
  // The next open fails with err (e.g. EACCES for a read-only attribute).
  void FailNextOpen(int err);

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;

 private:
  struct Session {
    int fd;     // our end; the library holds the other
    int flags;  // as opened
  };
  void TakeInLocked();
  void StoreLocked(const Session& s, const std::string& text);
  bool ShowFileLocked();

  std::mutex mu_;
  std::vector<Session> sessions_;
  std::vector<std::string> writes_;
  bool on_;
  int fail_next_open_ = 0;
};

}  // namespace board
}  // namespace plovo
