// Pen to panel on the virtual board: a client starts a handler, the
// digitizer writes strokes, and the test checks what the client heard, what
// the display engine and the composer received, and what the panel shows.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <thread>

#include "inkscribe/inkscribe.h"
#include "internal.h"
#include "pen_fixture.h"
#include "plovo/board/evdev.h"
#include "plovo/properties.h"
#include "plovo/testing/alloc_fail.h"

namespace {

using inkscribe_test::Heard;
using inkscribe_test::Pen;
using inkscribe_test::PenClient;
using inkscribe_test::PenSpec;
using inkscribe_test::Rig;
using plovo::board::InputDevice;
using plovo::board::InputDeviceSpec;

constexpr uint32_t kPanelW = 200;
constexpr uint32_t kPanelH = 160;

// Disp requests in the order the engine received them.
struct DispRequest {
  std::string request;
  plovo::kernel::disp_area area;  // update and wait
  uint32_t mode;                  // update and wait
  uint8_t byte;                   // background switch
};

std::vector<DispRequest> DispRequests(Rig& rig) {
  std::vector<DispRequest> out;
  for (const auto& e : rig.board.journal().Entries()) {
    if (e.device != "disp" || e.request == "open") continue;
    DispRequest r{e.request, {}, 0, 0};
    if ((e.request == "DISP_EINK_UPDATE_AREA" || e.request == "DISP_EINK_WAIT_UPDATE") && e.data.size() >= 20) {
      memcpy(&r.area, e.data.data(), sizeof(r.area));
      memcpy(&r.mode, e.data.data() + 16, sizeof(r.mode));
    } else if (e.request == "DISP_GRAY8_BG_ENABLE" && !e.data.empty()) {
      r.byte = e.data[0];
    }
    out.push_back(r);
  }
  return out;
}

bool Dark(Rig& rig, int x, int y) { return rig.board.panel().At(x, y) < 128; }

class PenPathTest : public ::testing::Test {
 protected:
  PenPathTest()
      : rig_(kPanelW, kPanelH),
        touch_(rig_.board.Add<InputDevice>(InputDeviceSpec::TouchPanel(rig_.board.profile()))),
        pen_dev_(rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event1"))),
        pen_(pen_dev_) {
    inkscribe::ReaderResetPenState();
    inkscribe::ResetStrokeState();
    draw_set_pen_type(0);
    draw_set_stroke_width(6);
    draw_set_rubber_width(40);
    draw_actionDown(false);
  }

  Rig rig_;
  InputDevice& touch_;
  InputDevice& pen_dev_;
  Pen pen_;
};

// Rotation 0: the writing area lies on the panel as given; the client hears
// the pen-down and the moves in area coordinates, the pen-up inside is not
// reported, every update (pen mode word) is followed by a wait for the same
// rectangle, the background goes off before the first update and on after
// the last, and the panel shows ink where the pen went.
TEST_F(PenPathTest, Stroke_Rotation0_ReachesClientEngineAndPanel) {
  const android::Rect rect(40, 30, 160, 130);
  PenClient client(rig_, rect);
  const auto opens = rig_.board.journal().Entries("event1", "open");
  rig_.board.journal().Clear();
  rig_.composer.ClearCalls();

  pen_.Stroke({{60, 50}, {70, 50}, {80, 55}, {90, 60}}, 2048);
  ASSERT_TRUE(client.WaitPoints(4));
  ASSERT_TRUE(PenClient::WaitFor([&] { return rig_.disp.gray8_background().enabled; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more may come

  const std::vector<input_point_t> pts = client.points();
  ASSERT_EQ(4u, pts.size());
  // The digitizer was opened read-write (and made non-blocking afterwards).
  ASSERT_FALSE(opens.empty());
  int flags;
  memcpy(&flags, opens.back().data.data(), sizeof(flags));
  EXPECT_EQ(O_RDWR, flags);
  const int32_t actions[] = {ACTION_DOWN, ACTION_MOVE, ACTION_MOVE, ACTION_MOVE};
  const int32_t xs[] = {20, 30, 40, 50}, ys[] = {20, 20, 25, 30};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i], pts[i].action);
    EXPECT_EQ(xs[i], pts[i].x);
    EXPECT_EQ(ys[i], pts[i].y);
    EXPECT_FLOAT_EQ(2048.0f / 4095.0f, pts[i].pressure);
    EXPECT_EQ(TOOL_PEN, pts[i].tool);
  }
  for (const Heard& h : client.heard()) EXPECT_EQ(CALLBACK_INPUT_POINT, h.code) << "the mode never changed";

  const std::vector<DispRequest> reqs = DispRequests(rig_);
  size_t first_update = reqs.size(), updates = 0;
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (reqs[i].request != "DISP_EINK_UPDATE_AREA") continue;
    ++updates;
    first_update = std::min(first_update, i);
    EXPECT_EQ(plovo::kernel::DISP_EINK_MODE_PEN, reqs[i].mode);
    ASSERT_LT(i + 1, reqs.size());
    EXPECT_EQ("DISP_EINK_WAIT_UPDATE", reqs[i + 1].request) << "every update is waited for";
    // The update's area is inclusive, the wait's exclusive: the same rectangle.
    EXPECT_EQ(reqs[i].area.left, reqs[i + 1].area.left);
    EXPECT_EQ(reqs[i].area.top, reqs[i + 1].area.top);
    EXPECT_EQ(reqs[i].area.right + 1, reqs[i + 1].area.right);
    EXPECT_EQ(reqs[i].area.bottom + 1, reqs[i + 1].area.bottom);
    EXPECT_GE(reqs[i].area.left, rect.left);
    EXPECT_LT(reqs[i].area.right, rect.right);
  }
  ASSERT_GE(updates, 1u);
  ASSERT_LT(first_update, reqs.size());
  auto bg_switch_before = [&](size_t end, uint8_t value) {
    for (size_t i = 0; i < end; ++i) {
      if (reqs[i].request == "DISP_GRAY8_BG_ENABLE" && reqs[i].byte == value) return true;
    }
    return false;
  };
  EXPECT_TRUE(bg_switch_before(first_update, 0)) << "background off before the first update";
  // The pen-up is handled with the batch it came in, before that batch's
  // update: the background is on again after the first update and stays so.
  size_t last_switch = 0;
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (reqs[i].request == "DISP_GRAY8_BG_ENABLE") last_switch = i;
  }
  EXPECT_GT(last_switch, first_update);
  EXPECT_EQ(1, reqs[last_switch].byte) << "background on again after the pen-up";

