/*
 * Measures, reports and plots pen-to-panel latency. MeasureLatency pairs each moving pen report
 * inside the writing area with the first panel update request, at or after it in time, whose
 * rectangle covers it, and summarises the delays with Percentile. LatencyText and LatencyJson
 * format a list of such reports as a table or as JSON, and WriteLatencyPlot draws them as a PNG
 * with Skia, labelling it with Hershey glyph strokes. Both file writers go through
 * WriteFileAtomic.
 */
#include "latency.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkImageEncoder.h"
#include "SkPaint.h"
#include "SkStream.h"

namespace sim {
namespace {

std::string Fmt(const char* fmt, double a) {
  char buf[64];
  snprintf(buf, sizeof(buf), fmt, a);
  return buf;
}


// Text with the Hershey font's strokes: x, y is the top left, h the capital
// height in pixels.
void DrawLabel(SkCanvas* c, const HersheyFont* font, const std::string& text, double x, double y, double h) {
  if (font == nullptr) return;
  SkPaint p;
  p.setColor(SK_ColorBLACK);
  p.setStyle(SkPaint::kStroke_Style);
  p.setStrokeWidth(1.2f);
  p.setAntiAlias(true);
  // k scales font units so that 21 units become h pixels; the +12 below shifts font y so that y =
  // -12 lands on the label's top edge.
  const double k = h / 21.0;
  for (char ch : text) {
    const HersheyGlyph* g = font->Glyph(ch);
    // A character without a glyph is drawn as '?', and skipped when the font has no '?' either.
    if (g == nullptr) g = font->Glyph('?');
    if (g == nullptr) continue;
    for (const auto& st : g->strokes) {
      for (size_t i = 1; i < st.size(); ++i) {
        c->drawLine(static_cast<float>(x + (st[i - 1].x - g->left) * k), static_cast<float>(y + (st[i - 1].y + 12) * k),
                    static_cast<float>(x + (st[i].x - g->left) * k), static_cast<float>(y + (st[i].y + 12) * k), p);
      }
    }
    // The pen advances by the glyph's right minus left, so each glyph's left edge sits at the
    // current x.
    x += (g->right - g->left) * k;
  }
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      o += buf;
    } else {
      o += c;
    }
  }
  return o + "\"";
}

// Nearest-rank percentile on a sorted copy: index ceil(q*n) - 1, clamped into range. With n = 10,
// q = 0.99 gives rank 10 and v[9]; with n = 4, q = 0.5 gives rank 2 and v[1], the lower middle
// value; an empty vector gives 0.
double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(q * static_cast<double>(v.size()));
  const size_t i = rank < 1 ? 0 : std::min(v.size() - 1, static_cast<size_t>(rank) - 1);
  return v[i];
}

