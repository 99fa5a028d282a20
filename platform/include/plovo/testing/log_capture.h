// Captures Android log lines in-process so tests can check the system's own
// texts. One capture at a time; the previous logger is restored at the end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace plovo {
namespace testing {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // True when some line with this tag (empty: any) contains text.
  bool Contains(const std::string& tag, const std::string& text) const;
  size_t Count(const std::string& tag, const std::string& text) const;
  void Clear();
  // Off: lines are passed over, not kept (a long run keeps the process's
  // memory to what the code under test holds). On by default.
  void Keep(bool keep);
  // All captured lines, one per line, for failure messages.
  std::string Dump() const;

 private:
  friend void Record(LogCapture*, int, const char*, const char*);
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
  bool keep_ = true;
  int saved_min_priority_;
};

}  // namespace testing
}  // namespace plovo
