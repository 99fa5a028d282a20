// The platform's trace entry points on a host: sections reach an attached
// sink, and without one the libraries' tag test fails before any call.
#define ATRACE_TAG ATRACE_TAG_GRAPHICS
#include <cutils/trace.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plovo/trace.h"

namespace {

struct Sink : plovo::TraceSink {
  std::vector<std::string> seen;
  void Begin(const char* name) override { seen.push_back(std::string("B ") + name); }
  void End() override { seen.push_back("E"); }
  void AsyncBegin(const char* name, int32_t cookie) override {
    seen.push_back(std::string("b ") + name + " " + std::to_string(cookie));
  }
  void Counter(const char* name, int64_t value) override {
    seen.push_back(std::string("C ") + name + " " + std::to_string(value));
  }
};

TEST(Trace, SectionsReachTheAttachedSinkAndNothingElseDoes) {
  Sink sink;
  EXPECT_EQ(0u, ATRACE_ENABLED());
  ATRACE_BEGIN("before");
  ATRACE_END();
  plovo::AttachTraceSink(&sink);
  EXPECT_NE(0u, ATRACE_ENABLED());
  ATRACE_BEGIN("report");
  ATRACE_INT("depth", 3);
  ATRACE_ASYNC_BEGIN("refresh", 7);
  ATRACE_END();
  plovo::AttachTraceSink(nullptr);
  ATRACE_BEGIN("after");
  EXPECT_EQ(0u, ATRACE_ENABLED());
  EXPECT_EQ((std::vector<std::string>{"B report", "C depth 3", "b refresh 7", "E"}), sink.seen);
}

}  // namespace
