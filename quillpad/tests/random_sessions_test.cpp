// Random pen sessions through the engine's entry points, as the framework's
// Java class calls them: seeded scripts of strokes, hover, the eraser end,
// overflow, unplug, a second digitizer, start and stop, pause (NDrawSwitch),
// setters and drawing regions, checked on the panel image (see session.h).
// The panel follows the page by the driver's automatic update mode, as it
// does while the composer is held. PEN_SESSION_SEEDS, PEN_SESSION_FIRST_SEED
// and PEN_SESSION_REPLAY choose what runs (see session_runner.h).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session_library.h"

#ifndef RANDOM_SESSION_SEEDS
#define RANDOM_SESSION_SEEDS 4
#endif

namespace {

std::unique_ptr<sim::PenLibrary> Make() { return std::make_unique<quillpad_test::QuillpadSessions>(); }

TEST(QuillpadRandomSessions, SeededSessions_KeepEveryInvariant) {
  const sim::SeedPlan plan = sim::SeedPlanFromEnvironment(RANDOM_SESSION_SEEDS);
  const auto failures =
      sim::RunSeeds(quillpad_test::SessionConfig(), Make, plan, sim::RunOptions(), quillpad_test::SessionDevice());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace

namespace {

// Sessions found by the random test, kept as named cases. Each is a script
// written out by hand from the shrunk recording of the seed that found it.
sim::SessionStep Packet(std::vector<std::array<int32_t, 3>> events, int64_t delay_us = 5000,
                        const std::string& node = "event1") {
  sim::SessionStep st;
  st.node = node;
  for (const auto& e : events) {
    st.events.push_back({0, static_cast<uint16_t>(e[0]), static_cast<uint16_t>(e[1]), e[2]});
  }
  st.events.push_back({0, EV_SYN, SYN_REPORT, 0});
  st.events.front().time_us = delay_us;
  return st;
}

sim::SessionStep Step(sim::SessionStep::Kind kind, const std::string& node = "event1") {
  sim::SessionStep st;
  st.kind = kind;
  st.node = node;
  return st;
}

// A kept case's script: the library started, its steps to follow.
sim::SessionScript KeptScript(uint32_t seed) {
  sim::SessionScript s;
  s.seed = seed;
  s.library = "quillpad";
  s.steps.push_back(Step(sim::SessionStep::kStart));
  return s;
}

std::vector<std::string> RunKept(const sim::SessionScript& s) {
  sim::SeedPlan plan = sim::SeedPlanFromEnvironment(1);
  plan.shrink = false;
  return sim::RunScript(s, Make, plan, sim::RunOptions(), quillpad_test::SessionDevice());
}

// Seed 10: the digitizer is unplugged and plugged again before the
// session's first stroke, with the pen near. The device that comes back is
// a new one whose values start at zero, so the pen's first report after it
// carries every value again; the stroke that follows reaches the page, and
// the panel, powered off for the pen that went away, is on again for it.
TEST(QuillpadRandomSessions, Seed10_ReplugBeforeTheFirstStroke_TheStrokeReachesThePage) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  sim::SessionScript s = KeptScript(10);
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(60)}, {EV_ABS, ABS_Y, c.to_device_y(60)}}));
  s.steps.push_back(Step(sim::SessionStep::kUnplug));
  s.steps.push_back(Step(sim::SessionStep::kPlug));
  // Past the power-off the unplug scheduled.
  const int64_t wait_us = 2 * kEpdPowerOffDelayNs / 1000 / quillpad_test::kDelayDivisor;
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(70)}, {EV_ABS, ABS_Y, c.to_device_y(60)}},
                           wait_us));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
  for (int x = 74; x < 140; x += 4) s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(x)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  for (const std::string& f : RunKept(s)) ADD_FAILURE() << f;
}

