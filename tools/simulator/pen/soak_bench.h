// The soak as a benchmark of the bench preset, the same for each pen
// library: the run, its figures written as JSON and a plot
// (soak_<library>.json and .png in SOAK_OUT or the working directory), and
// the growth after the first sample given as counters. Header only: the
// simulator's pen code does not link the benchmark library.
#pragma once

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "latency.h"
#include "soak.h"

namespace sim {

// Debug lines filtered out, as on a production device; called once the
// library's board (whose log capture lets everything through) is built.
inline void ProductionLogging() { __android_log_set_minimum_priority(ANDROID_LOG_INFO); }

// `run` builds the library, calls ProductionLogging, runs the plan through
// it (RunSoak) and lets go of the library before it returns.
inline void RunSoakBenchmark(benchmark::State& state, const std::string& library,
                             const std::function<SoakResult(const SoakPlan&)>& run) {
  const char* out = getenv("SOAK_OUT");
  const std::string prefix = std::string(out != nullptr ? out : ".") + "/soak_" + library;
  for (auto _ : state) {
    SoakPlan plan;
    // SOAK_REPORTS: a shorter run to try the soak out.
    if (const char* n = getenv("SOAK_REPORTS")) plan.reports = strtoull(n, nullptr, 10);
    const SoakResult r = run(plan);
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    std::string error;
    // SOAK_OUT may name a directory not made yet, as simulate.sh's output may.
    if (out != nullptr) {
      std::error_code ec;
      std::filesystem::create_directories(out, ec);
    }
    if (!WriteFileAtomic(prefix + ".json", SoakJson({r}), &error) || !WriteSoakPlot(prefix + ".png", {r}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (r.samples.size() < 2) continue;
    const SoakSample& first = r.samples.front();
    const SoakSample& last = r.samples.back();
    auto d = [](uint64_t a, uint64_t b) { return static_cast<double>(b) - static_cast<double>(a); };
    state.counters["rss_growth_kB"] = d(first.resident_bytes, last.resident_bytes) / 1024;
    state.counters["fd_growth"] = d(first.descriptors, last.descriptors);
    state.counters["mapping_growth"] = d(first.mappings, last.mappings);
    state.counters["thread_growth"] = d(first.threads, last.threads);
    // The goal is no wander at all, not only the same figure at both ends.
    uint64_t rss_lo = first.resident_bytes, rss_hi = first.resident_bytes;
    double lo = 1e300, hi = 0;
    for (const SoakSample& s : r.samples) {
      rss_lo = std::min(rss_lo, s.resident_bytes);
      rss_hi = std::max(rss_hi, s.resident_bytes);
      lo = std::min(lo, s.reports_per_s);
      hi = std::max(hi, s.reports_per_s);
    }
    state.counters["rss_spread_kB"] = d(rss_lo, rss_hi) / 1024;
    state.counters["reports_per_s_min"] = lo;
    state.counters["reports_per_s_max"] = hi;
  }
}

}  // namespace sim
