// The soak: 1,000,000 pen reports through inkscribe on the virtual board, as
// fast as the library keeps up, with a stop and start every 50,000 reports
// and an unplug and re-plug every 100,000. Every 100,000 reports the
// process's resident memory, descriptors, mappings and threads and the
// report rate are sampled; they are written as JSON and a plot
// (soak_inkscribe.json, soak_inkscribe.png, in SOAK_OUT or the working
// directory) and the growth after the first 100,000 is given as counters.
#include <benchmark/benchmark.h>

#include "session_library.h"
#include "soak_bench.h"

namespace {

void BM_Soak(benchmark::State& state) {
  sim::RunSoakBenchmark(state, "inkscribe", [](const sim::SoakPlan& plan) {
    inkscribe_test::InkscribeSessions lib;
    lib.KeepHeard(false);
    sim::ProductionLogging();
    return sim::RunSoak("inkscribe", lib, inkscribe_test::SessionConfig(), plan);
  });
}
BENCHMARK(BM_Soak)->Name("inkscribe_soak")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