LatencyReport MeasureLatency(const std::string& library, const std::vector<ReportStamp>& reports,
                             const std::vector<UpdateStamp>& updates, int margin) {
  LatencyReport r;
  r.library = library;
  r.reports = reports.size();
  r.updates = updates.size();
  if (reports.empty()) {
    r.note = "no pen reports were written";
    return r;
  }
  const double t0 = reports.front().t_ms;
  // Rate over the reports' span: e.g. 201 reports from 0 to 1000 ms are 200 intervals in one
  // second, 200 per second. A single report or a zero span leaves the rate at its default.
  if (reports.size() > 1 && reports.back().t_ms > t0) {
    r.reports_per_s = (reports.size() - 1) / ((reports.back().t_ms - t0) / 1000.0);
  }
  // Updates arrive in time order; the first one at or after the report whose
  // rectangle holds the point is the one that carried it to the panel.
  bool all_done = !updates.empty();
  for (const UpdateStamp& u : updates) all_done = all_done && u.done_ms >= u.t_ms;
  r.has_panel = all_done;
  std::vector<double> total;
  for (const ReportStamp& p : reports) {
    if (!p.inside) {
      ++r.outside;
      continue;
    }
    // Reports inside the area that did not move are neither timed nor counted as outside.
    if (!p.moved) continue;
    ++r.moving;
    // lower_bound needs updates sorted by t_ms; it finds the first update not earlier than the
    // report, and the scan goes on to the first whose rectangle, widened by margin on every side,
    // holds the point. A report no such update covers is left out of covered.
    auto it = std::lower_bound(updates.begin(), updates.end(), p.t_ms,
                               [](const UpdateStamp& u, double t) { return u.t_ms < t; });
    for (; it != updates.end(); ++it) {
      if (p.x >= it->left - margin && p.x <= it->right + margin && p.y >= it->top - margin &&
          p.y <= it->bottom + margin) {
        // Offsets from the first report, so the plot's time axis starts at zero.
        r.t_ms.push_back(p.t_ms - t0);
        r.latency_ms.push_back(it->t_ms - p.t_ms);
        if (all_done) {
          r.panel_ms.push_back(it->done_ms - it->t_ms);
          total.push_back(it->done_ms - p.t_ms);
        }
        break;
      }
    }
  }
  r.covered = r.latency_ms.size();
  // The note tells having no updates at all apart from having updates none of which covered a
  // timed report.
  if (r.covered == 0) {
    r.note = updates.empty() ? "no update request reached the panel" : "no update request covered a pen report";
    return r;
  }
  r.median_ms = Percentile(r.latency_ms, 0.5);
  r.p99_ms = Percentile(r.latency_ms, 0.99);
  r.worst_ms = *std::max_element(r.latency_ms.begin(), r.latency_ms.end());
  if (r.has_panel) {
    r.panel_median_ms = Percentile(r.panel_ms, 0.5);
    r.panel_p99_ms = Percentile(r.panel_ms, 0.99);
    r.panel_worst_ms = *std::max_element(r.panel_ms.begin(), r.panel_ms.end());
    r.total_median_ms = Percentile(total, 0.5);
    r.total_p99_ms = Percentile(total, 0.99);
    r.total_worst_ms = *std::max_element(total.begin(), total.end());
  }
  return r;
}

std::string LatencyText(const std::vector<LatencyReport>& reports) {
  std::string s =
      "Pen latency, per session:\n"
      "  library: pen report written -> panel update request issued\n"
      "  panel:   update request -> update done (the panel has shown it)\n"
      "  total:   pen report written -> update done\n"
      "Reports outside the writing area are not timed (the library draws nothing for them).\n\n";
  char buf[512];
  snprintf(buf, sizeof(buf), "%-10s %7s %7s %7s %7s %7s | %-26s | %-26s | %-26s | %9s\n", "library", "reports", "outside",
           "moving", "covered", "updates", "library median/p99/worst", "panel median/p99/worst",
           "total median/p99/worst", "reports/s");
  s += buf;
  // Three figures in one 26-character column, or a right-aligned dash when they are missing, so
  // the table's columns stay aligned.
  auto three = [](bool have, double a, double b, double c) {
    char t[64];
    if (have) snprintf(t, sizeof(t), "%7.2f %7.2f %7.2f ms", a, b, c);
    else snprintf(t, sizeof(t), "%26s", "-");
    return std::string(t);
  };
  for (const LatencyReport& r : reports) {
    if (r.covered == 0) {
      snprintf(buf, sizeof(buf), "%-10s %7zu %7zu %7zu %7zu %7zu   %s\n", r.library.c_str(), r.reports, r.outside,
               r.moving, r.covered, r.updates, r.note.c_str());
    } else {
      snprintf(buf, sizeof(buf), "%-10s %7zu %7zu %7zu %7zu %7zu | %s | %s | %s | %9.0f\n", r.library.c_str(),
               r.reports, r.outside, r.moving, r.covered, r.updates,
               three(true, r.median_ms, r.p99_ms, r.worst_ms).c_str(),
               three(r.has_panel, r.panel_median_ms, r.panel_p99_ms, r.panel_worst_ms).c_str(),
               three(r.has_panel, r.total_median_ms, r.total_p99_ms, r.total_worst_ms).c_str(), r.reports_per_s);
    }
    s += buf;
  }
  for (const LatencyReport& r : reports) {
    if (r.waits_for_panel) {
      s += "\n" + r.library +
           " waits for each update to be done before it sends the next, so its library figures (report to "
           "request) include the simulated panel time of the update before.\n";
    }
  }
  return s;
}

