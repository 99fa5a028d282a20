/*
 * Renders the simulator's results in three files: a CSV and an SVG bar chart of the refreshes, and
 * a markdown report of the scenarios. Each writer opens its own std::ofstream and streams rows
 * built with Format. Each one reports success as the stream state after a final flush, so a path
 * that cannot be opened and a failed write both give false. Cell and Xml escape free text before
 * it goes into a table cell or SVG text. FlagsText turns a refresh's flag word into names, and
 * both the CSV and the markdown refresh table use it. The report links refreshes.svg by that bare
 * name, so the chart is looked for next to the report.
 */
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "sim.h"

namespace sim {
namespace {

// Joins the names of the set bits with '|' in a fixed order. For example, the inversion and gamma
// bits together give "invert|gamma". Bits not tested here are dropped, and a word with none of
// them reads "-".
std::string FlagsText(uint32_t flags) {
  std::string s;
  auto add = [&](const char* n) { s += s.empty() ? n : std::string("|") + n; };
  if (flags & epd::EPD_FLAG_ENABLE_INVERSION) add("invert");
  if (flags & epd::EPD_FLAG_FORCE_MONOCHROME) add("mono");
  if (flags & epd::EPD_FLAG_USE_GAMMA) add("gamma");
  if (flags & epd::EPD_FLAG_0x1000) add("0x1000");
  if (flags & epd::EPD_FLAG_0x2000) add("0x2000");
  if (flags & epd::EPD_FLAG_0x4000) add("0x4000");
  return s.empty() ? "-" : s;
}

// Text inside a markdown table cell.
std::string Cell(const std::string& s) {
  // A '|' is escaped so it does not end the cell, and a newline becomes a space because a markdown
  // table row must stay on one line. For example, "a|b\nc" becomes "a\|b c".
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

// Escapes the three characters that would otherwise open markup or an entity inside SVG element
// text, which is where the step labels go.
std::string Xml(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

}  // namespace

// One row per refresh, numbered from 1 in the given order. The waveform is written both as a
// number and as a name, and the flags both as hex and as FlagsText. The refresh time and the wait
// get three decimals; panel time gets none.
bool WriteRefreshesCsv(const std::string& path, const std::vector<Refresh>& refreshes) {
  std::ofstream out(path);
  out << "index,time_ms,step,left,top,width,height,waveform,waveform_name,update_mode,marker,flags,flags_text,"
         "result,wait_ms,panel_ms\n";
  int i = 0;
  for (const Refresh& r : refreshes) {
    const auto& u = r.data;
    out << Format("%d,%.3f,%s,%u,%u,%u,%u,%u,%s,%s,%u,0x%x,%s,%d,%.3f,%.0f\n", ++i, r.t_ms, r.step.c_str(), u.left,
                  u.top, u.width, u.height, u.waveform_mode, WaveformName(u.waveform_mode).c_str(),
                  u.update_mode == epd::EPD_UPDATE_MODE_FULL ? "full" : "partial", u.update_marker, u.flags,
                  FlagsText(u.flags).c_str(), r.result, r.wait_ms, r.panel_ms);
  }
  // The stream's state after the flush tells whether opening and every write succeeded.
  return static_cast<bool>(out.flush());
}

bool WriteRefreshesSvg(const std::string& path, const std::vector<Refresh>& refreshes) {
  // One pair of bars per refresh: the panel time the model assumes, and the
  // real time the caller blocked waiting on the marker.
  const int bar = 18, gap = 14, left = 60, top = 40, plot_h = 220;
  // The chart widens with the count: each refresh takes two 18 px bars and a 14 px gap, plus a 60
  // px axis margin and 40 px on the right. Ten refreshes give 60 + 500 + 40 = 600 px. The height
  // of 390 px leaves 130 px under the plot for the rotated labels and the legend.
  const int w = left + static_cast<int>(refreshes.size()) * (2 * bar + gap) + 40;
  const int h = top + plot_h + 130;
  // Starts at 1 so an empty list or all-zero times still give a non-zero divisor. It is then
  // rounded up to the next 100 ms, so a longest bar of 437 ms gives a 500 ms axis.
  double max_ms = 1;
  for (const Refresh& r : refreshes) max_ms = std::max({max_ms, r.panel_ms, r.wait_ms});
  max_ms = std::ceil(max_ms / 100) * 100;
  std::ofstream out(path);
  out << Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
                "font-size=\"11\">\n", w, h);
  out << Format("<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", w, h);
  out << Format("<text x=\"%d\" y=\"20\" font-size=\"14\">Per refresh: simulated panel time and real marker wait "
                "(ms)</text>\n", left);
  // Five grid lines at quarters of max_ms. With a 500 ms axis they read 0, 125, 250, 375 and 500,
  // and they are 55 px apart going up from the plot's bottom at y 260.
  for (int k = 0; k <= 4; ++k) {
    const double v = max_ms * k / 4;
    const int y = top + plot_h - static_cast<int>(plot_h * k / 4);
    out << Format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#ddd\"/>\n", left, y, w - 20, y);
    out << Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%.0f</text>\n", left - 6, y + 4, v);
  }
  int x = left + gap;
  for (const Refresh& r : refreshes) {
    auto bar_at = [&](int bx, double v, const char* colour) {
      // Scales the value into the 220 px plot, so 250 ms on a 500 ms axis is 110 px. Negative
      // values, which the markdown table prints as "-", draw a zero-height bar.
      const int bh = static_cast<int>(plot_h * std::max(0.0, v) / max_ms);
      out << Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", bx, top + plot_h - bh, bar,
                    bh, colour);
    };
    bar_at(x, r.panel_ms, "#4a7ab5");
    bar_at(x + bar, r.wait_ms, "#e08a2c");
    // Rotated 60 degrees under its pair of bars so long step names do not run into their
    // neighbours. The step is escaped because it is free text.
    out << Format("<text transform=\"translate(%d,%d) rotate(60)\">%s %s</text>\n", x + 4, top + plot_h + 12,
                  Xml(r.step).c_str(), WaveformName(r.data.waveform_mode).c_str());
    x += 2 * bar + gap;
  }
  out << Format("<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"#4a7ab5\"/><text x=\"%d\" y=\"%d\">"
                "simulated panel time</text>\n", left, h - 24, left + 16, h - 14);
  out << Format("<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"#e08a2c\"/><text x=\"%d\" y=\"%d\">"
                "real wait on the marker (scaled)</text>\n", left + 170, h - 24, left + 186, h - 14);
  out << "</svg>\n";
  return static_cast<bool>(out.flush());
}

bool WriteReport(const std::string& path, const Context& ctx, const std::vector<ScenarioResult>& results,
                 const std::vector<Refresh>& refreshes, double total_ms, const std::vector<std::string>& appendix) {
  std::ofstream out(path);
  const auto& p = ctx.board->profile();
  out << "# Simulator report\n\n";
  out << Format("Virtual board: panel %u x %u, %u bits per pixel; Java VM: %s; panel time scale %.2f.\n\n", p.xres,
                p.yres, p.bits_per_pixel, ctx.jvm != nullptr ? "embedded (JNI invocation API)" : "not started",
                ctx.options.time_scale);
  out << "## Summary\n\n| scenario | result | wall time (ms) | operations | checks |\n|---|---|---|---|---|\n";
  for (const ScenarioResult& r : results) {
    size_t passed = 0;
    for (const Check& c : r.checks) passed += c.ok ? 1 : 0;
    // A skipped scenario shows SKIPPED whatever its checks say; otherwise r.ok() decides. The last
    // column shows passed checks over all checks, for example 3/4.
    out << Format("| %s | %s | %.1f | %zu | %zu/%zu |\n", r.name.c_str(),
                  r.skipped ? "SKIPPED" : (r.ok() ? "PASS" : "FAIL"), r.wall_ms, r.ops.size(), passed,
                  r.checks.size());
  }
  out << Format("\nTotal wall time: %.1f ms.\n", total_ms);
  for (const ScenarioResult& r : results) {
    out << "\n## " << r.name << ": " << r.title << "\n\n";
    // A skipped scenario gets only its reason, with no operation or check tables.
    if (r.skipped) {
      out << "Skipped: " << r.skip_reason << "\n";
      continue;
    }
    out << "| operation | wall time (ms) | result | detail |\n|---|---|---|---|\n";
    for (const Op& o : r.ops) {
      out << Format("| `%s` | %.2f | %s | %s |\n", Cell(o.name).c_str(), o.wall_ms, o.ok ? "ok" : "FAILED",
                    Cell(o.detail).c_str());
    }
    out << "\n| check | result | detail |\n|---|---|---|\n";
    for (const Check& c : r.checks) {
      out << Format("| %s | %s | %s |\n", Cell(c.what).c_str(), c.ok ? "pass" : "FAIL", Cell(c.detail).c_str());
    }
    // The blank line ends the checks table. The scenario's own lines follow verbatim, since
    // scenarios write them as ready markdown, tables included.
    if (!r.lines.empty()) out << "\n";
    for (const std::string& l : r.lines) out << l << "\n";
  }
  if (!refreshes.empty()) {
    out << "\n## Refreshes\n\n![per-refresh timing](refreshes.svg)\n\n";
    out << "| # | step | rectangle (left, top, w x h) | waveform | mode | marker | flags | marker wait (ms) | "
           "panel (ms) |\n|---|---|---|---|---|---|---|---|---|\n";
    int i = 0;
    for (const Refresh& r : refreshes) {
      const auto& u = r.data;
      out << Format("| %d | %s | %u, %u, %u x %u | %s (%u) | %s | %u | %s | %s | %.0f |\n", ++i, r.step.c_str(),
                    u.left, u.top, u.width, u.height, WaveformName(u.waveform_mode).c_str(), u.waveform_mode,
                    u.update_mode == epd::EPD_UPDATE_MODE_FULL ? "full" : "partial", u.update_marker,
                    FlagsText(u.flags).c_str(), r.wait_ms >= 0 ? Format("%.1f", r.wait_ms).c_str() : "-",
                    r.panel_ms);
    }
  }
  // Appendix lines go last, verbatim, after the refresh section if there is one.
  for (const std::string& l : appendix) out << l << "\n";
  return static_cast<bool>(out.flush());
}

}  // namespace sim