// Seed 1113: each digitizer sends only what changed on it. The first pen
// hovered on row 60, the second digitizer's pen came and went on row 125;
// back on the first digitizer the pen touches down sending only its new
// column. One pen state for all digitizers drew the stroke on the other
// digitizer's row (stray ink there, none where the pen wrote).
TEST(QuillpadRandomSessions, Seed1113_AnotherDigitizersRow_IsNotTakenForThisOnes) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  sim::SessionScript s = KeptScript(1113);
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(100)}, {EV_ABS, ABS_Y, c.to_device_y(60)}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kPlug, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(120)}, {EV_ABS, ABS_Y, c.to_device_y(125)}},
                           5000, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}, 5000, "event3"));
  s.steps.push_back(Step(sim::SessionStep::kUnplug, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(150)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
  for (int x = 146; x > 110; x -= 3) s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(x)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  for (const std::string& f : RunKept(s)) ADD_FAILURE() << f;
}

// Seed 1499: while the first pen writes on row 60, a pen hovers over the
// second digitizer at (150, 120). Its report was read with the first pen's
// contact (a line to where it hovered), and the first pen's next report,
// carrying only its column, with the other pen's row. Then the second pen
// taps (a stroke of its own, never joined to the first pen's) and hovers
// again just before the first pen's last, long segment, which its hover
// must not cut off.
TEST(QuillpadRandomSessions, Seed1499_AnotherDigitizersHover_DoesNotDrawIntoThisStroke) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  sim::SessionScript s = KeptScript(1499);
  const auto first_to = [&](int from, int to) {
    for (int x = from; x < to; x += 3) s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(x)}}));
  };
  s.steps.push_back(Step(sim::SessionStep::kPlug, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(60)}, {EV_ABS, ABS_Y, c.to_device_y(60)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
  first_to(63, 90);
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(150)}, {EV_ABS, ABS_Y, c.to_device_y(120)},
                            {EV_ABS, ABS_PRESSURE, 900}},
                           5000, "event3"));
  first_to(90, 105);
  s.steps.push_back(Packet({{EV_KEY, BTN_TOUCH, 1}}, 5000, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOUCH, 0}}, 5000, "event3"));
  first_to(105, 120);
  s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(152)}}, 5000, "event3"));
  s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(135)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}, 5000, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  for (const std::string& f : RunKept(s)) ADD_FAILURE() << f;
}

// Seed 1157: a stroke one pixel wide along a single row, the last row of the
// framebuffer page it was written in. The driver's automatic refresh spans
// the written pages' rows but for the last one (y2 - y1), so that row's ink
// stays on the page and never reaches the panel: the driver's loss, not the
// library's, and a report whose ink lies only there is not judged lost.
TEST(QuillpadRandomSessions, Seed1157_InkOnlyInARowTheDriverLeftOut_IsNotTheLibrarysLoss) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  sim::SessionScript s = KeptScript(1157);
  sim::SessionStep width = Step(sim::SessionStep::kStrokeWidth);
  width.args = {1};
  s.steps.push_back(width);
  // Row 136 is the last row of page 15 (480-byte rows), columns 87 to 99
  // lie in that page.
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(87)}, {EV_ABS, ABS_Y, c.to_device_y(136)}},
                           200000));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
  for (int x = 91; x <= 99; x += 4) s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(x)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  for (const std::string& f : RunKept(s)) ADD_FAILURE() << f;
}

