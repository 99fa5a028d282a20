// The input side's threads against the virtual board: device scan, hot-plug,
// hang-up, the stop that cannot hang, and the looper thread's delays. The
// input side runs over a record of the test's own (no draw side), so what
// the input thread stored shows in its points.
#define LOG_TAG "quillpad_test"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "input_pen.h"
#include "pen_fixture.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "plovo/properties.h"
#include "plovo/testing/log_capture.h"

namespace {

using plovo::board::InputDevice;
using plovo::board::InputDeviceSpec;
using plovo::board::InputEventData;
using plovo::board::Stroke;
using quillpad_test::kH;
using quillpad_test::kW;
using quillpad_test::PenFixture;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(5);
constexpr const char* kInputTag = "QOR_DRAW-JNI_INPUT";

// Polls cond until it holds or kPatience ran out.
bool WaitFor(const std::function<bool()>& cond) {
  const auto end = Clock::now() + kPatience;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// CPU time the thread has used.
std::chrono::nanoseconds ThreadCpu(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return std::chrono::nanoseconds(0);
  timespec ts = {};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class PenReaderTest : public ::testing::Test {
 protected:
  PenReaderTest()
      : b_(), fb_(b_.board.Add<plovo::board::FramebufferModel>()),
        input_(plovo::board::AddStandardInput(b_.board)) {
    draw_.stroke_paint.setStrokeWidth(3);
    draw_.max_stroke_width = -1;
    PenFixture::SetPanelRegions({});
  }
  ~PenReaderTest() override {
    input_pen_exit();
    set_message_delay_divisor(1);
    setActiveRegions(0, nullptr);
    rotateActiveRegions();
    reset_pen_state();
  }

  void Start() {
    ASSERT_EQ(0, input_pen_init(nullptr, &draw_));
    ASSERT_EQ(kW, g_screen_width.load());
    PenFixture::SetPanelRegions({{0, 0, kW, kH}});
  }

  size_t Points() {
    std::lock_guard<std::mutex> lock(draw_.mutex);
    return draw_.points.size();
  }
  std::vector<cursor_t> TakePoints() {
    std::lock_guard<std::mutex> lock(draw_.mutex);
    std::vector<cursor_t> out;
    out.swap(draw_.points);
    return out;
  }
  // Waits until the input thread stored at least n points.
  bool WaitPoints(size_t n) {
    std::unique_lock<std::mutex> lock(draw_.mutex);
    return draw_.cond.wait_for(lock, kPatience, [&] { return draw_.points.size() >= n; });
  }

  static Stroke Line(int x0, int x1, int y) {
    Stroke s;
    for (int x = x0; x <= x1; x += 4) s.points.push_back({x, y, 2000});
    return s;
  }

  int SlotOf(const std::string& path) const {
    for (int i = 1; i < g_poll_count; ++i) {
      if (g_device_paths[i] != nullptr && path == g_device_paths[i]) return i;
    }
    return -1;
  }

  PenFixture::BoardOnly b_;
  plovo::board::FramebufferModel& fb_;
  plovo::board::StandardInput input_;
  Draw draw_;
};

TEST_F(PenReaderTest, Scan_AxesDevicesJoin_OnlyThePenIsADigitizer) {
  plovo::testing::LogCapture logs;
  Start();
  EXPECT_EQ(1, input_pen_init(nullptr, &draw_)) << "a second start does nothing";
  input_pen_exit();
  EXPECT_EQ(3, g_poll_count) << "inotify, touch panel, pen";
  const int pen = SlotOf("/dev/input/event1");
  const int touch = SlotOf("/dev/input/event0");
  ASSERT_GT(pen, 0);
  ASSERT_GT(touch, 0);
  EXPECT_EQ(-1, SlotOf("/dev/input/event2"));
  EXPECT_TRUE(input_devices[pen].is_digitizer);
  EXPECT_FALSE(input_devices[touch].is_digitizer);
  EXPECT_EQ(b_.board.profile().pen_max_x, input_devices[pen].abs_x.maximum);
  EXPECT_EQ(b_.board.profile().pen_max_pressure, input_devices[pen].abs_pressure.maximum);
  EXPECT_STREQ("/dev/input/event1", input_devices[pen].path);
  EXPECT_EQ(1u, logs.Count(kInputTag, "error to get ads params")) << logs.Dump();
  EXPECT_EQ(1u, logs.Count(kInputTag, "Support digitizer"));
  // Read-write as the driver expects, and non-blocking: a read after poll
  // reported data must never be able to hold the thread and its stop.
  for (const char* node : {"event0", "event1", "event2"}) {
    SCOPED_TRACE(node);
    const auto opens = b_.board.journal().Entries(node, "open");
    ASSERT_EQ(1u, opens.size());
    int flags = 0;
    ASSERT_EQ(sizeof(flags), opens[0].data.size());
    memcpy(&flags, opens[0].data.data(), sizeof(flags));
    EXPECT_EQ(O_RDWR, flags & O_ACCMODE);
    EXPECT_TRUE(flags & O_NONBLOCK);
  }
}

TEST_F(PenReaderTest, ExitWithoutStart_LogsAndReturns) {
  plovo::testing::LogCapture logs;
  input_pen_exit();
  EXPECT_TRUE(logs.Contains(kInputTag, "[input_thread_cancel"));
  EXPECT_TRUE(logs.Contains(kInputTag, "input thread does not initial"));
}

TEST_F(PenReaderTest, HwRotationProperty_QuarterTurns) {
  plovo::SetProperty("ro.sf.hwrotation", "270");
  g_hw_rotation = -1;
  Start();
  EXPECT_EQ(3, g_hw_rotation.load());
  plovo::ClearProperty("ro.sf.hwrotation");
  g_hw_rotation = -1;
}

TEST_F(PenReaderTest, Stroke_PenPointsStored_TouchPanelIgnored) {
  Start();
  input_.touch.Report({{EV_ABS, ABS_X, 20}, {EV_ABS, ABS_Y, 20}, {EV_ABS, ABS_PRESSURE, 50},
                       {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  input_.pen.WriteStroke(Line(10, 30, 20));
  ASSERT_TRUE(WaitPoints(6));
  const std::vector<cursor_t> pts = TakePoints();
  ASSERT_EQ(6u, pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_EQ(10 + 4 * static_cast<int>(i), pts[i].x);
    EXPECT_EQ(20 + 1, pts[i].y) << "rows come out one lower";
  }
}

TEST_F(PenReaderTest, HotPlug_NewPenJoinsWithoutRestart) {
  InputDevice& late = b_.board.Add<InputDevice>(
      InputDeviceSpec::PenDigitizer(b_.board.profile(), "event3"), /*plugged=*/false);
  Start();
  late.Plug();
  // The slot is added by the input thread when inotify reports the entry;
  // events written before that are not seen, so write until they are.
  const auto end = Clock::now() + kPatience;
  while (Points() == 0 && Clock::now() < end) {
    late.WriteStroke(Line(10, 14, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(Points(), 0u);
  EXPECT_EQ(1u, late.open_clients());
}

TEST_F(PenReaderTest, UnplugWhileWriting_SlotClosedNoSpinOthersKeepSlots) {
  InputDevice& second = b_.board.Add<InputDevice>(
      InputDeviceSpec::PenDigitizer(b_.board.profile(), "event3"));
  Start();
  const int second_slot = SlotOf("/dev/input/event3");
  ASSERT_GT(second_slot, 0);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    while (writing.load()) input_.pen.WriteStroke(Line(10, 30, 20));
  });
  ASSERT_TRUE(WaitPoints(1));
  input_.pen.Unplug();
  writing = false;
  writer.join();
  // A slot that kept reporting its hang-up would keep the thread busy.
  const auto cpu0 = ThreadCpu(input_thread);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpu(input_thread) - cpu0);
  // A thread waiting in ppoll uses nothing; one spinning on the hang-up
  // uses all it gets (more than this even on a loaded machine).
  EXPECT_LT(used.count(), 20) << "input thread spins after the unplug (ms of CPU in 200 ms)";

  TakePoints();
  second.WriteStroke(Line(40, 48, 30));
  // The flood may have overflowed the gone pen's queue, and the report after
  // a SYN_DROPPED is skipped whichever device it comes from: the other pen
  // draws at least the rest of its stroke.
  ASSERT_TRUE(WaitPoints(2)) << "the other pen still draws";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<cursor_t> pts = TakePoints();
  EXPECT_GE(pts.size(), 2u);
  EXPECT_LE(pts.size(), 3u);
  for (const cursor_t& p : pts) {
    EXPECT_TRUE(p.x == 40 || p.x == 44 || p.x == 48) << p.x;
    EXPECT_EQ(31, p.y) << "only the other pen's stroke";
  }
  EXPECT_EQ(second_slot, SlotOf("/dev/input/event3"));
}

// A slot a gone device leaves is taken by the next device that appears:
// unplugging and plugging again and again does not grow the poll set.
TEST_F(PenReaderTest, HotPlugCycles_PollSetHoldsOnlyThePresentDevices) {
  Start();
  const int present = g_poll_count;  // inotify, touch panel, pen
  for (int i = 0; i < 1000; ++i) {
    input_.pen.Unplug();
    // A device comes back only after the reader let go of the old one, as
    // a real re-plug takes far longer than the reader needs to see the
    // hang-up: every cycle then tests that the freed slot is taken again.
#if defined(__SANITIZE_THREAD__)
    // The board counts open descriptors by looking at each of them, which
    // ThreadSanitizer takes for a race with the reader's close: a pause
    // stands in for the re-plug's time there.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
    ASSERT_TRUE(WaitFor([&] { return input_.pen.open_clients() == 0; })) << "cycle " << i;
#endif
    input_.pen.Plug();
    // The new descriptor is read once the pen coming near powers the panel.
    // The input core passes a key only when its state changes, and the first
    // report may come before the device is open: the pen leaves and comes
    // back each time round.
    b_.PowerText();
    ASSERT_TRUE(WaitFor([&] {
      input_.pen.Write({{EV_KEY, BTN_TOOL_PEN, 0}, {EV_SYN, SYN_REPORT, 0}});
      input_.pen.Write({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_SYN, SYN_REPORT, 0}});
      return b_.PowerPeek() == "1";
    })) << "cycle " << i;
  }
  EXPECT_EQ(1u, input_.pen.open_clients());
  input_pen_exit();
  // A re-plug may be seen before the hang-up of the descriptor it replaces,
  // and then takes a slot of its own: one more at most.
  EXPECT_LE(g_poll_count, present + 1);
  int with_path = 0;
  for (int i = 1; i < g_poll_count; ++i) with_path += g_device_paths[i] != nullptr;
  EXPECT_EQ(present - 1, with_path) << "a slot for each device present, none for the gone ones";
}

// The stop must come back however the signal meets the input thread: in
// its wait, busy with a flood of events, or before its first wait.
TEST_F(PenReaderTest, StartStopCycles_UnderEventFlood_NeverHang) {
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    while (writing.load()) input_.pen.WriteStroke(Line(10, 30, 20));
  });
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(0, input_pen_init(nullptr, &draw_));
    if (i % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto stop = std::async(std::launch::async, [] { input_pen_exit(); });
    if (stop.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "input_pen_exit hangs";
      std::abort();  // the threads cannot be recovered
    }
  }
  writing = false;
  writer.join();
}

// The threads of this process and the signals each has blocked now
// (/proc/self/task/*/status).
std::map<int, uint64_t> TaskBlockedSignals() {
  std::map<int, uint64_t> out;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) out[atoi(e->d_name)] = std::stoull(line.substr(7), nullptr, 16);
    }
  }
  closedir(d);
  return out;
}

