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

// Seed 1113: each digitizer sends only what changed on it. After the second
// digitizer's pen was at row 125, the first digitizer's pen touches down at
// (184, 86) sending only its new column; a reader with one pen state for
// all digitizers drew the stroke on the other digitizer's row (a stray
// line, and no ink where the pen wrote).
TEST(InkscribeRandomSessions, Seed1113_AnotherDigitizersRow_IsNotTakenForThisOnes) {
  sim::SessionScript s;
  s.seed = 1113;
  s.library = "inkscribe";
  s.steps.push_back(Step(sim::SessionStep::kStart));
  s.steps.push_back(Packet({{EV_ABS, ABS_X, 146}, {EV_ABS, ABS_Y, 86}}));
  s.steps.push_back(Step(sim::SessionStep::kPlug, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 120}, {EV_ABS, ABS_Y, 125}}, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}, "event3"));
  s.steps.push_back(Step(sim::SessionStep::kUnplug, "event3"));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, 184}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
  for (int x = 180; x > 150; x -= 3) s.steps.push_back(Packet({{EV_ABS, ABS_X, x}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  sim::SeedPlan plan = sim::SeedPlanFromEnvironment(1);
  plan.shrink = false;
  const auto failures = sim::RunScript(s, Make, plan, sim::RunOptions(), inkscribe_test::SessionDevice());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