// Seed 2135: the reader's ring overflows in the middle of a pen stroke;
// the eraser end then writes and lifts (or the pen writes while the
// library is paused), and only after that the pen writes again. The report
// skipped after the overflow is the first one the library reads with the
// pen's tip down, here the new stroke's first, not one of the eraser's or
// the paused ones (which draw nothing): the stroke is drawn from its second
// report on.
TEST(QuillpadRandomSessions, Seed2135_TheSkipAfterAnOverflow_PassesOverReportsThatDrawNothing) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "a paused stroke in between" : "an eraser stroke in between");
    sim::SessionScript s = KeptScript(2135);
    sim::SessionStep width = Step(sim::SessionStep::kStrokeWidth);
    width.args = {1};
    s.steps.push_back(width);
    s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(20)}, {EV_ABS, ABS_Y, c.to_device_y(40)}}));
    s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
    sim::SessionStep burst = Packet({{EV_ABS, ABS_X, c.to_device_x(21)}, {EV_ABS, ABS_Y, c.to_device_y(41)}, {EV_ABS, ABS_PRESSURE, 2001}});
    for (int i = 1; i < c.burst_reports; ++i) {
      burst.events.push_back({0, EV_ABS, ABS_X, c.to_device_x(21 + i % 100)});
      burst.events.push_back({0, EV_ABS, ABS_Y, c.to_device_y(41 + i % 100)});
      burst.events.push_back({0, EV_ABS, ABS_PRESSURE, 2001 + i});
      burst.events.push_back({0, EV_SYN, SYN_REPORT, 0});
    }
    s.steps.push_back(burst);
    s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
    s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
    // A tool comes near at (x, y), writes along its row in steps up to
    // (not reaching) to, lifts and leaves.
    const auto stroke = [&](uint16_t tool, int x, int y, int to, int step) {
      s.steps.push_back(Packet({{EV_KEY, tool, 1}, {EV_ABS, ABS_X, c.to_device_x(x)}, {EV_ABS, ABS_Y, c.to_device_y(y)}}));
      s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
      for (x += step; x < to; x += step) s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(x)}}));
      s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
      s.steps.push_back(Packet({{EV_KEY, tool, 0}}));
    };
    if (paused) s.steps.push_back(Step(sim::SessionStep::kPause));
    stroke(paused ? BTN_TOOL_PEN : BTN_TOOL_RUBBER, 150, 100, 180, 4);
    if (paused) s.steps.push_back(Step(sim::SessionStep::kResume));
    stroke(BTN_TOOL_PEN, 40, 130, 100, 6);
    s.steps.push_back(Step(sim::SessionStep::kStop));
    for (const std::string& f : RunKept(s)) ADD_FAILURE() << f;
  }
}

// A stop slower than the bound is a violation, named with its time.
TEST(QuillpadRandomSessions, AStopSlowerThanTheBound_IsAViolation) {
  class SlowStop : public quillpad_test::QuillpadSessions {
   public:
    void Stop() override {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      QuillpadSessions::Stop();
    }
  };
  sim::SessionScript s = KeptScript(0);
  s.steps.push_back(Step(sim::SessionStep::kStop));
  sim::RunOptions o;
  // Below 300 ms even where a sanitizer's slowness is allowed for.
  o.stop_bound = std::chrono::milliseconds(50);
  SlowStop lib;
  const std::vector<std::string> problems = sim::RunSessionScript(s, lib, o);
  ASSERT_EQ(1u, problems.size());
  EXPECT_NE(std::string::npos, problems[0].find("stop took ")) << problems[0];
}

// A pen leaving one digitizer while the other digitizer's pen is still near
// (hovering on): the panel stays powered for the pen that is there, however
// long the other one is away.
TEST(QuillpadRandomSessions, TwoDigitizers_OneLeaving_KeepsThePanelOnForTheOther) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  sim::SessionScript s = KeptScript(0);
  s.steps.push_back(Step(sim::SessionStep::kPlug, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(60)}, {EV_ABS, ABS_Y, c.to_device_y(60)}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(150)}, {EV_ABS, ABS_Y, c.to_device_y(120)}},
                           5000, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}, 5000, "event3"));
  // Well past the power-off delay, still hovering on the first digitizer.
  const int64_t wait_us = 2 * kEpdPowerOffDelayNs / 1000 / quillpad_test::kDelayDivisor;
  s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(70)}}, wait_us));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  for (const std::string& f : RunKept(s)) ADD_FAILURE() << f;
}

}  // namespace
