// Pen latency: for every pen report written to the digitizer while the tip
// touched, the time until the first panel update request whose rectangle
// covers that point (the library's share), and from that request until the
// panel has shown the update (the panel's share); summarised (median, p99,
// worst, reports per second) and written as text, JSON and a plot.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "handwriting.h"

namespace sim {

// s as a JSON string literal, quotes included.
std::string JsonString(const std::string& s);

struct ReportStamp {
  double t_ms = 0;     // when the SYN_REPORT was written
  int32_t x = 0;       // panel position of the pen
  int32_t y = 0;
  // false when the pen stayed on the pixel of the previous report: no new
  // ink, so no update is owed to it and it is not timed.
  bool moved = true;
  // false when the point lies outside the writing area (or the active
  // regions): the library draws nothing for it and owes it no update.
  bool inside = true;
};

struct UpdateStamp {
  double t_ms = 0;                 // when the request reached the device
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  double done_ms = -1;             // when the panel had shown it; -1 unknown
};

struct LatencyReport {
  std::string library;
  size_t reports = 0;          // touching reports written
  size_t outside = 0;          // of those, outside the writing area: not timed
  size_t moving = 0;           // of the inside ones, ones that moved the pen to another pixel
  size_t covered = 0;          // of the moving ones, reached by an update request
  size_t updates = 0;          // update requests seen
  double reports_per_s = 0;    // touching reports over the time the pen touched
  double median_ms = 0, p99_ms = 0, worst_ms = 0;  // report written -> update request
  // Update request -> update done, for the request that carried each report
  // (when the panel's done times are known), and the whole way.
  bool has_panel = false;
  double panel_median_ms = 0, panel_p99_ms = 0, panel_worst_ms = 0;
  double total_median_ms = 0, total_p99_ms = 0, total_worst_ms = 0;
  // The library waits for each update to be done before it asks for the
  // next, so its share includes panel time.
  bool waits_for_panel = false;
  std::vector<double> t_ms;    // per covered report: time written (from the first report)
  std::vector<double> latency_ms;
  std::vector<double> panel_ms;  // per covered report, when has_panel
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