  const auto calls = rig_.composer.Calls("controlSurfaceFlinger");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(0, calls.front().arg) << "held at pen-down";
  EXPECT_EQ(1, calls.back().arg) << "released at pen-up";

  // Ink along the stroke on the panel, none far from it.
  for (auto p : std::vector<std::array<int, 2>>{{65, 50}, {75, 52}, {85, 57}, {90, 60}}) {
    EXPECT_TRUE(Dark(rig_, p[0], p[1])) << p[0] << "," << p[1];
  }
  EXPECT_FALSE(Dark(rig_, 60, 70));
  EXPECT_FALSE(Dark(rig_, 140, 110));
}

// While the pen writes the composer is held and the background is off; the
// pen-up releases both.
TEST_F(PenPathTest, ComposerHeldWhileWriting) {
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_.Down(60, 50);
  pen_.Move(70, 55);
  ASSERT_TRUE(client.WaitPoints(2));
  EXPECT_TRUE(rig_.composer.held());
  EXPECT_FALSE(rig_.disp.gray8_background().enabled);
  pen_.Up();
  EXPECT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  EXPECT_TRUE(PenClient::WaitFor([&] { return rig_.disp.gray8_background().enabled; }));

  // Every stroke switches the background off again, not only the first.
  rig_.board.journal().Clear();
  pen_.Stroke({{100, 100}, {110, 100}});
  ASSERT_TRUE(client.WaitPoints(4));
  ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  bool off = false;
  for (const DispRequest& r : DispRequests(rig_)) off |= r.request == "DISP_GRAY8_BG_ENABLE" && r.byte == 0;
  EXPECT_TRUE(off);
}

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
  t = std::max(0.0, std::min(1.0, t));
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The pen leaves the area while down and is lifted exactly on its first
// point back inside: that point re-enters (the client hears DOWN there and
// the dot is shown) and ends the stroke, so the composer is released and the
// background switched on again, as at every other pen-up; the next stroke
// holds the composer anew.
TEST_F(PenPathTest, PenUpOnReentryPoint_ReleasesComposer) {
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_.Down(60, 50);
  pen_.Move(70, 50);
  pen_.Move(170, 50);  // outside: the client hears UP there
  ASSERT_TRUE(client.WaitPoints(3));
  rig_.board.journal().Clear();
  pen_dev_.Report({{EV_ABS, ABS_X, 100}, {EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
  ASSERT_TRUE(client.WaitPoints(4));
  EXPECT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); })) << "released at the pen-up";
  EXPECT_TRUE(PenClient::WaitFor([&] { return rig_.disp.gray8_background().enabled; }));
  const std::vector<input_point_t> pts = client.points();
  ASSERT_EQ(4u, pts.size());
  const int32_t actions[] = {ACTION_DOWN, ACTION_MOVE, ACTION_UP, ACTION_DOWN};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(actions[i], pts[i].action) << i;
  EXPECT_EQ(60, pts[3].x);
  EXPECT_EQ(20, pts[3].y);
  // The release comes after the re-entry's dot reached the panel.
  const std::vector<DispRequest> reqs = DispRequests(rig_);
  size_t update = reqs.size(), bg_on = reqs.size();
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (reqs[i].request == "DISP_EINK_UPDATE_AREA" && update == reqs.size()) update = i;
    if (reqs[i].request == "DISP_GRAY8_BG_ENABLE" && reqs[i].byte == 1) bg_on = i;
  }
  ASSERT_LT(update, reqs.size());
  EXPECT_LT(update, bg_on);
  EXPECT_TRUE(Dark(rig_, 100, 50)) << "the dot at the re-entry";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(rig_.composer.held()) << "stays released";
  EXPECT_EQ(4u, client.points().size()) << "the pen-up itself is not reported";

  pen_.Up();
  pen_.Down(80, 80);
  pen_.Move(90, 80);
  ASSERT_TRUE(client.WaitPoints(6));
  EXPECT_TRUE(rig_.composer.held()) << "the next stroke holds it again";
  pen_.Up();
  EXPECT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
}

