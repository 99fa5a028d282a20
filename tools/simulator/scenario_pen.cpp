// Pen sessions: handwriting (generated or recorded) replayed into the board's
// digitizer while a pen library reads it, and what reached the panel: the
// panel and the library's layers as PNG, the refreshed rectangles, and the
// time from each pen report to the update request that carried it.
#include <linux/input.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkImageEncoder.h"
#include "SkPaint.h"
#include "SkStream.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/trace.h"
#include "plovo/trace.h"
#include "replay.h"
#include "scenario_pen.h"
#include "sim.h"

namespace sim {

PanelRect PenArea(const Options& o, const plovo::board::Profile& p, const std::string& library) {
  const int w = static_cast<int>(p.xres), h = static_cast<int>(p.yres);
  if (o.area_full) return {0, 0, w, h};
  if (o.area_set) return o.area;
  // The first library writes in the upper half, the second in the lower, so
  // a run that keeps both on one panel shows them apart.
  if (library == "quillpad") return {w / 16, h / 2 + h / 32, w - w / 16, h - h / 16};
  return {w / 16, h / 16, w - w / 16, h / 2 - h / 32};
}

double LetterHeight(const plovo::board::Profile& p) { return std::max(12.0, p.xres / 22.0); }

bool WritePanelPng(const plovo::board::PanelImage& panel, const std::string& path) {
  const std::string part = path + ".part";
  if (!panel.WritePng(part)) {
    unlink(part.c_str());
    return false;
  }
  return rename(part.c_str(), path.c_str()) == 0;
}

bool WriteRefreshedRects(const plovo::board::PanelImage& panel, const std::vector<UpdateStamp>& updates,
                         const std::string& path, std::string* error) {
  const auto px = panel.Snapshot();
  SkBitmap bm;
  bm.allocN32Pixels(static_cast<int>(panel.width()), static_cast<int>(panel.height()), true);
  for (uint32_t y = 0; y < panel.height(); ++y) {
    uint32_t* row = bm.getAddr32(0, static_cast<int>(y));
    for (uint32_t x = 0; x < panel.width(); ++x) {
      const uint8_t v = px[static_cast<size_t>(y) * panel.width() + x];
      row[x] = 0xFF000000u | (uint32_t{v} << 16) | (uint32_t{v} << 8) | v;  // grey: the same in RGBA and BGRA
    }
  }
  SkCanvas canvas(bm);
  SkPaint p;
  p.setColor(SkColorSetARGB(0xC0, 0xE0, 0x30, 0x20));
  p.setStyle(SkPaint::kStroke_Style);
  p.setStrokeWidth(1);
  for (const UpdateStamp& u : updates) {
    canvas.drawRect(SkRect::MakeLTRB(u.left + 0.5f, u.top + 0.5f, u.right + 0.5f, u.bottom + 0.5f), p);
  }
  SkDynamicMemoryWStream mem;
  if (!SkEncodeImage(&mem, bm, SkEncodedImageFormat::kPNG, 100)) {
    *error = path + ": PNG encoding failed";
    return false;
  }
  sk_sp<SkData> data = mem.detachAsData();
  return WriteFileAtomic(path, std::string(static_cast<const char*>(data->data()), data->size()), error);
}

void ClearPanel(Context& ctx) {
  ctx.board->panel().Fill(0xFF);
  WhitePage(ctx);
}

void WhitePage(Context& ctx) {
  const auto& p = ctx.board->profile();
  uint16_t* frame = ctx.fb->visible();
  for (uint32_t y = 0; y < p.yres; ++y) std::fill(frame + static_cast<size_t>(y) * (p.line_length / 2),
                                                  frame + static_cast<size_t>(y) * (p.line_length / 2) + p.xres, 0xFFFF);
}

PenRecording AsReplayed(const plovo::board::InputDevice& dev, const PenRecording& rec) {
  PenRecording out = rec;
  out.events = ScaleToDevice(rec, dev.spec());
  for (const auto& a : dev.spec().axes) {
    if (a.code == ABS_X) out.x = {0, a.info.maximum};
    if (a.code == ABS_Y) out.y = {0, a.info.maximum};
    if (a.code == ABS_PRESSURE) out.pressure = {0, a.info.maximum};
  }
  return out;
}

const PenInput* PenInputFor(const Context& ctx, const std::string& library) {
  for (const PenInput& in : ctx.pen_inputs) {
    if (in.library == library) return &in;
  }
  return nullptr;
}

std::vector<ReportStamp> ReplaySession(Context& ctx, const std::string& library, const PenRecording& rec,
                                       plovo::board::InputDevice* dev, const PanelRect& area,
                                       std::vector<PenSample>* samples) {
  plovo::board::InputDevice& pen = *dev;
  const auto events = AsReplayed(pen, rec).events;
  *samples = PenSamples(events);
  pen.TakeSyncTimes();
  pen.RecordSyncTimes(true);
  const bool tty = isatty(2) != 0;
  Replay(pen, events, 1.0, [&](size_t done, size_t total) {
    if (tty) fprintf(stderr, "\r  %s: pen reports %3zu%%", library.c_str(), done * 100 / std::max<size_t>(total, 1));
  });
  if (tty) fprintf(stderr, "\n");
  pen.RecordSyncTimes(false);
  const auto times = pen.TakeSyncTimes();
  std::vector<ReportStamp> out;
  const auto& p = ctx.board->profile();
  int32_t max_x = 0, max_y = 0;
  for (const auto& a : pen.spec().axes) {
    if (a.code == ABS_X) max_x = a.info.maximum;
    if (a.code == ABS_Y) max_y = a.info.maximum;
  }
  bool was_touching = false;
  size_t stroke_start = 0;
  for (size_t i = 0; i < samples->size() && i < times.size(); ++i) {
    const PenSample& s = (*samples)[i];
    ReportStamp stamp{SteadyMs(times[i]), ToPanel(s.x, p.xres, max_x), ToPanel(s.y, p.yres, max_y)};
    stamp.inside = stamp.x >= area.left && stamp.x < area.right && stamp.y >= area.top && stamp.y < area.bottom;
    // The library draws only inside its area: a stroke that leaves it is,
    // for what is owed, one that ends there, and one that comes back starts
    // again.
    const bool drawing = s.touching && stamp.inside;
    // A report that leaves the pen on the same pixel adds no ink, so no
    // update follows it: only pen-downs and moves are timed.
    stamp.moved = !was_touching || out.empty() || stamp.x != out.back().x || stamp.y != out.back().y;
    if (drawing && !was_touching) stroke_start = out.size();
    was_touching = drawing;
    if (s.touching && !stamp.inside) {
      stamp.moved = false;
      out.push_back(stamp);
    } else if (s.touching) {
      out.push_back(stamp);
      // A stroke that has not left its first pixel is a dot with no segment
      // yet: the libraries draw segments, so no update is owed to it.
      bool dot = true;
      for (size_t k = stroke_start + 1; k < out.size() && dot; ++k) dot = !out[k].moved;
      out[stroke_start].moved = !dot;
    }
  }
  return out;
}

void StartTrace(Context& ctx, const std::string& library) {
  if (ctx.trace == nullptr) return;
  ctx.trace->Start(library);
  plovo::board::SetBoardTraceHook(ctx.trace);
  plovo::AttachTraceSink(ctx.trace);
}

TraceLog StopTrace(Context& ctx) {
  if (ctx.trace == nullptr) return TraceLog();
  plovo::AttachTraceSink(nullptr);
  plovo::board::SetBoardTraceHook(nullptr);
  // The recorder stays alive for the whole run, so a call that saw it
  // attached just now finds it stopped, not gone.
  return ctx.trace->Stop();
}

void WaitForPanel(Context& ctx) {
  if (ctx.trace != nullptr) {
    const auto done = ctx.trace->LastDone();
    if (done > TraceClock::now()) std::this_thread::sleep_until(done);
  }
}

void FinishSession(Context& ctx, ScenarioResult& r, const std::string& library, const PenRecording& rec,
                   const std::vector<ReportStamp>& reports, const std::vector<UpdateStamp>& updates,
                   const SessionPixels& pixels, const TraceLog& trace, const plovo::board::InputDevice& dev) {
  const auto& p = ctx.board->profile();
  const PanelRect& area = pixels.area;
  const std::string where =
      Format("the writing area (%d, %d)-(%d, %d)", area.left, area.top, area.right, area.bottom);
  // The recording as replayed, so the session can be run again or checked.
  std::string error;
  r.Expect("replayed recording written", WriteFileAtomic(ctx.OutPath(library + ".evemu"), WriteEvemu(rec), &error),
           error);
  plovo::board::PanelImage shown(p.xres, p.yres);
  for (uint32_t y = 0; y < p.yres; ++y) {
    std::copy(pixels.panel.begin() + static_cast<ptrdiff_t>(y) * p.xres,
              pixels.panel.begin() + static_cast<ptrdiff_t>(y + 1) * p.xres, shown.row(y));
  }
  r.Expect("panel PNG written", WritePanelPng(shown, ctx.OutPath(library + "_panel.png")));
  if (ctx.options.show_refreshes) {
    r.Expect("refreshed rectangles drawn over the panel",
             WriteRefreshedRects(shown, updates, ctx.OutPath(library + "_refreshes.png"), &error), error);
  }
  // What a person sees: the panel where the library drew must show exactly
  // what it drew, once its last update is done.
  const PixelCheck same = ComparePixels(pixels.panel, p.xres, p.yres, pixels.drawn, area);
  std::string detail;
  if (same.differing == 0) {
    detail = Format("all %zu pixels inside %s equal", same.compared, where.c_str());
  } else {
    const std::string diff = library + "_diff.png";
    const bool written = WriteDifferencePng(ctx.OutPath(diff), pixels.panel, p.xres, p.yres, pixels.drawn, area, &error);
    detail = Format("%zu of %zu pixels differ inside %s, first at %s; %s", same.differing, same.compared,
                    where.c_str(), DescribeDifferences(same).c_str(),
                    written ? ("see " + diff).c_str() : error.c_str());
  }
  r.Expect("the panel equals the library's drawing, pixel for pixel", same.compared > 0 && same.differing == 0,
           detail);
  const InkCheck ink = CheckInk(pixels.panel, p.xres, p.yres, rec, kInkRadius, &area);
  r.Expect("ink where the pen touched", ink.points > 0 && ink.inked * 100 >= ink.points * 95,
           Format("%zu of %zu touching reports inside %s have ink within 2 pixels", ink.inked, ink.points,
                  where.c_str()));
  r.Expect("no ink away from the strokes", ink.dark > 0 && ink.stray == 0,
           Format("%zu dark pixels, %zu farther than %.0f pixels from the pen's path (first at %d, %d)", ink.dark,
                  ink.stray, kInkRadius, ink.first_stray_x, ink.first_stray_y));
  LatencyReport lat = MeasureLatency(library, reports, updates);
  lat.waits_for_panel = library == "inkscribe";
  // A report the library folds into its neighbour's segment has no update
  // of its own after it; a handful per sentence is the library's choice, not
  // lost ink (the ink check above sees that).
  r.Expect("the pen's reports reached the panel in update requests (99% or more)",
           lat.covered > 0 && lat.covered * 100 >= lat.moving * 99,
           Format("%zu of %zu moving reports covered by %zu update requests", lat.covered, lat.moving, lat.updates));
  r.lines.push_back(Format("- %zu of %zu touching reports fell outside %s: no ink or update is owed to them",
                           lat.outside, lat.reports, where.c_str()));
  r.lines.push_back(Format("- %zu pen reports while touching, %zu update requests; report to request: median %.2f ms, "
                           "p99 %.2f ms, worst %.2f ms; %.0f reports/s (see latency.txt, latency.png)",
                           lat.reports, lat.updates, lat.median_ms, lat.p99_ms, lat.worst_ms, lat.reports_per_s));
  if (lat.has_panel) {
    r.lines.push_back(Format("- request to update done (the panel's share): median %.2f ms, p99 %.2f ms, worst "
                             "%.2f ms%s",
                             lat.panel_median_ms, lat.panel_p99_ms, lat.panel_worst_ms,
                             lat.waits_for_panel ? "; the library waits for each update before it sends the next, "
                                                   "so its report-to-request figure includes panel time"
                                                 : ""));
  }
  // The session's trace, for Perfetto or chrome://tracing.
  TraceGeometry g;
  g.panel_width = p.xres;
  g.panel_height = p.yres;
  for (const auto& a : dev.spec().axes) {
    if (a.code == ABS_X) g.max_x = a.info.maximum;
    if (a.code == ABS_Y) g.max_y = a.info.maximum;
  }
  const size_t chains = FollowReports(trace, g).size();
  const size_t sections =
      std::count_if(trace.sections.begin(), trace.sections.end(), [](const TraceSection& s) { return s.begin; });
  r.Expect("trace written", WriteFileAtomic(ctx.OutPath(library + "_trace.json"), TraceJson(trace, g), &error),
           error);
  r.lines.push_back(Format("- trace %s_trace.json: %zu library sections, %zu reports written, %zu update requests, "
                           "%zu reports followed to their update request",
                           library.c_str(), sections, trace.reports.size(), trace.updates.size(),
                           chains));
  r.lines.push_back(Format("- ![%s panel](%s_panel.png)", library.c_str(), library.c_str()));
  if (same.differing != 0) r.lines.push_back(Format("- ![%s difference](%s_diff.png)", library.c_str(), library.c_str()));
  ctx.latency.push_back(std::move(lat));
}

double SteadyMs(std::chrono::steady_clock::time_point t) { return NowMsAt(t); }

}  // namespace sim
