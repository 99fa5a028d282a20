/*
 * Tests libvoltctl's setters, status getters and JNI methods on a board whose kernel files are
 * prepared for each case. A file can be empty, missing, a directory, or a link to /dev/full. Each
 * case checks the return value, the exact bytes written, the single error line and that no
 * descriptor stays open. The extended-state tests rely on the library's process-wide flag, which
 * the fixture returns to "not extended" before every test. The status tests drive a qor_io model
 * whose requests can be made to fail or whose node can be removed.
 */
#include "voltctl/voltctl.h"

#include <android/log.h>
#include <errno.h>
#include <jni.h>
#include <limits.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "plovo/board/open_watch.h"
#include "plovo/board/qor_io.h"
#include "plovo/testing/log_capture.h"

extern "C" {
// The library header declares no JNI methods, so they are declared here to be called with null
// arguments.
jint Java_qor_pstate_PowerState_nativeSetCpuBoostEx(JNIEnv*, jobject, jint);
jint Java_qor_power_PowerManagerEx_nativeSetPowerStateEx(JNIEnv*, jobject, jint);
jint Java_qor_power_PowerReading_nativeSetPowerStateIdle(JNIEnv*, jobject, jint);
jint Java_qor_power_PowerManagerEx_nativeGetKeyStatus(JNIEnv*, jobject);
jint Java_qor_power_PowerManagerEx_nativeGetTouchStatus(JNIEnv*, jobject);
jint Java_qor_power_PowerManagerEx_nativeSetTouchSampleRate(JNIEnv*, jobject, jint);
jint Java_qor_power_PowerManagerEx_nativeGetTouchSampleRate(JNIEnv*, jobject);
}

namespace {

using namespace plovo::board;
using plovo::testing::LogCapture;

constexpr char kTag[] = "PowerManagerEx-JNI";
// These paths must equal the library's own. The device-control node is reached through the qor_io
// model instead.
constexpr char kGovernor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
constexpr char kExtended[] = "/sys/power/state-extended";
constexpr char kIdle[] = "/sys/power/state-idle";
constexpr char kScanFreq[] = "/sys/devices/virtual/input/input1/scanningFreq";

// How a kernel file looks before the call.
enum class File {
  kEmpty,      // present and writable
  kMissing,    // open fails with ENOENT
  kDirectory,  // open for writing fails with EISDIR (root may write any file)
  kFull,       // opens, every write fails with ENOSPC
};

// Builds the exact expected line from one of the library's formats. For example, Errno("Failed
// open SCANFREQ_DEV: errno=%d\n", ENOENT) gives that text with ENOENT's number. 128 bytes hold
// every format used here.
std::string Errno(const char* format, int err) {
  char buf[128];
  snprintf(buf, sizeof(buf), format, err);
  return buf;
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extended-power flag lives as long as the library: bring it back to
    // "not extended" whatever an earlier test left.
    Prepare(kExtended, File::kEmpty);
    // If an earlier test left the flag set, this writes "0" into an empty, writable file and
    // clears it; otherwise it writes nothing. Either way the flag ends false.
    setPowerStateEx(0);
    // Empties the file again so the test starts with no content.
    Prepare(kExtended, File::kEmpty);
  }

  void Prepare(const char* path, File kind) {
    // Removing first lets each kind start clean, replacing a directory or link left at that path
    // by an earlier row.
    board_.Remove(path);
    switch (kind) {
      case File::kEmpty:
        ASSERT_TRUE(board_.WriteFile(path, ""));
        break;
      case File::kMissing:
        break;
      case File::kDirectory:
        ASSERT_TRUE(board_.MakeDirs(path));
        break;
      case File::kFull:
        // kFull creates the parent directories and links the path to /dev/full. The open then
        // succeeds and every write fails with ENOSPC.
        ASSERT_TRUE(board_.MakeDirs(std::string(path).substr(0, std::string(path).rfind('/'))));
        ASSERT_EQ(0, symlink("/dev/full", board_.Path(path).c_str()));
        break;
    }
  }

  // "(unreadable)" never equals an expected content, so a missing file fails the comparison
  // instead of matching "".
  std::string Content(const char* path) {
    std::string s;
    return board_.ReadFile(path, &s) ? s : "(unreadable)";
  }

  Board board_{Profile::Small(8, 8)};
  // Declared after board_ because the model belongs to the board.
  QorIoModel& qor_io_ = board_.Add<QorIoModel>();
};

