// Random pen sessions through the engine's entry points, as the framework's
// Java class calls them: seeded scripts of strokes, hover, the eraser end,
// overflow, unplug, a second digitizer, start and stop, pause (NDrawSwitch),
// setters and drawing regions, checked on the panel image (see session.h).
// The panel follows the page by the driver's automatic update mode, as it
// does while the composer is held. PEN_SESSION_SEEDS, PEN_SESSION_FIRST_SEED
// and PEN_SESSION_REPLAY choose what runs (see session_runner.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