// Rotated UI: the client hears the pen in its own rotated coordinates and
// the gray8 layer (the engine's Y8 input) holds the ink there; with the
// engine's output turned as the platform sets it, the panel shows the ink
// under the pen and nothing elsewhere.
TEST_F(PenPathTest, Stroke_Rotated_ViewCoordinatesAndInkUnderThePen) {
  // Client rectangle {20, 10, 120, 90} (100 x 80) on the 200 x 160 panel.
  struct Row {
    int rotation;
    android::Rect area;  // on the panel
    std::array<int, 2> pen[4], view[4];
  } rows[] = {
      // View: x = y - 20, y = 190 - x.
      {90, {110, 20, 190, 120}, {{150, 40}, {150, 50}, {150, 60}, {140, 70}}, {{20, 40}, {30, 40}, {40, 40}, {50, 50}}},
      // View: x = 180 - x, y = 150 - y.
      {180, {80, 70, 180, 150}, {{120, 90}, {130, 90}, {140, 100}, {140, 110}}, {{60, 60}, {50, 60}, {40, 50}, {40, 40}}},
      // View: x = 140 - y, y = x - 10.
      {270, {10, 40, 90, 140}, {{40, 60}, {50, 60}, {60, 70}, {60, 80}}, {{80, 30}, {80, 40}, {70, 50}, {60, 50}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rotation);
    plovo::SetProperty("persist.sys.orientation", std::to_string(row.rotation).c_str());
    ASSERT_EQ(0, rig_.disp.SetOutputRotation(row.rotation));
    rig_.board.panel().Fill(0xFF);
    inkscribe::ReaderResetPenState();
    inkscribe::ResetStrokeState();
    PenClient client(rig_, android::Rect(20, 10, 120, 90));
    ASSERT_EQ(row.area, *client.handler().layout);
    pen_.Stroke({row.pen[0], row.pen[1], row.pen[2], row.pen[3]});
    ASSERT_TRUE(client.WaitPoints(4));
    ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
    const std::vector<input_point_t> pts = client.points();
    ASSERT_EQ(4u, pts.size());
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(row.view[i][0], pts[i].x);
      EXPECT_EQ(row.view[i][1], pts[i].y);
    }
    for (size_t i = 0; i + 1 < 4; ++i) {
      SCOPED_TRACE(::testing::Message() << "segment " << i);
      const int vx = (row.view[i][0] + row.view[i + 1][0]) / 2, vy = (row.view[i][1] + row.view[i + 1][1]) / 2;
      EXPECT_EQ(0, client.gray8().Gray(vx, vy)) << "ink in the view frame";
      const int x = (row.pen[i][0] + row.pen[i + 1][0]) / 2, y = (row.pen[i][1] + row.pen[i + 1][1]) / 2;
      EXPECT_TRUE(Dark(rig_, x, y)) << "ink on the panel under the pen at " << x << "," << y;
    }
    // Nothing dark farther from the pen's path than the stroke's half width
    // and a pixel's rounding.
    int stray = 0;
    for (int y = 0; y < static_cast<int>(kPanelH); ++y) {
      for (int x = 0; x < static_cast<int>(kPanelW); ++x) {
        if (!Dark(rig_, x, y)) continue;
        double d = 1e9;
        for (size_t i = 0; i + 1 < 4; ++i) {
          d = std::min(d, SegmentDistance(x, y, row.pen[i][0], row.pen[i][1], row.pen[i + 1][0], row.pen[i + 1][1]));
        }
        if (d > 5.0 && ++stray <= 3) ADD_FAILURE() << "ink at " << x << "," << y << ", away from the pen";
      }
    }
    EXPECT_EQ(0, stray);
  }
}

