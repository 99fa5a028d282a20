// Random pen sessions through a handwriting client: seeded scripts of
// strokes, hover, the eraser, overflow, unplug, a second digitizer, stop and
// start, pause and setters, checked on the panel image (see session.h).
// PEN_SESSION_SEEDS, PEN_SESSION_FIRST_SEED and PEN_SESSION_REPLAY choose
// what runs (see session_runner.h); a failure names its seed and writes a
// recording that PEN_SESSION_REPLAY plays again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
