// Random pen sessions through a handwriting client: seeded scripts of
// strokes, hover, the eraser, overflow, unplug, a second digitizer, stop and
// start, pause and setters, checked on the panel image (see session.h).
// PEN_SESSION_SEEDS, PEN_SESSION_FIRST_SEED and PEN_SESSION_REPLAY choose
// what runs (see session_runner.h); a failure names its seed and writes a
// recording that PEN_SESSION_REPLAY plays again.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "session_library.h"

#ifndef RANDOM_SESSION_SEEDS
#define RANDOM_SESSION_SEEDS 4
#endif

namespace {

std::unique_ptr<sim::PenLibrary> Make() { return std::make_unique<inkscribe_test::InkscribeSessions>(); }

TEST(InkscribeRandomSessions, SeededSessions_KeepEveryInvariant) {
  const sim::SeedPlan plan = sim::SeedPlanFromEnvironment(RANDOM_SESSION_SEEDS);
  const auto failures =
      sim::RunSeeds(inkscribe_test::SessionConfig(), Make, plan, sim::RunOptions(), inkscribe_test::SessionDevice());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace

namespace {

sim::SessionStep Packet(std::vector<std::array<int32_t, 3>> events, const std::string& node = "event1") {
  sim::SessionStep st;
  st.node = node;
  for (const auto& e : events) {
    st.events.push_back({0, static_cast<uint16_t>(e[0]), static_cast<uint16_t>(e[1]), e[2]});
  }
  st.events.push_back({0, EV_SYN, SYN_REPORT, 0});
  st.events.front().time_us = 5000;
  return st;
}

sim::SessionStep Step(sim::SessionStep::Kind kind, const std::string& node = "event1") {
  sim::SessionStep st;
  st.kind = kind;
  st.node = node;
  return st;
}

// Each digitizer sends only what changed on it. After the second
// digitizer's pen was elsewhere, the first digitizer's pen touches down
// sending only one new coordinate and moves along it; a reader with
// one pen state for all digitizers took the missing coordinate from the
// other digitizer (a stray line, and no ink where the pen wrote).
//   seed 1113: the new column, the other digitizer's row;
//   seed 1396: the new row, the other digitizer's column.
TEST(InkscribeRandomSessions, Seeds1113And1396_AnotherDigitizersAxis_IsNotTakenForThisOnes) {
  struct Case {
    uint32_t seed;
    int first_x, first_y;    // where the first digitizer's pen was
    int second_x, second_y;  // where the second one's went
    uint16_t axis;           // the one axis sent at touch-down and moved along
    int from, to;
  } cases[] = {
      {1113, 146, 86, 120, 125, ABS_X, 184, 150},
      {1396, 89, 130, 64, 97, ABS_Y, 129, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    sim::SessionScript s;
    s.seed = c.seed;
    s.library = "inkscribe";
    s.steps.push_back(Step(sim::SessionStep::kStart));
    s.steps.push_back(Packet({{EV_ABS, ABS_X, c.first_x}, {EV_ABS, ABS_Y, c.first_y}}));
    s.steps.push_back(Step(sim::SessionStep::kPlug, "event3"));
    s.steps.push_back(
        Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.second_x}, {EV_ABS, ABS_Y, c.second_y}}, "event3"));
    s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}, "event3"));
    s.steps.push_back(Step(sim::SessionStep::kUnplug, "event3"));
    s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, c.axis, c.from}}));
    s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
    for (int v = c.from - 3; v > c.to; v -= 3) s.steps.push_back(Packet({{EV_ABS, c.axis, v}}));
    s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
    s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
    s.steps.push_back(Step(sim::SessionStep::kStop));
    sim::SeedPlan plan = sim::SeedPlanFromEnvironment(1);
    plan.shrink = false;
    const auto failures = sim::RunScript(s, Make, plan, sim::RunOptions(), inkscribe_test::SessionDevice());
    for (const std::string& f : failures) ADD_FAILURE() << f;
  }
}

// Seed 1462, shrunk: the pen touches down again without a lift between.
// The input core drops a key already in its state, so the library draws one
// contact joined across the repeat; the sessions must see it so too, not a
// new contact whose joining line is stray ink.
TEST(InkscribeRandomSessions, Seed1462_RepeatedTouchDown_IsOneContact) {
  sim::SessionScript s;
  s.seed = 1462;
  s.library = "inkscribe";
  s.steps.push_back(Step(sim::SessionStep::kStart));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 74}, {EV_ABS, ABS_Y, 101}, {EV_ABS, ABS_PRESSURE, 600}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_X, 70}, {EV_ABS, ABS_Y, 108}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 58}, {EV_ABS, ABS_Y, 129}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_X, 54}, {EV_ABS, ABS_Y, 127}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOUCH, 0}, {EV_ABS, ABS_PRESSURE, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  sim::SeedPlan plan = sim::SeedPlanFromEnvironment(1);
  plan.shrink = false;
  const auto failures = sim::RunScript(s, Make, plan, sim::RunOptions(), inkscribe_test::SessionDevice());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