// The eraser end: one mode-change call before its first point, the rubber
// update mode, and the panel white again where it passed over ink; turning
// the stylus back announces the pen mode.
TEST_F(PenPathTest, Eraser_ErasesInkOnPanel) {
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_.Stroke({{50, 80}, {100, 80}, {150, 80}});
  ASSERT_TRUE(client.WaitPoints(3));
  ASSERT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 120, 80); }));
  ASSERT_TRUE(Dark(rig_, 75, 80));

  draw_set_rubber_width(20);
  pen_.Stroke({{110, 60}, {110, 80}, {110, 100}, {130, 100}, {130, 80}, {130, 60}}, 2048, true);
  ASSERT_TRUE(client.WaitPoints(3 + 6));
  EXPECT_TRUE(PenClient::WaitFor([&] { return !Dark(rig_, 120, 80); })) << "erased between the rubber's lines"
      << [&] { std::string r; for (int x = 50; x < 110; ++x) r += client.argb().Argb(x, 50) ? '#' : '.'; return r; }();
  EXPECT_TRUE(Dark(rig_, 75, 80)) << "ink outside the rubber stays";

  pen_.Stroke({{60, 110}, {70, 110}});
  ASSERT_TRUE(client.WaitPoints(3 + 6 + 2));
  const std::vector<Heard> heard = client.heard();
  std::vector<std::string> seq;
  for (const Heard& h : heard) {
    seq.push_back(h.code == 1 ? "mode" + std::to_string(h.mode) : (h.point.tool == TOOL_RUBBER ? "r" : "p"));
  }
  const std::vector<std::string> want = {"p", "p", "p", "mode1", "r", "r", "r", "r", "r", "r", "mode0", "p", "p"};
  EXPECT_EQ(want, seq);
  bool rubber_update = false;
  for (const auto& u : rig_.disp.updates()) rubber_update |= u.update_mode == plovo::kernel::DISP_EINK_MODE_RUBBER;
  EXPECT_TRUE(rubber_update);
}

double CpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A digitizer unplugged while the pen writes: the reader drops it (it would
// be readable for ever), goes on with the other device without spinning, and
// picks up a digitizer plugged in later.
TEST_F(PenPathTest, Unplug_DropsDevice_OthersGoOn_PlugIsPickedUp) {
  InputDevice& second = rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event2"));
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_.Down(60, 50);
  pen_.Move(70, 50);
  ASSERT_TRUE(client.WaitPoints(2));
  pen_dev_.Unplug();
  ASSERT_TRUE(PenClient::WaitFor([&] { return rig_.log.Contains("HandWriteHandler-NATIVE", "gone"); }))
      << rig_.log.Dump();
  const double cpu0 = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(CpuSeconds() - cpu0, 0.15) << "the reader spins on the gone device";
  EXPECT_EQ(1u, rig_.log.Count("HandWriteHandler-NATIVE", "gone"));

  Pen other(second);
  other.Stroke({{80, 100}, {90, 100}});  // a new stroke: the unplug ended the gone pen's
  // Both of its points heard (a pen-up inside the area is not reported),
  // so that what follows is the late device's alone.
  ASSERT_TRUE(client.WaitPoints(4));

  // Plugged once the board answers for it: its entry appears only then.
  InputDevice& late = rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event3"), false);
  const auto registered = [&] { return rig_.log.Count("HandWriteHandler-NATIVE", "[inputReader] register"); };
  const size_t before_plug = registered();
  late.Plug();
  ASSERT_TRUE(PenClient::WaitFor([&] { return late.open_clients() == 1; })) << "plugged device opened";
  // The stroke waits until the reader has taken the device's state and
  // listens to it: a pen touching down within the open races that reading
  // (seen once under AddressSanitizer on a loaded machine), which is not
  // what this test is about.
  ASSERT_TRUE(PenClient::WaitFor([&] { return registered() > before_plug; })) << rig_.log.Dump();
  const size_t before = client.points().size();
  Pen(late).Stroke({{100, 120}, {120, 120}});
  ASSERT_TRUE(client.WaitPoints(before + 2));
  EXPECT_EQ(ACTION_DOWN, client.points()[before].action);
}

// A reader that falls behind (here: held at the draw queue) loses events to
// SYN_DROPPED; it asks the device for its state and the ink goes on to the
// pen's current position. A slow client does not hold the panel back, and
// stop returns.
TEST_F(PenPathTest, Flood_SynDropped_SlowClient_InkFlowsAndStopReturns) {
  auto client = std::make_unique<PenClient>(rig_, android::Rect(40, 30, 160, 130));
  client->SetCallbackDelay(std::chrono::milliseconds(3));
  pen_.Down(50, 50);
  ASSERT_TRUE(client->WaitPoints(1));
  android::HandWriteHandler& h = client->handler();
  pthread_mutex_lock(h.draw_mutex);
  // Far more than the pen's 128-event queue, whatever the reader took before it blocked.
  for (int i = 0; i < 200; ++i) pen_.Move(50 + i % 60, 50 + (i % 2));
  pen_.Move(110, 90);
  // Give the reader time to block on the mutex and the queue to overflow.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pthread_mutex_unlock(h.draw_mutex);
  EXPECT_TRUE(PenClient::WaitFor([&] { return rig_.log.Contains("HandWriteHandler-NATIVE", "events dropped"); }));
  pen_.Move(120, 100);
  EXPECT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 115, 95); })) << "ink reaches the latest position";
  EXPECT_LT(client->points().size(), 40u) << "the panel did not wait for the slow client";
  pen_.Up();
  // Let the client catch up, then make it very slow.
  client->SetCallbackDelay(std::chrono::microseconds(0));
  size_t heard = 0;
  ASSERT_TRUE(PenClient::WaitFor([&] {
    const size_t n = client->points().size();
    const bool still = n == heard;
    heard = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return still;
  }));
  client->SetCallbackDelay(std::chrono::milliseconds(100));
  // While the client is told about the pen-down, the moves queue up; the
  // report thread then takes them in one piece: some 0.5 s of callbacks.
  // Stop does not wait for them.
  pen_.Stroke({{60, 100}, {70, 100}, {80, 100}, {90, 100}, {100, 100}, {110, 100}});
  ASSERT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 105, 100); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto t0 = std::chrono::steady_clock::now();
  client.reset();  // stop and delete
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
}