std::string LatencyJson(const std::vector<LatencyReport>& reports) {
  std::string s =
      "{\n  \"measure\": \"library: pen report written to panel update request issued; panel: update request to "
      "update done; total: report written to update done\",\n  \"libraries\": [";
  for (size_t i = 0; i < reports.size(); ++i) {
    const LatencyReport& r = reports[i];
    s += i == 0 ? "\n" : ",\n";
    s += "    {\"library\": " + JsonString(r.library) + ", \"reports\": " + std::to_string(r.reports) +
         ", \"outside\": " + std::to_string(r.outside) + ", \"moving\": " + std::to_string(r.moving) +
         ", \"covered\": " + std::to_string(r.covered) + ", \"updates\": " + std::to_string(r.updates) +
         ", \"waits_for_panel\": " + (r.waits_for_panel ? "true" : "false");
    // Figures are written only when some report was covered, else as nulls with the note; panel
    // and total keys appear only with has_panel.
    if (r.covered > 0) {
      s += ", \"median_ms\": " + Fmt("%.3f", r.median_ms) + ", \"p99_ms\": " + Fmt("%.3f", r.p99_ms) +
           ", \"worst_ms\": " + Fmt("%.3f", r.worst_ms) + ", \"reports_per_s\": " + Fmt("%.1f", r.reports_per_s);
      if (r.has_panel) {
        s += ", \"panel_median_ms\": " + Fmt("%.3f", r.panel_median_ms) +
             ", \"panel_p99_ms\": " + Fmt("%.3f", r.panel_p99_ms) +
             ", \"panel_worst_ms\": " + Fmt("%.3f", r.panel_worst_ms) +
             ", \"total_median_ms\": " + Fmt("%.3f", r.total_median_ms) +
             ", \"total_p99_ms\": " + Fmt("%.3f", r.total_p99_ms) +
             ", \"total_worst_ms\": " + Fmt("%.3f", r.total_worst_ms);
      }
    } else {
      s += ", \"median_ms\": null, \"p99_ms\": null, \"worst_ms\": null, \"note\": " + JsonString(r.note);
    }
    s += "}";
  }
  s += reports.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

// Writes to path plus ".part" and renames it over path, so on a filesystem where rename is atomic
// a reader never sees a half-written file; the temporary file is removed on any failure after it
// was opened.
bool WriteFileAtomic(const std::string& path, const std::string& content, std::string* error) {
  const std::string tmp = path + ".part";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  const bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  // fclose is checked too, since buffered data may only fail to reach the file when it is flushed
  // there.
  if (fclose(f) != 0 || !ok) {
    *error = path + ": write failed";
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool WriteLatencyPlot(const std::string& path, const std::vector<LatencyReport>& reports, const HersheyFont* font,
                      std::string* error) {
  // One row per library: histogram on the left, latency over time right.
  constexpr int kRowH = 260, kW = 1000, kPad = 50, kHistW = 380;
  // One 260-pixel row per library plus a 40-pixel header, with at least one row so an empty list
  // still yields an image.
  const int rows = std::max<int>(1, static_cast<int>(reports.size()));
  SkBitmap bm;
  bm.allocN32Pixels(kW, rows * kRowH + 40, true);
  SkCanvas canvas(bm);
  canvas.clear(SK_ColorWHITE);
  SkPaint axis, bar, dot;
  axis.setColor(SK_ColorBLACK);
  axis.setStyle(SkPaint::kStroke_Style);
  axis.setStrokeWidth(1);
  bar.setColor(SkColorSetRGB(0x3a, 0x6e, 0xa5));
  dot.setColor(SkColorSetRGB(0xc0, 0x39, 0x2b));
  dot.setAntiAlias(true);
  DrawLabel(&canvas, font, "pen report -> update request (ms)", kPad, 10, 14);
  for (size_t i = 0; i < reports.size(); ++i) {
    const LatencyReport& r = reports[i];
    const float top = 40.0f + static_cast<float>(i) * kRowH;
    const float base = top + kRowH - kPad;
    // The histogram spans x 50 to 430 and the time plot 480 to 950 of the 1000-pixel width; both
    // share the baseline 50 pixels above the row's bottom.
    const float hx0 = kPad, hx1 = kPad + kHistW, tx0 = kPad * 2 + kHistW, tx1 = kW - kPad;
    canvas.drawLine(hx0, top + 20, hx0, base, axis);
    canvas.drawLine(hx0, base, hx1, base, axis);
    canvas.drawLine(tx0, top + 20, tx0, base, axis);
    canvas.drawLine(tx0, base, tx1, base, axis);
    std::string title = r.library;
    if (r.covered > 0) {
      char buf[160];
      snprintf(buf, sizeof(buf), "  median %.1f  p99 %.1f  worst %.1f  %.0f/s", r.median_ms, r.p99_ms, r.worst_ms,
               r.reports_per_s);
      title += buf;
    } else {
      title += "  " + r.note;
    }
    DrawLabel(&canvas, font, title, hx0, top, 12);
    if (r.covered == 0) continue;
    // Floored at 0.001 ms so all-zero latencies do not divide by zero in the binning and scaling
    // below.
    const double worst = std::max(r.worst_ms, 1e-3);
    constexpr int kBins = 40;
    std::vector<int> bins(kBins, 0);
    // Each latency falls in bin floor(v / worst * 40), clamped so the worst value itself goes to
    // the last bin; e.g. worst 20 ms and v = 10 ms give bin 20.
    for (double v : r.latency_ms) bins[std::min(kBins - 1, static_cast<int>(v / worst * kBins))] += 1;
    const int most = *std::max_element(bins.begin(), bins.end());
    const float bw = (hx1 - hx0) / kBins;
    for (int b = 0; b < kBins; ++b) {
      // Bars are scaled so the tallest bin fills the plot height, base - top - 25.
      const float h = (base - top - 25) * bins[b] / std::max(most, 1);
      canvas.drawRect(SkRect::MakeLTRB(hx0 + b * bw + 1, base - h, hx0 + (b + 1) * bw - 1, base), bar);
    }
    DrawLabel(&canvas, font, "0", hx0, base + 6, 10);
    DrawLabel(&canvas, font, Fmt("%.1f ms", worst), hx1 - 60, base + 6, 10);
    // The time axis runs from zero to the last covered report's offset, floored like worst.
    const double span = std::max(r.t_ms.back(), 1e-3);
    for (size_t k = 0; k < r.latency_ms.size(); ++k) {
      const float x = tx0 + static_cast<float>(r.t_ms[k] / span) * (tx1 - tx0);
      const float y = base - static_cast<float>(r.latency_ms[k] / worst) * (base - top - 25);
      canvas.drawCircle(x, y, 1.8f, dot);
    }
    DrawLabel(&canvas, font, "0 s", tx0, base + 6, 10);
    DrawLabel(&canvas, font, Fmt("%.1f s", span / 1000), tx1 - 50, base + 6, 10);
  }
  SkDynamicMemoryWStream mem;
  if (!SkEncodeImage(&mem, bm, SkEncodedImageFormat::kPNG, 100)) {
    *error = path + ": PNG encoding failed";
    return false;
  }
  sk_sp<SkData> data = mem.detachAsData();
  return WriteFileAtomic(path, std::string(static_cast<const char*>(data->data()), data->size()), error);
}

}  // namespace sim
