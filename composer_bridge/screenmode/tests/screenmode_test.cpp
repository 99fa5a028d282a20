/*
 * Tests the screen-mode bridge against a modelled board. Each android:: call must make exactly one
 * composer call that carries its argument and takes and releases one caller reference.
 * isDoneUpdateDirtyArea must return the composer's answer unchanged. The JNI entry points must log
 * one fixed line under "WMSEx-JNI", and a missing composer service must be logged once per outage.
 * The FbMap tests check that fb_init maps the framebuffer shared and read-write over its virtual
 * size through one read-write descriptor, that fb_uninit releases both and can be repeated, and
 * that each failure prints its exact text and maps nothing.
 */
#include "screenmode/screenmode.h"

#include <android/log.h>
#include <jni.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "plovo/board/composer.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/qor_io.h"
#include "plovo/testing/log_capture.h"

extern "C" {
// The tests call the JNI entry points directly and pass null for both the JNIEnv and the object.
void Java_qor_epd_WindowManagerServiceEx_forceApplyEinkUpdateMode(JNIEnv*, jobject, jint);
jint Java_qor_epd_WindowManagerServiceEx_isDoneUpdateDirtyArea(JNIEnv*, jobject);
void Java_qor_epd_WindowManagerServiceEx_setIAFWhiteScreen(JNIEnv*, jobject, jint);
void Java_qor_epd_WindowManagerServiceEx_nativeQuickRefresh(JNIEnv*, jobject, jint);
}

namespace {

using namespace plovo::board;
using plovo::testing::LogCapture;

// Tag under which every bridge log line is expected, including the outage line.
constexpr char kTag[] = "WMSEx-JNI";

// board_ is declared before composer_ so it is built first; composer_ refers to a model owned by
// the board, and each test gets a fresh 8×8 board.
class Bridge : public ::testing::Test {
 protected:
  Board board_{Profile::Small(8, 8)};
  ComposerModel& composer_ = board_.Add<ComposerModel>();
};

TEST_F(Bridge, EachFunction_MakesOneComposerCallWithItsArgumentOnItsOwnReference) {
  // The 64-bit rows show that dropframes keeps all 64 bits. Cut to 32 bits, 0x100000005 would
  // arrive as 5 and -0x200000000 as 0. INT32_MIN is written as -2147483647 - 1 because the literal
  // 2147483648 does not fit an int. The "done?" row expects 0 as the recorded argument of a call
  // that takes none.
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* op;
    int64_t arg;
  } rows[] = {
      {"force mode", [] { android::forceApplyEinkUpdateMode(34); }, "forceApplyEinkUpdateMode", 34},
      {"force negative", [] { android::forceApplyEinkUpdateMode(-1); }, "forceApplyEinkUpdateMode", -1},
      {"IAF", [] { android::setIAF_WhiteScreen(-2147483647 - 1); }, "setIAF_WhiteScreen", INT32_MIN},
      {"hold", [] { android::controlSurfaceFlinger(false); }, "controlSurfaceFlinger", 0},
      {"release", [] { android::controlSurfaceFlinger(true); }, "controlSurfaceFlinger", 1},
      {"drop above 2^32", [] { android::dropframes(INT64_C(0x100000005)); }, "dropframes", INT64_C(0x100000005)},
      {"drop negative", [] { android::dropframes(INT64_C(-0x200000000)); }, "dropframes", INT64_C(-0x200000000)},
      {"lock", [] { android::setLockNativeUpdate(true); }, "setLockNativeUpdate", 1},
      {"unlock", [] { android::setLockNativeUpdate(false); }, "setLockNativeUpdate", 0},
      {"done?", [] { android::isDoneUpdateDirtyArea(); }, "isDoneUpdateDirtyArea", 0},
  };
  // ClearCalls runs before each row so the single recorded call is that row's. The ASSERT on the
  // count stops the row before calls[0] is read when no call arrived.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    composer_.ClearCalls();
    r.call();
    auto calls = composer_.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(r.op, calls[0].op);
    EXPECT_EQ(r.arg, calls[0].arg);
    EXPECT_EQ(1, calls[0].caller_refs);  // the bridge's own reference, held for the call
    EXPECT_EQ(0, composer_.caller_refs());  // and released afterwards
  }
}