// Start and stop over and over while strokes arrive: nothing crashes or
// hangs, and no descriptor is left open.
TEST_F(PenPathTest, StartStopCycles_WhileStrokesArrive) {
  const size_t fds = Rig::OpenDescriptors();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int i = 0;
    while (!done) {
      pen_.Stroke({{50 + i % 50, 50}, {60 + i % 50, 60}, {70 + i % 50, 70}});
      ++i;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int cycle = 0; cycle < 8; ++cycle) {
    PenClient client(rig_, android::Rect(40, 30, 160, 130));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  done = true;
  writer.join();
  // The board keeps its own ends of a client until the device goes away.
  pen_dev_.Unplug();
  EXPECT_EQ(fds, Rig::OpenDescriptors());
}

using Polyline = std::vector<std::array<int, 2>>;

// Dark panel pixels of the area farther than tolerance from every stroke.
int InkOffPath(Rig& rig, const android::Rect& area, const std::vector<Polyline>& strokes, double tolerance,
               std::string* where) {
  int stray = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (!Dark(rig, x, y)) continue;
      double d = 1e9;
      for (const Polyline& path : strokes) {
        for (size_t i = 0; i + 1 < path.size(); ++i) {
          d = std::min(d, SegmentDistance(x, y, path[i][0], path[i][1], path[i + 1][0], path[i + 1][1]));
        }
      }
      if (d > tolerance && ++stray <= 3) *where += std::to_string(x) + "," + std::to_string(y) + " ";
    }
  }
  return stray;
}

// A second handler whose start fails (the pen input already serves the
// first) takes nothing from the first: its records, threads, layers and
// callback stay, the first keeps hearing and drawing after the second is
// deleted, and its stop returns. The first's self-test is neither
// redirected nor cancelled by the second handler.
TEST_F(PenPathTest, SecondHandlerStartFails_FirstKeepsWritingAndStops) {
  auto client = std::make_unique<PenClient>(rig_, android::Rect(40, 30, 160, 130));
  {
    android::Surface surface;
    inkscribe_test::Layer argb(60, 40, kRGBA_8888_SkColorType);
    auto second = std::make_unique<android::HandWriteHandler>(&surface, android::Rect(10, 10, 70, 50), nullptr,
                                                              nullptr);
    second->setArgbCanvas(argb.canvas.get(), &argb.bitmap);
    EXPECT_EQ(-1, second->start());
    EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "[start],start input monitor thread failed!"));
    EXPECT_EQ(0, second->stop());
    second.reset();
  }
  EXPECT_TRUE(rig_.disp.gray8_background().enabled) << "the second handler's stop leaves the background alone";
  pen_.Stroke({{60, 50}, {70, 50}, {80, 50}});
  ASSERT_TRUE(client->WaitPoints(3)) << "the first handler still hears the pen";
  EXPECT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 75, 50); }));
  EXPECT_EQ(0xFF000000u, client->argb().Argb(35, 20)) << "its ARGB layer still takes the ink";

  // The self-test belongs to the handler that started it.
  client->handler().startAutoTest(1);
  const size_t before = client->points().size();
  ASSERT_TRUE(client->WaitPoints(before + 1));
  {
    android::HandWriteHandler other(nullptr, android::Rect(0, 0, 20, 20), nullptr, nullptr);
  }
  const size_t after = client->points().size();
  EXPECT_TRUE(client->WaitPoints(after + 2, std::chrono::milliseconds(2000))) << "the self-test goes on";

  const auto t0 = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

