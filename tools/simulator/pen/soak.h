// A day of writing in a minute: pen reports fed through a pen library as
// fast as it keeps up (never more than the reader's ring can hold unread),
// with a stop and start every 50,000 reports and an unplug and re-plug every
// 100,000, and the process's resident memory, descriptors, mappings,
// threads and report rate sampled every 100,000 reports.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "session_runner.h"

namespace sim {

struct SoakSample {
  uint64_t reports = 0;       // written so far
  uint64_t resident_bytes = 0;
  size_t descriptors = 0, mappings = 0, threads = 0;  // mappings: every line of /proc/self/maps
  double reports_per_s = 0;   // over the last interval
};

struct SoakResult {
  std::string library;
  std::vector<SoakSample> samples;
  std::string error;  // why the soak stopped early, if it did
};

struct SoakPlan {
  uint64_t reports = 1000000;
  uint64_t sample_every = 100000;
  uint64_t restart_every = 50000;
  uint64_t replug_every = 100000;
};

SoakResult RunSoak(const std::string& library, PenLibrary& lib, const SessionConfig& area, const SoakPlan& plan);

std::string SoakJson(const std::vector<SoakResult>& results);
// One panel per figure (resident memory, descriptors, mappings, threads,
// reports per second) against reports written, a line per library.
bool WriteSoakPlot(const std::string& path, const std::vector<SoakResult>& results, std::string* error);

}  // namespace sim