// Holds do not nest: two holds followed by one release leave the composer not held. All three
// calls must still reach the composer.
TEST_F(Bridge, HoldThenRelease_AreTwoIndependentComposerCalls) {
  android::controlSurfaceFlinger(false);
  EXPECT_TRUE(composer_.held());
  android::controlSurfaceFlinger(false);
  android::controlSurfaceFlinger(true);
  EXPECT_FALSE(composer_.held());
  EXPECT_EQ(3u, composer_.Calls("controlSurfaceFlinger").size());
}

// Negative values and INT32_MAX show that the answer is neither clamped nor reduced to a boolean,
// through both the C++ entry and the JNI entry.
TEST_F(Bridge, IsDone_PassesTheComposerAnswerThroughUnchanged) {
  for (int32_t answer : {0, 1, -5, INT32_MAX}) {
    SCOPED_TRACE(answer);
    composer_.SetDoneUpdateDirtyArea(answer);
    EXPECT_EQ(answer, android::isDoneUpdateDirtyArea());
    EXPECT_EQ(answer, Java_qor_epd_WindowManagerServiceEx_isDoneUpdateDirtyArea(nullptr, nullptr));
  }
}

// nativeQuickRefresh is expected to log at debug priority under its own text, yet to reach the
// composer as forceApplyEinkUpdateMode. The other two rows log at error priority. Each row uses a
// fresh LogCapture, so the one expected line is that row's.
TEST_F(Bridge, JniMethods_LogTheirTextAndReachTheComposer) {
  struct Row {
    const char* name;
    void (*call)(JNIEnv*, jobject, jint);
    int priority;
    const char* text;
    const char* op;
  } rows[] = {
      {"force", Java_qor_epd_WindowManagerServiceEx_forceApplyEinkUpdateMode, ANDROID_LOG_ERROR,
       "Java_qor_epd_WindowManagerServiceEx_forceApplyEinkUpdateMode", "forceApplyEinkUpdateMode"},
      {"quick refresh", Java_qor_epd_WindowManagerServiceEx_nativeQuickRefresh, ANDROID_LOG_DEBUG,
       "Java_qor_epd_WindowManagerServiceEx_QuickRefresh", "forceApplyEinkUpdateMode"},
      {"IAF", Java_qor_epd_WindowManagerServiceEx_setIAFWhiteScreen, ANDROID_LOG_ERROR,
       "Java_qor_epd_WindowManagerServiceEx_setIAF_WhiteScreen", "setIAF_WhiteScreen"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    composer_.ClearCalls();
    r.call(nullptr, nullptr, 6);
    auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(r.priority, lines[0].priority);
    EXPECT_EQ(kTag, lines[0].tag);
    EXPECT_EQ(r.text, lines[0].text);
    auto calls = composer_.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(r.op, calls[0].op);
    EXPECT_EQ(6, calls[0].arg);
  }
}

// Five calls plus the query during one outage must produce a single "unavailable" line and no
// composer call, and the query yields 0.
TEST_F(Bridge, NoComposerService_NothingCrashesAndTheOutageIsLoggedOnce) {
  LogCapture log;
  composer_.SetMissing(true);
  android::forceApplyEinkUpdateMode(1);
  android::setIAF_WhiteScreen(1);
  android::controlSurfaceFlinger(false);
  android::dropframes(1);
  android::setLockNativeUpdate(true);
  EXPECT_EQ(0, android::isDoneUpdateDirtyArea());
  EXPECT_EQ(1u, log.Count(kTag, "composer service unavailable")) << log.Dump();
  EXPECT_TRUE(composer_.Calls().empty());

  // Back, then gone again: a new outage is reported again.
  composer_.SetMissing(false);
  // The log is not cleared in between, so the count of 2 means one line for each outage. The
  // single recorded call is the one made while the service was present.
  android::controlSurfaceFlinger(true);
  composer_.SetMissing(true);
  android::controlSurfaceFlinger(true);
  EXPECT_EQ(2u, log.Count(kTag, "composer service unavailable")) << log.Dump();
  EXPECT_EQ(1u, composer_.Calls().size());
}

// ---------------------------------------------------------------------------
// Mappings of a host file in this process, by length; with `perms` (as
// /proc/self/maps writes them, "rw-s" for shared read-write) only those
// with these permissions that start at offset 0 of the file.
int MappingsOf(const std::string& node, size_t length, const char* perms = nullptr) {
  // The maps list the file the node leads to (frame memory may be a link).
  std::string path = node;
  // /proc/self/maps lists the resolved target of a link, so the node is resolved first; the node
  // path is kept if resolution fails.
  if (char* real = realpath(node.c_str(), nullptr)) {
    path = real;
    free(real);
  }
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0, offset = 0;
    char mode[8] = {0};
    // Lines that do not parse as range, permissions and offset are skipped.
    if (sscanf(line.c_str(), "%lx-%lx %7s %lx", &lo, &hi, mode, &offset) != 4) continue;
    // The path is taken from the first '/' to the end of the line; lines without a path, such as
    // anonymous mappings, never match.
    const size_t at = line.find('/');
    if (at == std::string::npos || line.substr(at) != path || hi - lo != length) continue;
    // With perms given, a mapping counts only if its permissions match exactly and it starts at
    // file offset 0.
    if (perms != nullptr && (std::string(mode) != perms || offset != 0)) continue;
    ++n;
  }
  return n;
}

