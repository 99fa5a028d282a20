// The soak: 1,000,000 pen reports through quillpad on the virtual board, as
// fast as the library keeps up, with a stop and start every 50,000 reports
// and an unplug and re-plug every 100,000. Every 100,000 reports the
// process's resident memory, descriptors, mappings and threads and the
// report rate are sampled; they are written as JSON and a plot
// (soak_quillpad.json, soak_quillpad.png, in SOAK_OUT or the working
// directory) and the growth after the first 100,000 is given as counters.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "session_library.h"
#include "latency.h"
#include "soak.h"

namespace {

void BM_Soak(benchmark::State& state) {
  const char* out = getenv("SOAK_OUT");
  const std::string prefix = std::string(out != nullptr ? out : ".") + "/soak_quillpad";
  for (auto _ : state) {
    sim::SoakResult r;
    {
      quillpad_test::QuillpadSessions lib;
      // Debug lines filtered out, as on a production device.
      __android_log_set_minimum_priority(ANDROID_LOG_INFO);
      sim::SoakPlan plan;
      // SOAK_REPORTS: a shorter run to try the soak out.
      if (const char* n = getenv("SOAK_REPORTS")) plan.reports = strtoull(n, nullptr, 10);
      r = sim::RunSoak("quillpad", lib, quillpad_test::SessionConfig(), plan);
    }
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    std::string error;
    if (!sim::WriteFileAtomic(prefix + ".json", sim::SoakJson({r}), &error) ||
        !sim::WriteSoakPlot(prefix + ".png", {r}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (r.samples.size() >= 2) {
      const sim::SoakSample& first = r.samples.front();
      const sim::SoakSample& last = r.samples.back();
      state.counters["rss_growth_kB"] =
          (static_cast<double>(last.resident_bytes) - static_cast<double>(first.resident_bytes)) / 1024;
      state.counters["fd_growth"] = static_cast<double>(last.descriptors) - static_cast<double>(first.descriptors);
      state.counters["mapping_growth"] = static_cast<double>(last.mappings) - static_cast<double>(first.mappings);
      state.counters["thread_growth"] = static_cast<double>(last.threads) - static_cast<double>(first.threads);
      double lo = 1e300, hi = 0;
      for (const sim::SoakSample& s : r.samples) {
        lo = std::min(lo, s.reports_per_s);
        hi = std::max(hi, s.reports_per_s);
      }
      state.counters["reports_per_s_min"] = lo;
      state.counters["reports_per_s_max"] = hi;
    }
  }
}
BENCHMARK(BM_Soak)->Name("quillpad_soak")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
