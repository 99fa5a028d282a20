// The engine's entry points: start and stop order, the plain setters and
// the offset and rotation codes, the signal handler.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "engine_fixture.h"
#include "plovo/board/evdev.h"

namespace quillpad_test {
namespace {

// Each test drives the engine's public entry points against a virtual board with the framebuffer,
// composer, standard input devices and power attribute, which SetUp adds before the test runs.
// Start and stop order is checked through the captured log: LineOf gives the index of a text's
// first line, so comparing two indices proves one step was logged before another. TearDown always
// calls NDrawSkia2FBUnInit, so a test may leave the engine running. Setters are checked by reading
// the engine record directly. The stress test runs setters, pen strokes and start/stop cycles on
// three threads at once.
class EngineTest : public BoardTest {
 protected:
  // The base SetUp clears the hardware-type and rotation properties and resets the engine record;
  // without it, values from the previous test would carry over.
  void SetUp() override {
    BoardTest::SetUp();
    pen_ = AddEngineDevices();
  }
  void TearDown() override { NDrawSkia2FBUnInit(); }
  plovo::board::InputDevice* pen_ = nullptr;
  Draw& d() { return engine_record(); }
  plovo::board::InputDevice& board_pen() { return *pen_; }

  // Index of the first captured line containing text, or -1.
  int LineOf(const std::string& text) {
    auto lines = log_.Lines();
    // Only the earliest match counts, so a text logged twice is placed at its first position.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST_F(EngineTest, Init_StartsDrawSideThenInputSide_Twice_ReturnsOne) {
  ASSERT_EQ(0, NDrawSkia2FBInit());
  EXPECT_EQ(&d(), g_draw);
  EXPECT_NE(nullptr, fb.base);
  EXPECT_NE(nullptr, d().looper.get());
  // Both indices come from one capture, so the EXPECT_LT below proves the draw side logged its
  // start before the input side did.
  int draw_started = LineOf("] fb_init_started");
  int input_started = LineOf("input_pen_init function JUST STARTED");
  ASSERT_NE(-1, draw_started);
  ASSERT_NE(-1, input_started);
  EXPECT_LT(draw_started, input_started);

  // The log is cleared so the checks below see only the second call: it returns 1 and keeps the
  // same draw thread, and neither side logs a start or "already initial".
  pthread_t first = draw_thread;
  log_.Clear();
  EXPECT_EQ(1, NDrawSkia2FBInit());
  EXPECT_TRUE(pthread_equal(first, draw_thread));
  EXPECT_FALSE(log_.Contains("", "input_pen_init function JUST STARTED"));
  EXPECT_FALSE(log_.Contains(kDrawTag, "already initial"));
}

TEST_F(EngineTest, UnInit_StopsInputSideThenDrawSide_AndAllowsANewStart) {
  ASSERT_EQ(0, NDrawSkia2FBInit());
  NDrawSkia2FBUnInit();
  // Each later marker must come after the one before it (allocator uninit, input exit, draw thread
  // finish, draw exit), so the sides stop in the reverse of their start order.
  int begin = LineOf("] draw.allocator.uninit finished");
  int input_done = LineOf("] input_pen_exit finished");
  int draw_finish = LineOf("] draw thread finish");
  int draw_done = LineOf("] draw_exit finished");
  ASSERT_NE(-1, begin);
  EXPECT_LT(begin, input_done);
  EXPECT_LT(input_done, draw_finish);
  EXPECT_LT(draw_finish, draw_done);
  EXPECT_EQ(nullptr, fb.base);

  log_.Clear();
  ASSERT_EQ(0, NDrawSkia2FBInit());
  EXPECT_NE(nullptr, fb.base);
  EXPECT_TRUE(log_.Contains("", "input_pen_init function JUST STARTED"));
}

TEST_F(EngineTest, Init_ResetsPressureWidth_KeepsAStrokeWidthSetBefore) {
  NDrawSetMaxStrokeWidthWhenUsingPressure(nullptr, nullptr, 20);
  NDrawSetStrokeWidth(nullptr, nullptr, 4);
  ASSERT_EQ(0, NDrawSkia2FBInit());
  // Init puts the pressure maximum back to -1 whatever was set before, while the width 4 set
  // earlier survives; a setter called after Init then stores 20.
  EXPECT_EQ(-1, d().max_stroke_width.load());
  EXPECT_EQ(4.0f, d().stroke_paint.getStrokeWidth());
  NDrawSetMaxStrokeWidthWhenUsingPressure(nullptr, nullptr, 20);
  EXPECT_EQ(20, d().max_stroke_width.load());
}

TEST_F(EngineTest, MainInitial_StartsBothSidesWithoutTheInitFlag) {
  NDrawSetMaxStrokeWidthWhenUsingPressure(nullptr, nullptr, 20);
  // main_initial also resets the pressure width and maps the framebuffer, but a following
  // NDrawSkia2FBInit still returns 0 because the init flag stays unset.
  EXPECT_EQ(0, main_initial());
  EXPECT_EQ(-1, d().max_stroke_width.load());
  EXPECT_NE(nullptr, fb.base);
  // Not counted as a start: the Java start still runs (its sides say they
  // are running already).
  log_.Clear();
  EXPECT_EQ(0, NDrawSkia2FBInit());
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw thread already initial!!"));
}

// The threads of this process, with their nice values (/proc/self/task).
std::map<int, int> TaskNiceValues() {
  // Maps thread id to nice value; if the directory cannot be opened the map is empty, which the
  // test rejects.
  std::map<int, int> out;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so the last ')' marks its
    // end; parsing starts two characters on, past ") ".
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(text.substr(paren + 2));
    std::string f;
    // Fields from the state (3rd) on; the nice value is the 19th.
    for (int i = 3; i <= 19 && (fields >> f); ++i) {
    }
    // After the loop, f holds the 19th field, the nice value; a stat with fewer fields leaves f at
    // the last one read.
    out[atoi(e->d_name)] = atoi(f.c_str());
  }
  closedir(d);
  return out;
}

// The whole pen path runs at the highest priority: every thread the start
// creates has nice value -20.
TEST_F(EngineTest, Init_ThreadsRunAtNiceMinus20) {
  // From an ordinary priority (an earlier start raised this thread's).
  ASSERT_EQ(0, setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 0));
  // The snapshot is taken before the start, so only threads missing from it count as created by
  // Init.
  const std::map<int, int> before = TaskNiceValues();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(0, NDrawSkia2FBInit());
  int created = 0;
  for (const auto& [tid, nice] : TaskNiceValues()) {
    if (before.count(tid) != 0) continue;
    ++created;
    EXPECT_EQ(-20, nice) << "thread " << tid;
  }
  EXPECT_GE(created, 3) << "draw, input and looper threads";
}

TEST_F(EngineTest, Setters_ReachTheEngineRecord) {
  // 0x80FF0000 passes through jint as a negative int, and its bit pattern reads back unchanged as
  // the ARGB colour.
  NDrawSetPaintColor(nullptr, nullptr, static_cast<jint>(0x80FF0000u));
  EXPECT_EQ(0x80FF0000u, d().stroke_paint.getColor());
  NDrawSetStrokeWidth(nullptr, nullptr, 13);
  EXPECT_EQ(13.0f, d().stroke_paint.getStrokeWidth());
  NDrawSetPenType(2);
  EXPECT_EQ(2, d().pen_type.load());
  NDrawSetUpdateMode(nullptr, nullptr, 0x22);
  EXPECT_EQ(0x22, d().update_region.update_mode);
  NDrawScreenshot();
  EXPECT_TRUE(log_.Contains(kMainTag, "] Screenshot"));
}

// Each case sets offset (1, 2) with code 0, then (5, 7) with the case's code. Codes 0, 1, 8 and 9
// store the pair rotated: 0 keeps (5, 7), 1 gives (7, -5), 8 negates both to (-5, -7), and 9 gives
// (-7, 5). Any other code, such as 2 or -1, leaves the earlier (1, 2).
TEST_F(EngineTest, InputOffsetRotation_StoresTheRotatedPairForFourCodes) {
  struct Case {
    int code;
    int32_t x, y;
  } cases[] = {{0, 5, 7}, {1, 7, -5}, {8, -5, -7}, {9, -7, 5}, {2, 1, 2}, {-1, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    NDrawSetInputOffsetRotation(nullptr, nullptr, 1, 2, 0);
    NDrawSetInputOffsetRotation(nullptr, nullptr, 5, 7, c.code);
    EXPECT_EQ(c.x, d().input_offset_x);
    EXPECT_EQ(c.y, d().input_offset_y);
  }
}

// Every code is stored as the rotation, but only 0, 1, 8 and 9 zero the offset (5, 7) set just
// before; codes 3, 2 and -7 keep it.
TEST_F(EngineTest, InputRotation_StoresEveryCode_ZeroesTheOffsetForFour) {
  struct Case {
    int code;
    bool zeroes;
  } cases[] = {{0, true}, {1, true}, {8, true}, {9, true}, {3, false}, {2, false}, {-7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    NDrawSetInputOffsetRotation(nullptr, nullptr, 5, 7, 0);
    NDrawSetInputRotation(nullptr, nullptr, c.code);
    EXPECT_EQ(c.code, d().input_rotation);
    EXPECT_EQ(c.zeroes ? 0 : 5, d().input_offset_x);
    EXPECT_EQ(c.zeroes ? 0 : 7, d().input_offset_y);
  }
}

TEST_F(EngineTest, SetDrawRegion_NullPacket_ReturnsMinusOne) {
  EXPECT_EQ(-1, NDrawSetDrawRegion(nullptr, nullptr, nullptr));
  EXPECT_TRUE(log_.Contains(kMainTag, "] packet is null"));
}

TEST_F(EngineTest, Switch_PausesBothSidesAndReleasesTheComposer) {
  ASSERT_EQ(0, NDrawSkia2FBInit());
  composer_->ClearCalls();
  NDrawSwitch(nullptr, nullptr, 0);
  auto calls = composer_->Calls("controlSurfaceFlinger");
  ASSERT_EQ(1u, calls.size());
  // The pause makes one controlSurfaceFlinger call with argument 1 and leaves the composer
  // released; switching back on makes no further call, so the count stays at 1.
  EXPECT_EQ(1, calls[0].arg);
  EXPECT_FALSE(composer_->held());
  NDrawSwitch(nullptr, nullptr, 1);
  EXPECT_EQ(1u, composer_->Calls("controlSurfaceFlinger").size());
}

TEST_F(EngineTest, SignalHandler_OnlyCounts_TheLineIsLoggedAtStop) {
  ASSERT_EQ(0, NDrawSkia2FBInit());
  struct sigaction sa;
  ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &sa));
  EXPECT_EQ(reinterpret_cast<void*>(signal_handler), reinterpret_cast<void*>(sa.sa_handler));
  // Without SA_RESTART, a blocking call interrupted by SIGUSR1 returns EINTR instead of being
  // restarted.
  EXPECT_EQ(0, sa.sa_flags & SA_RESTART);
  log_.Clear();
  raise(SIGUSR1);
  // The handler only counts and logs nothing when the signal arrives; its "[signal_handler " line
  // appears only once NDrawSkia2FBUnInit runs.
  EXPECT_FALSE(log_.Contains("", "Received signal!"));
  NDrawSkia2FBUnInit();
  EXPECT_GE(log_.Count(kMainTag, "[signal_handler "), 1u) << log_.Dump();
}

TEST_F(EngineTest, GotSignal_StopsBothSides) {
  ASSERT_EQ(0, NDrawSkia2FBInit());
  // got_signal stops both sides by itself: the mapping is gone, the main cancel is logged and the
  // draw thread finishes.
  got_signal(SIGUSR1);
  EXPECT_EQ(nullptr, fb.base);
  EXPECT_TRUE(log_.Contains(kMainTag, "[main_thread_cancel "));
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw thread finish"));
}

// Java setters, pen strokes, pauses and start/stop cycles all at once. The
// ThreadSanitizer build is what proves it: every field the input thread reads
// while a setter writes it must be guarded or atomic.
TEST_F(EngineTest, Stress_SettersStrokesPausesAndCycles_RaceFreeAndNeverHang) {
  std::atomic<bool> done{false};
  int java_region[] = {0, 0, 30, 40, 5, 5, 20, 20};
  std::thread setters([&] {
    for (int i = 0; !done; ++i) {
      NDrawSetStrokeWidth(nullptr, nullptr, 1 + i % 9);
      // The multiplier varies the colour bits from one iteration to the next, using defined
      // unsigned wraparound, and the OR keeps alpha at 0xFF.
      NDrawSetPaintColor(nullptr, nullptr, static_cast<jint>(0xFF000000u | (i * 2654435761u)));
      NDrawSetMaxStrokeWidthWhenUsingPressure(nullptr, nullptr, i % 3 == 0 ? -1 : 12);
      NDrawSetPenType(1 + i % 3);
      NDrawSetUpdateMode(nullptr, nullptr, i % 7);
      NDrawSetInputOffset(nullptr, nullptr, i % 5, -(i % 4));
      NDrawSetInputOffsetRotation(nullptr, nullptr, i, -i, i % 10);
      NDrawSetInputRotation(nullptr, nullptr, i % 10);
      setActiveRegions(1 + i % 2, java_region);
      rotateActiveRegions();
      int ltrb[] = {i % 3, i % 2, 30, 20};
      setSkiaFBDrawRegion(ltrb, &d());
      // Passes 0 on every fourth iteration, so the engine is paused a quarter of the time and
      // switched on otherwise.
      NDrawSwitch(nullptr, nullptr, i % 4 != 0);
    }
  });
  std::thread strokes([&] {
    for (int i = 0; !done; ++i) {
      plovo::board::Stroke s;
      for (int k = 0; k < 6; ++k) {
        // The moduli keep points inside the 40 x 30 panel and pressure below 4096.
        s.points.push_back(plovo::board::StrokePoint{(i + 5 * k) % 40, (3 * i + k) % 30,
                                                     (i * 97 + k * 500) % 4096});
      }
      board_pen().WriteStroke(s);
      // Faster than any pen still, but not so fast that every read finds
      // the queue overflowed: after an overflow the reader drops the whole
      // backlog and resynchronises, and a flood that never lets it catch
      // up would leave nothing drawn.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  // Cycles for 800 ms, leaving the engine running 5 ms per cycle while the other two threads keep
  // going; the start and stop return values are not checked.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  int cycles = 0;
  while (std::chrono::steady_clock::now() < end) {
    NDrawSkia2FBInit();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    NDrawSkia2FBUnInit();
    ++cycles;
  }
  done = true;
  setters.join();
  strokes.join();
  EXPECT_GT(cycles, 3);
  // At least one lineTo from the input side shows that strokes still reached drawing despite the
  // pauses and restarts.
  EXPECT_TRUE(log_.Contains("QOR_DRAW-JNI_INPUT", "] lineTo (")) << "no segment was ever drawn";
}

}  // namespace
}  // namespace quillpad_test
