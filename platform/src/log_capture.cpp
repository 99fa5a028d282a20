/*
 * Collects liblog output in memory for tests. The constructor makes this capture the active one,
 * installs a process-wide logger that forwards each message to it, and lowers the minimum priority
 * to VERBOSE. The destructor puts back the stderr logger and the saved priority, then clears the
 * active pointer. Recording and every query take the same mutex, so lines logged from other
 * threads are safe to read. Only one capture is active at a time: constructing another replaces
 * it, and destroying any capture clears it.
 */
#include "plovo/testing/log_capture.h"

#include <android/log.h>

#include <atomic>

namespace plovo {
namespace testing {
// Declared ahead so that Logger, defined above Record, can call it.
void Record(LogCapture* cap, int priority, const char* tag, const char* text);

namespace {
std::atomic<LogCapture*> g_active{nullptr};

void Logger(const struct __android_logger_data* data, const char* msg) {
  LogCapture* cap = g_active.load(std::memory_order_acquire);
  // Messages that arrive with no active capture are dropped here.
  if (cap != nullptr) Record(cap, data->priority, data->tag, msg);
}
}  // namespace

void Record(LogCapture* cap, int priority, const char* tag, const char* text) {
  std::lock_guard<std::mutex> lock(cap->mu_);
  // With keeping off, a line is discarded under the lock rather than stored.
  if (!cap->keep_) return;
  cap->lines_.push_back(LogLine{priority, tag ? tag : "", text ? text : ""});
}

LogCapture::LogCapture() {
  // Saved before the priority is lowered so the destructor can restore it.
  saved_min_priority_ = __android_log_get_minimum_priority();
  // Published before the logger is installed, so the first forwarded message already finds this
  // capture.
  g_active.store(this, std::memory_order_release);
  __android_log_set_logger(Logger);
  // Host liblog drops everything below INFO unless told otherwise.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

LogCapture::~LogCapture() {
  // This restores the stderr logger, not whichever logger was installed before construction.
  __android_log_set_logger(__android_log_stderr_logger);
  __android_log_set_minimum_priority(saved_min_priority_);
  g_active.store(nullptr, std::memory_order_release);
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool LogCapture::Contains(const std::string& tag, const std::string& text) const {
  return Count(tag, text) > 0;
}

size_t LogCapture::Count(const std::string& tag, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& l : lines_) {
    // An empty tag matches any tag, and text is a substring match. So Count("", "") counts every
    // line.
    if ((tag.empty() || l.tag == tag) && l.text.find(text) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

void LogCapture::Keep(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_ = keep;
  // Swapping with an empty vector frees the storage as well as the lines.
  if (!keep) std::vector<LogLine>().swap(lines_);
}

std::string LogCapture::Dump() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const auto& l : lines_) {
    // Each line reads as "<numeric priority> <tag>: <text>", for example "3 QOR_TEST: ..." for a
    // debug line.
    out += std::to_string(l.priority) + " " + l.tag + ": " + l.text + "\n";
  }
  return out;
}

}  // namespace testing
}  // namespace plovo