// The eraser clears the ink on the panel at every rotation: the gray8 layer
// is rebuilt in its own (view) frame where the rubber passed.
TEST_F(PenPathTest, Eraser_ErasesOnPanel_AtEveryRotation) {
  struct Row {
    int rotation;
    android::Rect area;  // on the panel, for the client rectangle {20, 10, 120, 90}
  } rows[] = {{0, {20, 10, 120, 90}}, {90, {110, 20, 190, 120}}, {180, {80, 70, 180, 150}}, {270, {10, 40, 90, 140}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rotation);
    plovo::SetProperty("persist.sys.orientation", std::to_string(row.rotation).c_str());
    ASSERT_EQ(0, rig_.disp.SetOutputRotation(row.rotation));
    rig_.board.panel().Fill(0xFF);
    inkscribe::ReaderResetPenState();
    inkscribe::ResetStrokeState();
    draw_set_rubber_width(20);
    PenClient client(rig_, android::Rect(20, 10, 120, 90));
    ASSERT_EQ(row.area, *client.handler().layout);
    // Near a corner of the area, where the panel and the layer frames lie
    // far apart at every turn but 0.
    const int cx = row.area.right - 30, cy = row.area.top + 15;
    pen_.Stroke({{cx - 20, cy}, {cx, cy}, {cx + 20, cy}});
    ASSERT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, cx - 3, cy) && Dark(rig_, cx + 15, cy); }));
    pen_.Stroke({{cx, cy - 10}, {cx, cy}, {cx, cy + 10}}, 2048, true);
    EXPECT_TRUE(PenClient::WaitFor([&] { return !Dark(rig_, cx, cy) && !Dark(rig_, cx + 5, cy); }))
        << "the panel is white where the rubber passed";
    ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
    EXPECT_TRUE(Dark(rig_, cx - 17, cy)) << "ink beside the rubber stays";
    EXPECT_TRUE(Dark(rig_, cx + 17, cy));
    // The gray8 layer holds exactly the strokes left in the ARGB layer.
    int differ = 0;
    for (int y = 0; y < client.argb().bitmap.height(); ++y) {
      for (int x = 0; x < client.argb().bitmap.width(); ++x) {
        const bool argb_ink = SkColorGetA(client.argb().Argb(x, y)) != 0;
        const bool gray_ink = client.gray8().Gray(x, y) < 128;
        if (argb_ink != gray_ink && ++differ <= 3) ADD_FAILURE() << "layer pixel " << x << "," << y;
      }
    }
    EXPECT_EQ(0, differ);
  }
}

// The first stroke of a process starts outside the writing area and moves
// in: it is drawn from where it came in, as after a pen-down there.
TEST_F(PenPathTest, StrokeFromOutside_IsDrawnFromWhereItComesIn) {
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_.Stroke({{20, 60}, {30, 60}, {50, 60}, {70, 60}, {90, 60}});
  ASSERT_TRUE(client.WaitPoints(3));
  EXPECT_EQ(ACTION_DOWN, client.points()[0].action) << "heard as a pen-down where it came in";
  EXPECT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 60, 60) && Dark(rig_, 80, 60); }));
  EXPECT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
}

// A stop while the pen writes ends the stroke: the composer is released,
// the next session hears a pen-down first, and its ink is not joined to the
// old stroke. The pen never lifted in between.
TEST_F(PenPathTest, StopMidStroke_ReleasesComposer_NextSessionStartsNewStroke) {
  {
    PenClient first(rig_, android::Rect(40, 30, 160, 130));
    pen_.Down(60, 50);
    pen_.Move(80, 50);
    ASSERT_TRUE(first.WaitPoints(2));
    ASSERT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 70, 50); }));
    EXPECT_TRUE(rig_.composer.held());
  }
  EXPECT_FALSE(rig_.composer.held()) << "released by the stop";
  PenClient second(rig_, android::Rect(40, 30, 160, 130));
  pen_.Move(100, 100);
  pen_.Move(120, 100);
  ASSERT_TRUE(second.WaitPoints(2));
  const std::vector<input_point_t> pts = second.points();
  EXPECT_EQ(ACTION_DOWN, pts[0].action);
  EXPECT_EQ(60, pts[0].x);
  EXPECT_EQ(70, pts[0].y);
  EXPECT_EQ(ACTION_MOVE, pts[1].action);
  ASSERT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 110, 100); }));
  std::string where;
  EXPECT_EQ(0, InkOffPath(rig_, android::Rect(40, 30, 160, 130), {{{60, 50}, {80, 50}}, {{100, 100}, {120, 100}}},
                          4.0, &where))
      << "no line from the old stroke to the new one: " << where;
  pen_.Up();
  EXPECT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
}

// A digitizer unplugged while its pen writes ends the stroke: the composer
// is released and the other pen's first contact is a pen-down whose ink is
// not joined to the gone pen's stroke.
TEST_F(PenPathTest, UnplugMidStroke_EndsStroke) {
  InputDevice& second = rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event2"));
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_.Down(60, 50);
  pen_.Move(80, 50);
  ASSERT_TRUE(client.WaitPoints(2));
  ASSERT_TRUE(rig_.composer.held());
  pen_dev_.Unplug();
  EXPECT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }, std::chrono::milliseconds(1000)));
  EXPECT_TRUE(PenClient::WaitFor([&] { return rig_.disp.gray8_background().enabled; }));
  Pen other(second);
  other.Down(100, 100);
  other.Move(120, 100);
  ASSERT_TRUE(client.WaitPoints(4));
  EXPECT_EQ(ACTION_DOWN, client.points()[2].action);
  ASSERT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 110, 100); }));
  std::string where;
  EXPECT_EQ(0, InkOffPath(rig_, android::Rect(40, 30, 160, 130), {{{60, 50}, {80, 50}}, {{100, 100}, {120, 100}}},
                          4.0, &where))
      << "no line from the gone pen's stroke: " << where;
  other.Up();
}

