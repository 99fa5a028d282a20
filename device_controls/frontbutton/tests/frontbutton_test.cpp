/*
 * Tests setHomeKeyState and its JNI method against a board that provides the pad attribute's path.
 * The checks cover the digit written for each state, the read-write open, and the close on every
 * path. They also cover concurrent callers leaving no descriptor open, a failed write going
 * unreported, and an open failure logged with its errno that leaves -1 in handle.
 */
#include "frontbutton/frontbutton.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plovo/board/board.h"
#include "plovo/board/open_watch.h"
#include "plovo/board/qor_io.h"
#include "plovo/testing/log_capture.h"
#include "plovo/testing/together.h"

// The library header declares only setHomeKeyState and handle, so the JNI method is declared here
// to be called directly.
extern "C" jint Java_qor_power_PowerManagerEx_nativesetHomeKeyState(JNIEnv*, jobject, jint);

namespace {

using namespace plovo::board;
using plovo::testing::LogCapture;

constexpr char kTag[] = "HomeKey-JNI";
// Must equal the path the library opens; otherwise every test sees the open fail.
constexpr char kPad[] = "/sys/class/i2c-dev/i2c-2/device/2-0043/homepad_enable";

// States 3 and -1 write nothing but still return 0, because the attribute did open. Each row
// empties the file first, so its content shows only that row's write.
TEST(HomePad, State_WritesItsDigitOrNothing_AndClosesTheAttribute) {
  struct Row {
    int32_t state;
    const char* written;
  } rows[] = {{0, "0"}, {1, "1"}, {2, "2"}, {3, ""}, {-1, ""}};
  Board board(Profile::Small(8, 8));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    ASSERT_TRUE(board.WriteFile(kPad, ""));
    // Reset to -1 so that the later EXPECT_GE shows this call stored its own descriptor number.
    handle = -1;
    LogCapture log;
    EXPECT_EQ(0, setHomeKeyState(r.state));
    std::string content;
    ASSERT_TRUE(board.ReadFile(kPad, &content));
    EXPECT_EQ(r.written, content);
    EXPECT_GE(handle, 0);  // the number of the descriptor just closed
    EXPECT_EQ(0, OpenDescriptorsOf(board.Path(kPad)));
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  }
}

// Calls on several Java threads at once: each must write through and close
// the descriptor it opened itself, whatever another call left in handle.
TEST(HomePad, ConcurrentCalls_EachClosesItsOwnDescriptor) {
  // 8 threads × 2000 calls make 16,000 opens. (t + i) % 3 cycles through 0, 1 and 2, so every call
  // writes a digit.
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  Board board(Profile::Small(8, 8));
  ASSERT_TRUE(board.WriteFile(kPad, ""));
  std::atomic<int> failures{0};
  plovo::testing::RunTogether(kThreads, [&](int t) {
    for (int i = 0; i < kCalls; ++i) {
      if (setHomeKeyState((t + i) % 3) != 0) failures++;
    }
  });
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, OpenDescriptorsOf(board.Path(kPad))) << "descriptors of the pad left open";
}

TEST(HomePad, OpensTheAttributeReadWrite) {
  Board board(Profile::Small(8, 8));
  ASSERT_TRUE(board.WriteFile(kPad, ""));
  auto& watch = board.Add<OpenWatch>(std::vector<std::string>{kPad});
  EXPECT_EQ(0, setHomeKeyState(1));
  // State 7 writes nothing, yet the attribute is still opened read-write.
  EXPECT_EQ(0, setHomeKeyState(7));
  EXPECT_EQ((std::vector<int>{O_RDWR, O_RDWR}), watch.AccessModes(kPad));
}

TEST(HomePad, FailedWrite_GoesUnreported) {
  Board board(Profile::Small(8, 8));
  ASSERT_TRUE(board.MakeDirs("/sys/class/i2c-dev/i2c-2/device/2-0043"));
  // A link to /dev/full lets the open succeed while every write fails, which shows the write error
  // returns 0 and logs nothing.
  ASSERT_EQ(0, symlink("/dev/full", board.Path(kPad).c_str()));
  LogCapture log;
  EXPECT_EQ(0, setHomeKeyState(1));
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST(HomePad, NoAttribute_LogsTheOpenFailure_LeavesMinusOneInHandle) {
  struct Row {
    const char* name;
    bool directory;  // a directory in the attribute's place: EISDIR
    int err;
  } rows[] = {{"missing", false, ENOENT}, {"not writable", true, EISDIR}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board board(Profile::Small(8, 8));
    if (r.directory) {
      ASSERT_TRUE(board.MakeDirs(kPad));
    }
    LogCapture log;
    EXPECT_EQ(-1, setHomeKeyState(1));
    // A failed open stores -1 in handle whatever an earlier test left there.
    EXPECT_EQ(-1, handle);
    char want[96];
    snprintf(want, sizeof(want), "Failed setting last user activity: errno=%d\n", r.err);
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
    EXPECT_EQ(kTag, lines[0].tag);
    EXPECT_EQ(want, lines[0].text);
  }
}

// No attribute exists, so two lines are expected: the JNI method's own line first, then the open
// failure. Java still receives 0.
TEST(HomePad, Jni_LogsTheArgumentAndReturnsZeroEvenWithoutTheAttribute) {
  Board board(Profile::Small(8, 8));
  LogCapture log;
  EXPECT_EQ(0, Java_qor_power_PowerManagerEx_nativesetHomeKeyState(nullptr, nullptr, 2));
  const auto lines = log.Lines();
  ASSERT_EQ(2u, lines.size()) << log.Dump();
  EXPECT_EQ("nativesetHomeKeyState is 2 \n", lines[0].text);
  EXPECT_EQ(kTag, lines[0].tag);
  EXPECT_NE(std::string::npos, lines[1].text.find("Failed setting last user activity")) << log.Dump();
}

}  // namespace
