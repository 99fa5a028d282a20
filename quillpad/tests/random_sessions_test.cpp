// Random pen sessions through the engine's entry points, as the framework's
// Java class calls them: seeded scripts of strokes, hover, the eraser end,
// overflow, unplug, a second digitizer, start and stop, pause (NDrawSwitch),
// setters and drawing regions, checked on the panel image (see session.h).
// The panel follows the page by the driver's automatic update mode, as it
// does while the composer is held. PEN_SESSION_SEEDS, PEN_SESSION_FIRST_SEED
// and PEN_SESSION_REPLAY choose what runs (see session_runner.h).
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
sim::SessionStep Packet(std::vector<std::array<int32_t, 3>> events, int64_t delay_us = 5000) {
  sim::SessionStep st;
  for (const auto& e : events) {
    st.events.push_back({0, static_cast<uint16_t>(e[0]), static_cast<uint16_t>(e[1]), e[2]});
  }
  st.events.push_back({0, EV_SYN, SYN_REPORT, 0});
  st.events.front().time_us = delay_us;
  return st;
}

sim::SessionStep Step(sim::SessionStep::Kind kind) {
  sim::SessionStep st;
  st.kind = kind;
  return st;
}

// Seed 10: the digitizer is unplugged and plugged again before the
// session's first stroke, with the pen near; the input thread takes every
// report of the stroke that follows (its lines are logged as drawn), yet
// none reaches the page. Disabled until the engine draws after a re-plug
// that comes before any stroke; with a stroke before the unplug, the same
// strokes are drawn.
TEST(QuillpadRandomSessions, DISABLED_Seed10_ReplugBeforeTheFirstStroke_TheStrokeReachesThePage) {
  const sim::SessionConfig c = quillpad_test::SessionConfig();
  sim::SessionScript s;
  s.seed = 10;
  s.library = "quillpad";
  s.steps.push_back(Step(sim::SessionStep::kStart));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, c.to_device_x(60)}, {EV_ABS, ABS_Y, c.to_device_y(60)}}));
  s.steps.push_back(Step(sim::SessionStep::kUnplug));
  s.steps.push_back(Step(sim::SessionStep::kPlug));
  s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(70)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 2000}, {EV_KEY, BTN_TOUCH, 1}}));
  for (int x = 74; x < 140; x += 4) s.steps.push_back(Packet({{EV_ABS, ABS_X, c.to_device_x(x)}}));
  s.steps.push_back(Packet({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}}));
  s.steps.push_back(Packet({{EV_KEY, BTN_TOOL_PEN, 0}}));
  s.steps.push_back(Step(sim::SessionStep::kStop));
  sim::SeedPlan plan = sim::SeedPlanFromEnvironment(1);
  plan.shrink = false;
  const auto failures = sim::RunScript(s, Make, plan, sim::RunOptions(), quillpad_test::SessionDevice());
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