// Two digitizers: each sends only the values that change on it, so the
// second pen's touch-down where it has been hovering carries no position.
// It is read against that digitizer's own last position, not the first
// pen's, and no line joins the two pens' ink.
TEST_F(PenPathTest, SecondDigitizer_TouchWhereItHovers_DrawnAtItsOwnPosition) {
  InputDevice& second = rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event2"));
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  second.Report({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 130}, {EV_ABS, ABS_Y, 110}, {EV_SYN, SYN_REPORT, 0}});
  pen_.Stroke({{60, 50}, {80, 50}});
  ASSERT_TRUE(client.WaitPoints(2));
  ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  Pen other(second);
  other.Down(130, 110);  // X and Y unchanged on that device: not sent
  other.Move(140, 110);  // Y unchanged: not sent
  ASSERT_TRUE(client.WaitPoints(4));
  EXPECT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, 135, 110); })) << "ink where the second pen wrote";
  other.Up();
  ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  std::string where;
  EXPECT_EQ(0, InkOffPath(rig_, android::Rect(40, 30, 160, 130), {{{60, 50}, {80, 50}}, {{130, 110}, {140, 110}}},
                          4.0, &where))
      << "ink off the two pens' paths: " << where;
}

// The reader falls behind (held at the draw queue) while the pen draws a
// circle far longer than the device's queue: after the drop it takes the
// pen's state and hands over nothing older, so all ink lies on the circle
// (no chord back to older points), and the pen's latest point is inked.
TEST_F(PenPathTest, Flood_AfterResyncNothingOlder_NoInkOffThePath) {
  draw_set_stroke_width(3);
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  const double kPi = 3.14159265358979323846;
  auto at = [&](int i) {
    const double a = i * 2 * kPi / 60;
    return std::array<int, 2>{100 + static_cast<int>(std::lround(40 * std::cos(a))),
                              80 + static_cast<int>(std::lround(40 * std::sin(a)))};
  };
  Polyline path;
  for (int i = 0; i <= 62; ++i) path.push_back(at(i));
  pen_.Down(path[0][0], path[0][1]);
  ASSERT_TRUE(client.WaitPoints(1));
  android::HandWriteHandler& h = client.handler();
  pthread_mutex_lock(h.draw_mutex);
  pen_.Move(path[1][0], path[1][1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the reader takes it and waits at the queue
  for (int i = 2; i <= 60; ++i) pen_.Move(path[i][0], path[i][1]);  // one turn: ends where it began
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pthread_mutex_unlock(h.draw_mutex);
  ASSERT_TRUE(PenClient::WaitFor([&] { return rig_.log.Contains("HandWriteHandler-NATIVE", "events dropped"); }));
  pen_.Move(path[61][0], path[61][1]);
  pen_.Move(path[62][0], path[62][1]);
  EXPECT_TRUE(PenClient::WaitFor([&] { return Dark(rig_, path[62][0], path[62][1]); }))
      << "ink reaches the latest position";
  pen_.Up();
  ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  std::string where;
  EXPECT_EQ(0, InkOffPath(rig_, android::Rect(40, 30, 160, 130), {path}, 3.0, &where)) << "ink off the path: " << where;
}

// After a session the panel inside the writing area shows exactly the gray8
// layer: every pixel the strokes drew reached it (fixed and pressure widths,
// strokes in every direction).
TEST_F(PenPathTest, Session_PanelInsideAreaEqualsGray8Layer) {
  const android::Rect area(40, 30, 160, 130);
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  struct Setting {
    int type, width;
  } settings[] = {{0, 3}, {0, 1}, {0, 8}, {1, 9}, {2, 12}};
  int k = 0;
  for (const Setting& st : settings) {
    draw_set_pen_type(st.type);
    draw_set_stroke_width(st.width);
    draw_set_max_strokewidth(st.width);
    const int y = 40 + 18 * k++;
    pen_.Down(50, y, 1000);
    pen_.Move(80, y + 7, 4095);
    pen_.Move(110, y, 1800);
    pen_.Move(140, y + 12, 3000);
    pen_.Move(120, y + 3, 2500);
    pen_.Up();
    // Each stroke drawn with its own setting before the next is written.
    ASSERT_TRUE(client.WaitPoints(5 * static_cast<size_t>(k)));
    ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int differ = 0, ink = 0;
  std::string where;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      const uint8_t g = client.gray8().Gray(x, y);
      ink += g < 128 ? 1 : 0;
      if (rig_.board.panel().At(x + area.left, y + area.top) != g && ++differ <= 3) {
        where += std::to_string(x + area.left) + "," + std::to_string(y + area.top) + " ";
      }
    }
  }
  EXPECT_GT(ink, 500);
  EXPECT_EQ(0, differ) << "panel pixels that differ from the gray8 layer: " << where;
}

// A pen that already hovers when the handler starts sends no position again
// until it moves: its first touch is placed where it is, from the state the
// device reports at open.
TEST_F(PenPathTest, PenHoveringAtStart_FirstTouchPlacedWhereItIs) {
  pen_dev_.Report({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 70}, {EV_ABS, ABS_Y, 60}, {EV_SYN, SYN_REPORT, 0}});
  inkscribe::ReaderResetPenState();
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  pen_dev_.Report({{EV_ABS, ABS_PRESSURE, 2048}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  ASSERT_TRUE(client.WaitPoints(1));
  pen_.Move(70, 80);
  ASSERT_TRUE(client.WaitPoints(2));
  const std::vector<input_point_t> pts = client.points();
  EXPECT_EQ(ACTION_DOWN, pts[0].action);
  EXPECT_EQ(30, pts[0].x);
  EXPECT_EQ(30, pts[0].y);
  EXPECT_FLOAT_EQ(2048.0f / 4095.0f, pts[0].pressure);
  EXPECT_EQ(30, pts[1].x);
  EXPECT_EQ(50, pts[1].y);
}

// The points in flight come from nodes made when the session starts, on the
// starting thread: the pen threads, started anew with every session, then
// ask the heap for nothing while the pen writes.
TEST_F(PenPathTest, Start_MakesTheNodesForThePointsInFlight) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "nodes are not kept under AddressSanitizer";
#endif
  inkscribe::queue_release_spare_nodes();
  { PenClient client(rig_, android::Rect(40, 30, 160, 130)); }
  std::vector<point_node*> taken;
  for (int i = 0; i < 256; ++i) {
    plovo::testing::FailNextNothrowNew();
    point_node* n = inkscribe::queue_new_node(input_point_t{});
    if (n == nullptr) break;
    taken.push_back(n);
  }
  plovo::testing::FailNextNothrowNew(false);
  EXPECT_EQ(256u, taken.size()) << "the heap was asked for a point in flight";
  for (point_node* n : taken) inkscribe::queue_free_node(n);
}

// The pressure is a fraction of the largest maximum the devices report.
TEST_F(PenPathTest, Pressure_FractionOfTheDevicesMaximum) {
  const int32_t saved = max_pressure;
  InputDeviceSpec spec = PenSpec(rig_.board.profile(), "event2");
  for (auto& a : spec.axes) {
    if (a.code == ABS_PRESSURE) a.info.maximum = 16383;
  }
  InputDevice& big = rig_.board.Add<InputDevice>(spec);
  {
    PenClient client(rig_, android::Rect(40, 30, 160, 130));
    Pen(big).Stroke({{60, 50}, {70, 50}}, 4096);
    ASSERT_TRUE(client.WaitPoints(2));
    EXPECT_FLOAT_EQ(4096.0f / 16383.0f, client.points()[0].pressure);
  }
  max_pressure = saved;
}

// The engine reads the gray8 buffer itself: every update is preceded by a
// cache sync of that buffer.
TEST_F(PenPathTest, EveryUpdate_PrecededBySyncOfGray8Buffer) {
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  rig_.board.journal().Clear();
  pen_.Stroke({{60, 50}, {70, 50}, {80, 60}, {90, 60}});
  ASSERT_TRUE(client.WaitPoints(4));
  ASSERT_TRUE(PenClient::WaitFor([&] { return !rig_.composer.held(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  bool synced = false;
  size_t updates = 0;
  for (const auto& e : rig_.board.journal().Entries()) {
    if (e.device == "ion" && e.request == "ION_IOC_SYNC" && e.data.size() >= 8) {
      int32_t fd;
      memcpy(&fd, e.data.data() + 4, sizeof(fd));
      synced |= fd == client.handler().gray8_buffer.fd;
    } else if (e.device == "disp" && e.request == "DISP_EINK_UPDATE_AREA") {
      ++updates;
      EXPECT_TRUE(synced) << "update " << updates << " without a sync before it";
      synced = false;
    }
  }
  EXPECT_GE(updates, 1u);
}

// The draw thread runs at real-time priority 99 (SCHED_FIFO) where the
// process may raise it, and says so in the log where it may not.
TEST_F(PenPathTest, DrawThread_RealTimePriority99OrLoggedFallback) {
  // Whether this process may use real-time priorities at all.
  bool may = false;
  std::thread probe([&] {
    sched_param sp{};
    sp.sched_priority = 1;
    may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  });
  probe.join();
  PenClient client(rig_, android::Rect(40, 30, 160, 130));
  if (!may) {
    EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "no real-time priority")) << rig_.log.Dump();
    return;
  }
  int fifo99 = 0;
  DIR* d = opendir("/proc/self/task");
  ASSERT_NE(nullptr, d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(atoi(e->d_name));
    sched_param sp{};
    if (sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &sp) == 0 && sp.sched_priority == 99) ++fifo99;
  }
  closedir(d);
  EXPECT_EQ(1, fifo99) << "one thread, the draw thread, at SCHED_FIFO 99";
}

}  // namespace
