// Journals the opens of plain files (sysfs attributes and the like) that no
// driver model answers, so a test can see how a library opened them. It
// answers nothing itself: every open goes through to the file as before.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plovo/board/board.h"

namespace plovo {
namespace board {

class OpenWatch : public Model {
 public:
  // Each open of one of these system paths becomes an OpenEntry whose device
  // is the path. Its result is 0: the open has not happened yet when the
  // watch sees it.
  OpenWatch(Board& board, std::vector<std::string> system_paths)
      : Model(board), paths_(std::move(system_paths)) {}

  bool Open(const char* system_path, const char*, int flags, mode_t, int*) override {
    for (const std::string& p : paths_) {
      if (p == system_path) board_.journal().Add(OpenEntry(p, flags, 0));
    }
    return false;
  }

  // Access modes (O_RDONLY, O_WRONLY or O_RDWR) of the opens of one path, in order.
  std::vector<int> AccessModes(const std::string& system_path) {
    std::vector<int> out;
    for (const JournalEntry& e : board_.journal().Entries(system_path, "open")) {
      out.push_back(OpenFlags(e) & O_ACCMODE);
    }
    return out;
  }

 private:
  const std::vector<std::string> paths_;
};

}  // namespace board
}  // namespace plovo