// The "other boost, no governor file" row shows that state 2 still fails with -1: the file is
// opened before the state is looked at.
TEST_F(Controls, Writers_WriteTheirExactBytesOrReportTheFailure) {
  struct Row {
    const char* name;
    const char* path;
    File file;
    std::function<int()> call;
    int want;
    const char* written;  // file content afterwards (kEmpty only)
    std::string log;      // the one failure line, if any
  } rows[] = {
      {"normal governor", kGovernor, File::kEmpty, [] { return setCpuBoost(0); }, 0, "interactive", ""},
      {"boosted governor", kGovernor, File::kEmpty, [] { return setCpuBoost(1); }, 0, "performance", ""},
      {"other boost", kGovernor, File::kEmpty, [] { return setCpuBoost(2); }, 0, "", ""},
      {"other boost, no governor file", kGovernor, File::kMissing, [] { return setCpuBoost(2); }, -1, nullptr,
       Errno("Failed open CPU_GOVERNOR_PATH: errno=%d\n", ENOENT)},
      {"governor not writable", kGovernor, File::kDirectory, [] { return setCpuBoost(1); }, -1, nullptr,
       Errno("Failed open CPU_GOVERNOR_PATH: errno=%d\n", EISDIR)},
      {"governor write fails", kGovernor, File::kFull, [] { return setCpuBoost(0); }, -1, nullptr,
       Errno("Failed setting CPU_GOVERNOR_PATH: errno=%d\n", ENOSPC)},
      {"idle on", kIdle, File::kEmpty, [] { return setPowerStateIdle(1); }, 0, "1", ""},
      {"idle off", kIdle, File::kEmpty, [] { return setPowerStateIdle(0); }, 0, "0", ""},
      {"other idle", kIdle, File::kEmpty, [] { return setPowerStateIdle(5); }, 0, "", ""},
      {"no idle file", kIdle, File::kMissing, [] { return setPowerStateIdle(1); }, -1, nullptr,
       Errno("Failed open POWER_STATE_IDLE_DEV: errno=%d\n", ENOENT)},
      {"idle write fails", kIdle, File::kFull, [] { return setPowerStateIdle(0); }, -1, nullptr,
       Errno("Failed setting POWER_STATE_IDLE_DEV: errno=%d\n", ENOSPC)},
      {"rate", kScanFreq, File::kEmpty, [] { return setTouchSampleRate(120); }, 0, "120", ""},
      {"negative rate", kScanFreq, File::kEmpty, [] { return setTouchSampleRate(-5); }, 0, "-5", ""},
      {"largest rate", kScanFreq, File::kEmpty, [] { return setTouchSampleRate(INT_MAX); }, 0, "2147483647", ""},
      {"smallest rate", kScanFreq, File::kEmpty, [] { return setTouchSampleRate(INT_MIN); }, 0, "-2147483648", ""},
      {"no rate file", kScanFreq, File::kMissing, [] { return setTouchSampleRate(60); }, -1, nullptr,
       Errno("Failed open SCANFREQ_DEV: errno=%d\n", ENOENT)},
      {"rate write fails", kScanFreq, File::kFull, [] { return setTouchSampleRate(60); }, -1, nullptr,
       Errno("Failed setting SCANFREQ_DEV: errno=%d\n", ENOSPC)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Prepare(r.path, r.file);
    LogCapture log;
    EXPECT_EQ(r.want, r.call());
    // Content is compared only for kEmpty rows, where the file is readable; the other rows carry
    // nullptr.
    if (r.written != nullptr) {
      EXPECT_EQ(r.written, Content(r.path));
    }
    const auto lines = log.Lines();
    if (r.log.empty()) {
      EXPECT_TRUE(lines.empty()) << log.Dump();
    } else {
      ASSERT_EQ(1u, lines.size()) << log.Dump();
      EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
      EXPECT_EQ(kTag, lines[0].tag);
      EXPECT_EQ(r.log, lines[0].text);
    }
    // Every path, failures included, must leave the file closed.
    EXPECT_EQ(0, OpenDescriptorsOf(board_.Path(r.path)));
  }
}

// After SetUp the flag is false, so the steps trace as follows. 0 writes nothing; 1 writes "1" and
// logs 1; 1 again writes nothing; 2 is neither value; 0 writes "0"; 0 again writes nothing; 1
// writes "1". A line is logged only when something was written.
TEST_F(Controls, ExtendedState_IsWrittenOnlyWhenItChanges) {
  // Each step starts from an empty file, so "" means nothing was written.
  struct Step {
    int state;
    const char* written;
    int logged;  // the library's own "nativeSetPowerStateEx is %d" line
  } steps[] = {
      {0, "", -1},  // leaving right after load: the process never entered
      {1, "1", 1}, {1, "", -1}, {2, "", -1}, {0, "0", 0}, {0, "", -1}, {1, "1", 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++ << " state " << s.state);
    // Each step re-empties the file, so "" means this step wrote nothing.
    Prepare(kExtended, File::kEmpty);
    LogCapture log;
    EXPECT_EQ(0, setPowerStateEx(s.state));
    EXPECT_EQ(s.written, Content(kExtended));
    const auto lines = log.Lines();
    if (s.logged < 0) {
      EXPECT_TRUE(lines.empty()) << log.Dump();
    } else {
      ASSERT_EQ(1u, lines.size()) << log.Dump();
      EXPECT_EQ(Errno("nativeSetPowerStateEx is %d \n", s.logged), lines[0].text);
    }
  }
}

// The write fails with ENOSPC and the flag stays false. If the flag had been set, the second
// request for 1 would have written nothing instead of "1".
TEST_F(Controls, ExtendedState_FailedWriteKeepsTheFlagSoTheRequestIsRetried) {
  Prepare(kExtended, File::kFull);
  LogCapture log;
  EXPECT_EQ(-1, setPowerStateEx(1));
  EXPECT_TRUE(log.Contains(kTag, Errno("Failed setting POWER_STATE_EXTEND_DEV: errno=%d\n", ENOSPC))) << log.Dump();
  Prepare(kExtended, File::kEmpty);
  EXPECT_EQ(0, setPowerStateEx(1));
  EXPECT_EQ("1", Content(kExtended));
}

// State 2 would write nothing, yet the missing file still makes the call fail with -1 after one
// open-failure line.
TEST_F(Controls, ExtendedState_MissingFileFailsWhateverTheState) {
  Prepare(kExtended, File::kMissing);
  LogCapture log;
  EXPECT_EQ(-1, setPowerStateEx(2));
  EXPECT_EQ(1u, log.Count(kTag, Errno("Failed open POWER_STATE_EXTEND_DEV: errno=%d\n", ENOENT))) << log.Dump();
}

// The "answers 1" row shows that a positive request result counts as failure too. The request is
// still journaled once, and the getter returns -1.
TEST_F(Controls, Status_IsReadFromTheDeviceControlNode) {
  struct Row {
    const char* name;
    unsigned long request;
    std::function<int32_t()> call;
    int fail_ret, fail_err;  // 0: the node answers
    bool unplugged;
    int32_t want;
    std::string log;
  } rows[] = {
      {"key", 400, getKeyStatus, 0, 0, false, 7, ""},
      {"touch", 401, getTouchStatus, 0, 0, false, -3, ""},
      {"key request fails", 400, getKeyStatus, -1, EIO, false, -1,
       Errno("Failed operate QOR_DEV: errno=%d\n", EIO)},
      {"touch request answers 1", 401, getTouchStatus, 1, EINVAL, false, -1,
       Errno("Failed operate QOR_DEV: errno=%d\n", EINVAL)},
      {"no node", 400, getKeyStatus, 0, 0, true, -1, Errno("Failed open QOR_DEV: errno=%d\n", ENOENT)},
  };
  // Set once, before the loop. The touch status -3 shows that a negative status comes back as the
  // driver stored it.
  qor_io_.SetKeyStatus(7);
  qor_io_.SetTouchStatus(-3);
  for (const Row& r : rows) {  // the unplugged row last: it removes the node
    SCOPED_TRACE(r.name);
    board_.journal().Clear();
    qor_io_.Fail(r.request, r.fail_ret, r.fail_err);
    if (r.unplugged) qor_io_.Unplug();
    LogCapture log;
    EXPECT_EQ(r.want, r.call());
    if (r.log.empty()) {
      EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    } else {
      EXPECT_EQ(1u, log.Count(kTag, r.log)) << log.Dump();
    }
    // When unplugged, the open fails before any request, so none is journaled.
    const size_t requests = r.unplugged ? 0 : 1;
    EXPECT_EQ(requests, board_.journal().Entries("qor_io", r.request == 400 ? "KEY_STATUS" : "TOUCH_STATUS").size());
    EXPECT_EQ(0, qor_io_.OpenDescriptors());
    qor_io_.Fail(r.request, 0, 0);
  }
}

// Every kernel file, the attributes and the device-control node alike, is
// opened read-write.
TEST_F(Controls, EveryFileIsOpenedReadWrite) {
  // The extended file is not prepared here because SetUp already left it empty.
  for (const char* path : {kGovernor, kIdle, kScanFreq}) Prepare(path, File::kEmpty);
  auto& watch = board_.Add<OpenWatch>(std::vector<std::string>{kGovernor, kExtended, kIdle, kScanFreq});
  board_.journal().Clear();
  EXPECT_EQ(0, setCpuBoost(1));
  // SetUp left the flag false, so this call writes and opens the extended file exactly once.
  EXPECT_EQ(0, setPowerStateEx(1));
  EXPECT_EQ(0, setPowerStateIdle(1));
  EXPECT_EQ(0, setTouchSampleRate(60));
  EXPECT_EQ(0, getKeyStatus());
  EXPECT_EQ(0, getTouchStatus());
  for (const char* path : {kGovernor, kExtended, kIdle, kScanFreq}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(std::vector<int>{O_RDWR}, watch.AccessModes(path));
  }
  // The node's opens are counted through the board's journal, not the OpenWatch: one open for each
  // getter call.
  const auto opens = board_.journal().Entries("qor_io", "open");
  ASSERT_EQ(2u, opens.size());
  for (const auto& e : opens) EXPECT_EQ(O_RDWR, OpenFlags(e) & O_ACCMODE);
}

TEST_F(Controls, JniSetters_LogTheArgumentFirstAndReturnZeroEvenOnFailure) {
  // No kernel files at all: every native call fails.
  struct Row {
    const char* name;
    jint (*call)(JNIEnv*, jobject, jint);
    const char* format;
  } rows[] = {
      {"cpu boost", Java_qor_pstate_PowerState_nativeSetCpuBoostEx, "nativeSetCpuBoostEx is %d \n"},
      {"extended", Java_qor_power_PowerManagerEx_nativeSetPowerStateEx, "nativeSetPowerStateEx is %d \n"},
      {"idle", Java_qor_power_PowerReading_nativeSetPowerStateIdle, "nativeSetPowerStateIdle is %d \n"},
      {"rate", Java_qor_power_PowerManagerEx_nativeSetTouchSampleRate, "nativeSetTouchSampleRate rate:%d \n"},
  };
  // SetUp created the extended file, so it is removed here. This makes all four setters fail at
  // the open.
  Prepare(kExtended, File::kMissing);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    EXPECT_EQ(0, r.call(nullptr, nullptr, 1));
    const auto lines = log.Lines();
    ASSERT_EQ(2u, lines.size()) << log.Dump();
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
    EXPECT_EQ(Errno(r.format, 1), lines[0].text);
    EXPECT_NE(std::string::npos, lines[1].text.find("Failed open")) << log.Dump();
  }
}

TEST_F(Controls, JniGetters_LogAndReturnWhatWasRead) {
  qor_io_.SetKeyStatus(4);
  LogCapture log;
  EXPECT_EQ(4, Java_qor_power_PowerManagerEx_nativeGetKeyStatus(nullptr, nullptr));
  // Unplugging makes the touch getter fail, and its JNI method logs and returns -1.
  qor_io_.Unplug();
  EXPECT_EQ(-1, Java_qor_power_PowerManagerEx_nativeGetTouchStatus(nullptr, nullptr));
  EXPECT_EQ(1u, log.Count(kTag, "nativeGetKeyStatus is 4 \n")) << log.Dump();
  EXPECT_EQ(1u, log.Count(kTag, "nativeGetTouchStatus is -1 \n")) << log.Dump();

  board_.journal().Clear();
  log.Clear();
  // Reading the scanning frequency back logs nothing and touches no file, so the journal stays
  // empty.
  EXPECT_EQ(0, Java_qor_power_PowerManagerEx_nativeGetTouchSampleRate(nullptr, nullptr));
  EXPECT_EQ(0, getTouchSampleRate());
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  EXPECT_TRUE(board_.journal().Entries().empty());
}

}  // namespace