// SIGUSR1 stays blocked in the input side's threads wherever they are not
// waiting for it: a stop's signal that arrives while the input thread is
// busy then stays pending for its next wait instead of being spent on the
// handler, and a message action of the looper thread is never interrupted.
TEST_F(PenReaderTest, Threads_KeepSigusr1BlockedOutsideTheirWait) {
  const std::map<int, uint64_t> before = TaskBlockedSignals();
  Start();
  input_.pen.Report({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_SYN, SYN_REPORT, 0}});
  ASSERT_TRUE(WaitFor([&] { return b_.PowerPeek() == "1"; }));
  {
    // The input thread stops at its first drawn point, busy, not waiting.
    std::unique_lock<std::mutex> hold(draw_.mutex);
    input_.pen.WriteStroke(Line(10, 30, 20));
    ASSERT_TRUE(WaitFor([&] { return b_.composer.held(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the lock's wait
    int threads = 0;
    for (const auto& [tid, blocked] : TaskBlockedSignals()) {
      if (before.count(tid) != 0) continue;
      ++threads;
      EXPECT_NE(0u, blocked & (uint64_t{1} << (SIGUSR1 - 1))) << "thread " << tid;
    }
    EXPECT_EQ(2, threads) << "the input and looper threads";
  }
}

TEST_F(PenReaderTest, StraySignal_DoesNotEndTheInputThread) {
  Start();
  for (int i = 0; i < 5; ++i) {
    pthread_kill(input_thread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  input_.pen.WriteStroke(Line(10, 30, 20));
  EXPECT_TRUE(WaitPoints(6));
}

// The one test that waits out the delays, shortened four times: the
// composer is released 3 s / 4 after the last drawn report and the panel
// powered off 5 s / 4 after the pen left, neither earlier nor much later.
TEST_F(PenReaderTest, LooperThread_ReleaseAndPowerOffAfterTheirDelays) {
  set_message_delay_divisor(4);
  Start();
  input_.pen.WriteStroke(Line(10, 30, 20));  // ends with the pen leaving
  ASSERT_TRUE(WaitPoints(6));
  const auto t0 = Clock::now();
  ASSERT_TRUE(b_.composer.held());
  b_.PowerText();
  Clock::time_point released, powered_off;
  while (Clock::now() - t0 < std::chrono::seconds(3) &&
         (released == Clock::time_point() || powered_off == Clock::time_point())) {
    if (released == Clock::time_point() && !b_.composer.held()) released = Clock::now();
    if (powered_off == Clock::time_point() && b_.PowerPeek() == "0, 20") powered_off = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(Clock::time_point(), released);
  ASSERT_NE(Clock::time_point(), powered_off);
  // t0 is a little after the last report, so the lower bounds have slack
  // of their own; the upper ones allow for a loaded machine.
  EXPECT_GE(released - t0, std::chrono::milliseconds(700));
  EXPECT_LT(released - t0, std::chrono::milliseconds(1000));
  EXPECT_GE(powered_off - t0, std::chrono::milliseconds(1200));
  EXPECT_LT(powered_off - t0, std::chrono::milliseconds(1500));
}

// The stop carries out the pending power-off itself; the old loop, whose
// thread has ended, never does it a second time.
TEST_F(PenReaderTest, StopWithPendingPowerOff_CarriedOutOnceByTheStop) {
  set_message_delay_divisor(10);  // 500 ms
  Start();
  input_.pen.WriteStroke(Line(10, 14, 20));
  ASSERT_TRUE(WaitPoints(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pen-leaves report
  b_.PowerText();
  input_pen_exit();
  EXPECT_EQ("0, 20", b_.PowerText());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ("", b_.PowerText());
}

TEST_F(PenReaderTest, Suspend_ReleasesComposerAndStopsDrawing) {
  set_message_delay_divisor(1000000000);  // power-off written at once
  Start();
  // Strokes end with the pen leaving, which powers the panel off (at once
  // here) even while paused: once that is written, the input thread has
  // read the whole stroke.
  auto wait_power_off = [&] {
    const auto end = Clock::now() + kPatience;
    while (b_.PowerPeek() != "0, 20" && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ("0, 20", b_.PowerText());
  };
  input_.pen.WriteStroke(Line(10, 14, 20));
  ASSERT_TRUE(WaitPoints(2));
  wait_power_off();
  input_pen_suspend();
  EXPECT_FALSE(b_.composer.held());
  TakePoints();
  input_.pen.WriteStroke(Line(10, 30, 20));
  wait_power_off();
  EXPECT_EQ(0u, Points());
  input_pen_resume();
  input_.pen.WriteStroke(Line(10, 14, 30));
  ASSERT_TRUE(WaitPoints(2));
  for (const cursor_t& p : TakePoints()) EXPECT_EQ(31, p.y) << "only the stroke after the resume";
}

}  // namespace

// ---------------------------------------------------------------------------
// The pen state against what the device says it is.

class PenStateTest : public PenReaderTest {
 protected:
  std::vector<InputEventData> At(int x, int y) {
    return {{EV_ABS, ABS_X, input_.pen.ToDeviceUnits(ABS_X, x)},
            {EV_ABS, ABS_Y, input_.pen.ToDeviceUnits(ABS_Y, y - 1)}};
  }
  // One report: the position (as stored: one row lower than the value),
  // then the given events, then SYN_REPORT.
  void ReportAt(int x, int y, std::vector<InputEventData> more = {}) {
    std::vector<InputEventData> ev = At(x, y);
    ev.insert(ev.end(), more.begin(), more.end());
    ev.push_back({EV_SYN, SYN_REPORT, 0});
    input_.pen.Report(ev);
  }
  // A stroke of its own at row y (written again until it shows: a reader
  // that empties an overflowed queue may take the first one with it), and
  // every point stored up to it. The input thread has read all written
  // before the stroke that shows.
  std::vector<cursor_t> SentinelStroke(int y) {
    const auto end = Clock::now() + kPatience;
    std::vector<cursor_t> pts;
    while (Clock::now() < end) {
      input_.pen.WriteStroke(Line(40, 60, y - 1));
      const auto again = Clock::now() + std::chrono::milliseconds(50);
      while (Clock::now() < again) {
        std::unique_lock<std::mutex> lock(draw_.mutex);
        for (const cursor_t& p : draw_.points) {
          if (p.x == 60 && p.y == y) {
            pts.swap(draw_.points);
            return pts;
          }
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return pts;
  }
};

// A pen already hovering when the engine starts sends nothing until it
// moves or touches: the input core passes on changes only.
TEST_F(PenStateTest, StartWhileHovering_FirstPointIsWhereThePenIs) {
  ReportAt(30, 20, {{EV_KEY, BTN_TOOL_PEN, 1}});
  b_.PowerText();
  Start();
  // Down where it hovers (no position sent), then along the row.
  input_.pen.Report({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  ReportAt(34, 20);
  ASSERT_TRUE(WaitPoints(2));
  const std::vector<cursor_t> pts = TakePoints();
  ASSERT_EQ(2u, pts.size());
  EXPECT_EQ(30, pts[0].x);
  EXPECT_EQ(20, pts[0].y);
  EXPECT_EQ(34, pts[1].x);
  EXPECT_EQ(20, pts[1].y);
  EXPECT_EQ("1", b_.PowerPeek()) << "the pen near at the start powers the panel";
}

TEST_F(PenStateTest, StartWhileTouching_NextMoveContinuesFromThere) {
  ReportAt(30, 20, {{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}});
  Start();
  ReportAt(34, 20);
  ReportAt(38, 20);
  ASSERT_TRUE(WaitPoints(2));
  const std::vector<cursor_t> pts = TakePoints();
  ASSERT_EQ(2u, pts.size());
  EXPECT_EQ(34, pts[0].x);
  EXPECT_EQ(20, pts[0].y);
}

// Unplugged with the tip down: when the pen comes back, hovering draws
// nothing and no line joins the old stroke.
TEST_F(PenStateTest, UnplugMidStroke_EndsTheStroke_HoverAfterReplugDrawsNothing) {
  Start();
  ReportAt(10, 20, {{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}});
  ReportAt(14, 20);
  ASSERT_TRUE(WaitPoints(2));
  input_.pen.Unplug();
  input_.pen.Plug();
  ASSERT_TRUE(WaitFor([&] { return input_.pen.open_clients() == 1; }))
      << "the input thread opens the device again";
  TakePoints();
  for (int x = 20; x <= 36; x += 4) ReportAt(x, 30, {{EV_KEY, BTN_TOOL_PEN, 1}});
  const std::vector<cursor_t> pts = SentinelStroke(40);
  ASSERT_FALSE(pts.empty());
  for (const cursor_t& p : pts) EXPECT_EQ(40, p.y) << "a point at " << p.x << "," << p.y;
}

// The pen is lifted while the reader is held up, and the flood after it
// overflows the device's queue: the pen-up is lost with the rest.
TEST_F(PenStateTest, PenUpLostInOverflow_HoverAfterwardsDrawsNothing) {
  Start();
  ReportAt(10, 20, {{EV_KEY, BTN_TOOL_PEN, 1}});
  ASSERT_TRUE(WaitFor([&] { return b_.PowerPeek() == "1"; }));
  std::unique_lock<std::mutex> hold(draw_.mutex);  // the reader stops at its first drawn point
  input_.pen.Report({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  ASSERT_TRUE(WaitFor([&] { return b_.composer.held(); }));
  for (int i = 0; i < 40; ++i) ReportAt(11 + i % 20, 20);
  input_.pen.Report({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
  // Hover along row 30, far more events than any pen's queue holds.
  for (int i = 0; i < 300; ++i) ReportAt(5 + i % 50, 30);
  hold.unlock();
  // Hovering goes on; how much of the flood's tail survived depends on the
  // queue's size, what comes now is read whole.
  for (int x = 20; x <= 38; x += 2) ReportAt(x, 30);
  // The resync takes the pen's state as it is when asked, which is newer
  // than what is still queued behind it: the sentinel's touch-down, if it
  // were written by then, would stand for the hover reports too. A pen
  // does not touch down within a reader's catching up, so the sentinel
  // waits until the reader has read the hovering.
  ASSERT_TRUE(WaitFor([&] { return input_.pen.unread() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<cursor_t> pts = SentinelStroke(40);
  ASSERT_FALSE(pts.empty());
  for (const cursor_t& p : pts) {
    EXPECT_TRUE(p.y == 40 || (p.y == 20 && p.x == 10)) << "a point at " << p.x << "," << p.y;
  }
}

// A stop ends the looper thread with what it had pending: the composer
// release is carried out at once, and so is a power-off of a pen that has
// left; with the pen still near the panel stays on.
TEST_F(PenStateTest, StopSoonAfterDrawing_ReleasesTheComposerAndKeepsThePowerRule) {
  struct Row {
    const char* what;
    bool pen_leaves;
    const char* power_after_stop;
  } rows[] = {{"pen left", true, "0, 20"}, {"pen near", false, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Start();
    ReportAt(10, 20, {{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}});
    ReportAt(14, 20);
    input_.pen.Report({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
    if (row.pen_leaves) input_.pen.Report({{EV_KEY, BTN_TOOL_PEN, 0}, {EV_SYN, SYN_REPORT, 0}});
    // The sentinel leaves the pen near: what counts is the state it ends in.
    ASSERT_TRUE(WaitPoints(2));
    ASSERT_TRUE(b_.composer.held());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last reports read
    b_.PowerText();
    input_pen_exit();
    EXPECT_FALSE(b_.composer.held()) << "released by the stop, 3 s early";
    EXPECT_EQ(row.power_after_stop, b_.PowerText());
    TakePoints();
  }
}
