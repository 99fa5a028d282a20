/*
 * Checks that a LogCapture records tag, priority and formatted text, answers tag and substring
 * queries, and empties on Clear. Also checks that Keep(false) discards lines until keeping is
 * turned back on.
 */
#include "plovo/testing/log_capture.h"

#include <android/log.h>

#include <gtest/gtest.h>

namespace {

TEST(LogCapture, RecordsTagPriorityAndText_IncludingDebug) {
  plovo::testing::LogCapture cap;
  // A DEBUG line is recorded because the capture lowers the minimum priority to VERBOSE.
  __android_log_print(ANDROID_LOG_DEBUG, "QOR_TEST", "[%s %d] value=%d", "fn", 12, 7);
  __android_log_print(ANDROID_LOG_ERROR, "OTHER", "boom");
  auto lines = cap.Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(ANDROID_LOG_DEBUG, lines[0].priority);
  EXPECT_EQ("QOR_TEST", lines[0].tag);
  EXPECT_EQ("[fn 12] value=7", lines[0].text);
  EXPECT_TRUE(cap.Contains("OTHER", "boom"));
  EXPECT_FALSE(cap.Contains("QOR_TEST", "boom"));
  // An empty tag and empty text match both lines.
  EXPECT_EQ(2u, cap.Count("", ""));
  EXPECT_EQ(1u, cap.Count("", "value"));
  cap.Clear();
  EXPECT_TRUE(cap.Lines().empty());
}

TEST(LogCapture, KeepOff_PassesLinesOverUntilOnAgain) {
  plovo::testing::LogCapture cap;
  __android_log_print(ANDROID_LOG_INFO, "QOR_TEST", "before");
  cap.Keep(false);
  // Turning keeping off also drops the "before" line already stored.
  EXPECT_TRUE(cap.Lines().empty());
  __android_log_print(ANDROID_LOG_INFO, "QOR_TEST", "while off");
  EXPECT_TRUE(cap.Lines().empty());
  cap.Keep(true);
  __android_log_print(ANDROID_LOG_INFO, "QOR_TEST", "after");
  auto lines = cap.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("after", lines[0].text);
}

}  // namespace
