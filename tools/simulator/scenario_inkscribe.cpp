// libinkscribe as a native handwriting client drives it: the handler for a
// surface and a writing rectangle, the ARGB canvas before the start, the
// gray8 and background canvases over the library's buffers after it, the pen
// colour after the start, the callback counting the points handed back, then
// the pen, stop and delete.
#include "scenario_pen.h"
#include "sim.h"

#ifdef PLOVO_SIM_HAVE_INKSCRIBE

#include <atomic>
#include <memory>
#include <thread>

#include "SkImageEncoder.h"
#include "SkStream.h"
#include "inkscribe/HandWriteHandler.h"
#include "plovo/board/disp.h"

namespace sim {
namespace {

constexpr int kStrokeWidth = 3;

// Counters bumped by the library's callback. They are atomic so the callback and the scenario's
// later reads do not race, whichever thread delivers the events.
struct Client {
  std::atomic<int> points{0};
  std::atomic<int> mode_changes{0};
};

// Code 0 counts a point and code 1 a draw-mode change; other codes and the data pointer are
// ignored.
void OnPenEvent(int code, void* cookie, void* data) {
  Client* c = static_cast<Client*>(cookie);
  if (code == 0) c->points.fetch_add(1);
  if (code == 1) c->mode_changes.fetch_add(1);
}

// Encodes the bitmap to PNG in memory, then writes it with WriteFileAtomic. An encoding failure
// sets the error here; a write failure is left to WriteFileAtomic to report.
bool WriteLayerPng(const SkBitmap& bm, const std::string& path, std::string* error) {
  SkDynamicMemoryWStream mem;
  if (!SkEncodeImage(&mem, bm, SkEncodedImageFormat::kPNG, 100)) {
    *error = path + ": PNG encoding failed";
    return false;
  }
  sk_sp<SkData> data = mem.detachAsData();
  return WriteFileAtomic(path, std::string(static_cast<const char*>(data->data()), data->size()), error);
}

}  // namespace

// Skips when no pen input was prepared for inkscribe. Otherwise it creates and configures the
// handler, starts it, wraps the library's buffers in canvases, and replays the recording. It then
// captures the panel and the gray8 drawing, stops and deletes the handler, and passes the
// session's updates, matched to the trace, on to FinishSession.
void RunInkscribeSession(Context& ctx, ScenarioResult& r) {
  const PenInput* input = PenInputFor(ctx, "inkscribe");
  if (input == nullptr) {
    r.skipped = true;
    r.skip_reason = "no pen input prepared";
    return;
  }
  const PanelRect area = PenArea(ctx.options, ctx.board->profile(), "inkscribe");
  const int w = area.right - area.left, h = area.bottom - area.top;
  ClearPanel(ctx);
  r.lines.push_back("- pen input: " + input->source + " (" + input->ranges + ")");
  // Only display updates after this count belong to the session, and they are the ones matched
  // against the trace below.
  const size_t updates_before = ctx.disp->updates().size();
  StartTrace(ctx, "inkscribe");

  android::Surface surface;
  Client client;
  std::unique_ptr<android::HandWriteHandler> handler;
  SkBitmap argb, gray8, bg;
  // The ARGB bitmap is owned here and sized to the writing rectangle; an area from x 100 to 500
  // gives a 400 px wide layer.
  argb.allocN32Pixels(w, h);
  SkCanvas argb_canvas(argb);
  argb_canvas.clear(SK_ColorWHITE);  // the client writes on white paper
  std::unique_ptr<SkCanvas> gray8_canvas, bg_canvas;

  r.Time("HandWriteHandler(surface, writing area, callback, cookie)", [&](std::string*) {
    handler.reset(new android::HandWriteHandler(&surface, android::Rect(area.left, area.top, area.right, area.bottom),
                                                OnPenEvent, &client));
    return true;
  });
  r.Time("setArgbCanvas before the start", [&](std::string*) {
    handler->setArgbCanvas(&argb_canvas, &argb);
    return true;
  });
  r.Time("set_stroke_width(3), setPenType(0)", [&](std::string*) {
    handler->set_stroke_width(kStrokeWidth);
    handler->setPenType(0);
    return true;
  });
  // The buffer, colour, replay, capture and stop steps run only if start returned 0. The delete
  // step runs either way.
  const bool started = r.Time("start", [&](std::string* e) {
    const int rc = handler->start();
    *e = Format("returned %d", rc);
    return rc == 0;
  });
  if (started) {
    r.Time("getGray8Buffer, getBgBuffer, setGray8Canvas, setBgCanvas", [&](std::string* e) {
      void* g = handler->getGray8Buffer();
      void* b = handler->getBgBuffer();
      if (g == nullptr || b == nullptr) {
        *e = "no buffer";
        return false;
      }
      // Wraps the library's buffers without copying. gray8 has one byte per pixel with a row
      // stride of w, and the background has four bytes per pixel with a stride of 4w, so the
      // buffers must hold at least w*h and 4*w*h bytes.
      gray8.installPixels(SkImageInfo::Make(w, h, kGray_8_SkColorType, kOpaque_SkAlphaType), g,
                          static_cast<size_t>(w));
      bg.installPixels(SkImageInfo::MakeN32Premul(w, h), b, static_cast<size_t>(w) * 4);
      gray8_canvas.reset(new SkCanvas(gray8));
      bg_canvas.reset(new SkCanvas(bg));
      // The canvases live in unique_ptrs declared outside this lambda, so they last until the
      // delete step resets them.
      handler->setGray8Canvas(gray8_canvas.get(), &gray8);
      handler->setBgCanvas(bg_canvas.get(), &bg);
      return true;
    });
    r.Time("setPaintColor(black) after the start", [&](std::string*) {
      handler->setPaintColor(static_cast<int>(0xFF000000u));
      return true;
    });
  }
  std::vector<PenSample> samples;
  std::vector<ReportStamp> reports;
  std::vector<UpdateStamp> updates;
  SessionPixels pixels;
  pixels.area = area;
  std::string error;
  if (started) {
    // Feeds the recording to the panel pen within the area. It returns the report timestamps and
    // fills samples with what was sent.
    reports = ReplaySession(ctx, "inkscribe", input->recording, ctx.panel_pen, area, &samples);
    // Until the display engine has been quiet for 150 ms.
    const double until = NowMs() + 3000;
    // Polls every 20 ms for at most 3 s. Any new update restarts the 150 ms quiet window.
    size_t seen = ctx.disp->updates().size();
    double quiet_since = NowMs();
    while (NowMs() < until && NowMs() - quiet_since < 150) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t n = ctx.disp->updates().size();
      if (n != seen) {
        seen = n;
        quiet_since = NowMs();
      }
    }
    // The panel once its last update is done, and the library's drawing at
    // the same moment.
    WaitForPanel(ctx);
    // Taken only after WaitForPanel, so the snapshot includes the last update.
    pixels.panel = ctx.board->panel().Snapshot();
    const uint8_t* g8 = static_cast<const uint8_t*>(gray8.getPixels());
    // The stride equals w, so the w*h bytes are contiguous and one copy takes the whole drawing.
    if (g8 != nullptr) pixels.drawn.assign(g8, g8 + static_cast<size_t>(w) * static_cast<size_t>(h));
    r.Expect("the client's callback received the points", client.points.load() > 0,
             Format("%d points, %d draw-mode changes", client.points.load(), client.mode_changes.load()));
    r.Expect("ARGB layer written", WriteLayerPng(argb, ctx.OutPath("inkscribe_argb.png"), &error), error);
    r.Expect("gray8 layer written", WriteLayerPng(gray8, ctx.OutPath("inkscribe_gray8.png"), &error), error);
    // Stop is called only after both layers have been written, since the gray8 layer wraps the
    // library's buffer.
    r.Time("stop", [&](std::string* e) {
      const int rc = handler->stop();
      *e = Format("returned %d", rc);
      return rc == 0;
    });
  }
  r.Time("delete the handler", [&](std::string*) {
    // The canvases are released before the handler whose buffers they draw on.
    gray8_canvas.reset();
    bg_canvas.reset();
    handler.reset();
    return true;
  });
  const TraceLog trace = StopTrace(ctx);
  // The trace is stopped even when start failed; with nothing drawn, there is then nothing to
  // report.
  if (!started) return;
  // The board traced each update it accepted, in the same order, with the
  // time the panel has shown it.
  std::vector<const TraceUpdate*> traced;
  for (const TraceUpdate& t : trace.updates) {
    // Only the display device's entries are kept; the board may trace other devices too.
    if (t.device == "disp") traced.push_back(&t);
  }
  const auto all = ctx.disp->updates();
  for (size_t i = updates_before; i < all.size(); ++i) {
    const auto& u = all[i];
    UpdateStamp s{NowMsAt(u.received), u.area.left, u.area.top, u.area.right, u.area.bottom};
    const size_t k = i - updates_before;
    // The k-th traced update is paired with the k-th new update only when their received times are
    // equal. Otherwise done_ms keeps its default.
    if (k < traced.size() && traced[k]->t == u.received) s.done_ms = NowMsAt(traced[k]->done);
    updates.push_back(s);
  }
  FinishSession(ctx, r, "inkscribe", AsReplayed(*ctx.panel_pen, input->recording), reports, updates, pixels, trace,
                *ctx.panel_pen);
}

}  // namespace sim

#else

namespace sim {

// Built without the library, the session is always reported as skipped, so the report still lists
// it.
void RunInkscribeSession(Context& ctx, ScenarioResult& r) {
  r.skipped = true;
  r.skip_reason = "libinkscribe not available: the library is not part of this build";
}

}  // namespace sim

#endif