// The virtual height of 1536 is twice the visible height. A mapping sized from the visible height
// would be 1024 × 768 × 2 = 1,572,864 bytes, half the length the FbMap test expects.
Profile Panel1024x1536() {
  Profile p = Profile::Small(1024, 768);
  p.yres_virtual = 1536;
  return p;
}

TEST(FbMap, Init_MapsVirtualSizeTimesBytesPerPixel_AndUninitReleasesOnce) {
  Board board(Panel1024x1536());
  board.Add<FramebufferModel>();
  const std::string fb = board.Path("/dev/graphics/fb0");
  constexpr size_t kLength = 3145728;  // 1024 x 1536 x 2
  // The board may already map the memory itself, so the test compares counts before and after
  // rather than absolute counts.
  const int before = MappingsOf(fb, kLength);  // the board's own view of the memory
  const int shared_before = MappingsOf(fb, kLength, "rw-s");
  ::testing::internal::CaptureStdout();
  android::fb_init();
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(before + 1, MappingsOf(fb, kLength));
  // Shared and writable from the first byte, so what is drawn into it is
  // the frame memory the panel shows.
  EXPECT_EQ(shared_before + 1, MappingsOf(fb, kLength, "rw-s"));
  EXPECT_EQ(1, OpenDescriptorsOf(fb));
  const auto opens = board.journal().Entries("fb0", "open");
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(O_RDWR, OpenFlags(opens[0]) & O_ACCMODE);
  android::fb_uninit();
  EXPECT_EQ(before, MappingsOf(fb, kLength));
  EXPECT_EQ(0, OpenDescriptorsOf(fb));
  // A second fb_uninit with nothing left to release must not change the mappings.
  android::fb_uninit();  // nothing left to release
  EXPECT_EQ(before, MappingsOf(fb, kLength));
}

// Each row builds a fresh board. The "no device" row adds no framebuffer model, so the open fails.
// The other rows make exactly one info request fail with EIO.
TEST(FbMap, Failures_PrintTheirTextMapNothingAndKeepTheDescriptorForUninit) {
  struct Row {
    const char* name;
    bool has_device;
    unsigned long fail_request;  // 0: none
    const char* printed;
    int descriptors_left;
  } rows[] = {
      {"no device", false, 0, "Error:open /dev/graphics/fb0 error/n", 0},
      {"fixed info", true, FBIOGET_FSCREENINFO, "error ioctl FBIOGET_FSCREENINFO\n", 1},
      {"variable info", true, FBIOGET_VSCREENINFO, "error ioctl FBIOGET_VSCREENINFO\n", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board board(Profile::Small(16, 8));
    const std::string fb = board.Path("/dev/graphics/fb0");
    if (r.has_device) board.Add<FramebufferModel>().FailNext(r.fail_request, EIO);
    // The mapping would be 16 × 8 × 2 = 256 bytes; an unchanged count means nothing was mapped.
    const int before = MappingsOf(fb, 16 * 8 * 2);
    ::testing::internal::CaptureStdout();
    android::fb_init();
    EXPECT_EQ(r.printed, ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(before, MappingsOf(fb, 16 * 8 * 2));
    // After a failed info request the descriptor stays open until fb_uninit closes it, which the
    // check after fb_uninit confirms.
    EXPECT_EQ(r.descriptors_left, OpenDescriptorsOf(fb));
    android::fb_uninit();
    EXPECT_EQ(0, OpenDescriptorsOf(fb));
  }
}

}  // namespace
