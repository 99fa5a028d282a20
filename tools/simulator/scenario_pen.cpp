// Pen sessions: handwriting (generated or recorded) replayed into the board's
// digitizer while a pen library reads it, and what reached the panel: the
// panel and the library's layers as PNG, the refreshed rectangles, and the
// time from each pen report to the update request that carried it.
#include <linux/input.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkImageEncoder.h"
#include "SkPaint.h"
#include "SkStream.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "replay.h"
#include "scenario_pen.h"
#include "sim.h"

namespace sim {

PanelRect PenArea(const plovo::board::Profile& p, const std::string& library) {
  const int w = static_cast<int>(p.xres), h = static_cast<int>(p.yres);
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
                                       plovo::board::InputDevice* dev, std::vector<PenSample>* samples) {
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
    // A report that leaves the pen on the same pixel adds no ink, so no
    // update follows it: only pen-downs and moves are timed.
    stamp.moved = !was_touching || out.empty() || stamp.x != out.back().x || stamp.y != out.back().y;
    if (s.touching && !was_touching) stroke_start = out.size();
    was_touching = s.touching;
    if (s.touching) {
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

void FinishSession(Context& ctx, ScenarioResult& r, const std::string& library, const PenRecording& rec,
                   const std::vector<ReportStamp>& reports, const std::vector<UpdateStamp>& updates) {
  const auto& p = ctx.board->profile();
  plovo::board::PanelImage& panel = ctx.board->panel();
  // The recording as replayed, so the session can be run again or checked.
  std::string error;
  r.Expect("replayed recording written", WriteFileAtomic(ctx.OutPath(library + ".evemu"), WriteEvemu(rec), &error),
           error);
  r.Expect("panel PNG written", WritePanelPng(panel, ctx.OutPath(library + "_panel.png")));
  if (ctx.options.show_refreshes) {
    r.Expect("refreshed rectangles drawn over the panel",
             WriteRefreshedRects(panel, updates, ctx.OutPath(library + "_refreshes.png"), &error), error);
  }
  const auto px = panel.Snapshot();
  const InkCheck ink = CheckInk(px, p.xres, p.yres, rec, kInkRadius);
  r.Expect("ink where the pen touched", ink.points > 0 && ink.inked * 100 >= ink.points * 95,
           Format("%zu of %zu touching reports have ink within 2 pixels", ink.inked, ink.points));
  r.Expect("no ink away from the strokes", ink.dark > 0 && ink.stray == 0,
           Format("%zu dark pixels, %zu farther than %.0f pixels from the pen's path (first at %d, %d)", ink.dark,
                  ink.stray, kInkRadius, ink.first_stray_x, ink.first_stray_y));
  LatencyReport lat = MeasureLatency(library, reports, updates);
  // A report the library folds into its neighbour's segment has no update
  // of its own after it; a handful per sentence is the library's choice, not
  // lost ink (the ink check above sees that).
  r.Expect("the pen's reports reached the panel in update requests (99% or more)",
           lat.covered > 0 && lat.covered * 100 >= lat.moving * 99,
           Format("%zu of %zu moving reports covered by %zu update requests", lat.covered, lat.moving, lat.updates));
  r.lines.push_back(Format("- %zu pen reports while touching, %zu update requests; latency median %.2f ms, p99 "
                           "%.2f ms, worst %.2f ms; %.0f reports/s (see latency.txt, latency.png)",
                           lat.reports, lat.updates, lat.median_ms, lat.p99_ms, lat.worst_ms, lat.reports_per_s));
  r.lines.push_back(Format("- ![%s panel](%s_panel.png)", library.c_str(), library.c_str()));
  ctx.latency.push_back(std::move(lat));
}

double SteadyMs(std::chrono::steady_clock::time_point t) { return NowMsAt(t); }

}  // namespace sim
