// Pen latency: for every pen report written to the digitizer while the tip
// touched, the time until the first panel update request whose rectangle
// covers that point; summarised (median, p99, worst, reports per second) and
// written as text, JSON and a plot.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "handwriting.h"

namespace sim {

struct ReportStamp {
  double t_ms = 0;     // when the SYN_REPORT was written
  int32_t x = 0;       // panel position of the pen
  int32_t y = 0;
  // false when the pen stayed on the pixel of the previous report: no new
  // ink, so no update is owed to it and it is not timed.
  bool moved = true;
};

struct UpdateStamp {
  double t_ms = 0;                 // when the request reached the device
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

struct LatencyReport {
  std::string library;
  size_t reports = 0;          // touching reports written
  size_t moving = 0;           // of those, ones that moved the pen to another pixel
  size_t covered = 0;          // of the moving ones, reached by an update request
  size_t updates = 0;          // update requests seen
  double reports_per_s = 0;    // touching reports over the time the pen touched
  double median_ms = 0, p99_ms = 0, worst_ms = 0;
  std::vector<double> t_ms;    // per covered report: time written (from the first report)
  std::vector<double> latency_ms;
  std::string note;            // why there are no figures, if there are none
};

// margin: how far outside a rectangle a point still counts as covered (a
// reader's rounding of the digitizer value).
LatencyReport MeasureLatency(const std::string& library, const std::vector<ReportStamp>& reports,
                             const std::vector<UpdateStamp>& updates, int margin = 1);
// Value at fraction q (0..1) of sorted values, nearest rank.
double Percentile(std::vector<double> values, double q);

std::string LatencyText(const std::vector<LatencyReport>& reports);
std::string LatencyJson(const std::vector<LatencyReport>& reports);
// A histogram and latency over time for each library; labels drawn with the
// font when one is given. false with *error when the file cannot be written.
bool WriteLatencyPlot(const std::string& path, const std::vector<LatencyReport>& reports, const HersheyFont* font,
                      std::string* error);

// Writes content to path through a temporary file renamed into place, so a
// file that exists is complete.
bool WriteFileAtomic(const std::string& path, const std::string& content, std::string* error);

}  // namespace sim
