// The draw thread: takes the queued pen points, turns them into a path in
// the writing area's own coordinates, tells the client about them, grows the
// changed panel rectangle, draws through the renderer and hands each frame
// to the display output. Also the module-wide drawing settings and the
// forwarders to the renderer.
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <cutils/trace.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "internal.h"
#include "ui/Region.h"

namespace {

// Written by client threads, read by the draw thread at the next point.
std::atomic<int> g_max_stroke_width{6};
std::atomic<int> g_stroke_width{6};
std::atomic<int> g_rubber_width{40};
std::atomic<int> g_pen_type{0};
std::atomic<bool> g_suspended{false};
std::atomic<bool> g_action_down{false};

thread_ctl* g_draw_ctl = nullptr;
bool g_draw_thread_running = false;
android::HandWriteHandler* g_handler = nullptr;
android::Rect* g_layout = nullptr;

// The stroke as the draw thread left it: continued by the next batch.
struct StrokeState {
  int32_t X = 0, Y = 0;  // last point, rotated
  int32_t x = 0, y = 0;  // last point, panel
  int32_t action = 0;
  float pressure = 0.0f;
  bool stroke_broken = false;  // the pen left the writing area
};
StrokeState g_stroke;

// Pressure as a fraction of full scale; anything outside (a device or a
// caller reporting absurd values) is the nearest end, so no width conversion
// can overflow.
double ClampPressure(float p) {
  if (!(p > 0.0f)) return 0.0;  // also NaN
  return p >= 1.0f ? 1.0 : static_cast<double>(p);
}

int TruncateWidth(double w) {
  if (!(w < static_cast<double>(INT_MAX))) return INT_MAX;
  if (!(w > static_cast<double>(INT_MIN))) return INT_MIN;
  return static_cast<int>(w);
}

// The view frame of the writing area for a panel rotation r: where the
// area's top-left corner lies in rotated coordinates, and its far edges
// (inclusive).
struct ViewFrame {
  int64_t ox, oy, xlim, ylim;
};

ViewFrame FrameFor(int r, int64_t W, int64_t H, const android::Rect& a) {
  switch (r) {
    case 90: return {a.top, W - a.right, a.bottom, W - a.left};
    case 180: return {a.left, H - a.bottom, a.right, H - a.top};
    case 270: return {a.top, a.left, a.bottom, a.right};
    default: return {a.left, a.top, a.right, a.bottom};  // 0, and a rotation the panel cannot have
  }
}

void Rotate(int r, int64_t W, int64_t H, const android::Rect& a, int64_t x, int64_t y, int64_t* X, int64_t* Y) {
  switch (r) {
    case 90: *X = y; *Y = W - x; break;
    case 180: *X = a.left + a.right - x; *Y = H - y; break;
    case 270: *X = a.top + a.bottom - y; *Y = x; break;
    default: *X = x; *Y = y; break;
  }
}

android::Rect Clipped(int64_t l, int64_t t, int64_t r, int64_t b, const android::Rect& a) {
  return android::Rect(static_cast<int32_t>(std::max<int64_t>(l, a.left)),
                       static_cast<int32_t>(std::max<int64_t>(t, a.top)),
                       static_cast<int32_t>(std::min<int64_t>(r, a.right)),
                       static_cast<int32_t>(std::min<int64_t>(b, a.bottom)));
}

// The renderer strokes without anti-aliasing and with round ends: a pixel
// changes when its centre lies within half the width of the segment, so
// the ink reaches at most half the width, rounded up, beyond an end point.
// A segment is drawn with the width of its new point (a single path with
// the batch's last width), so both end points' widths count.
int64_t InkMargin(int width_a, int width_b) {
  const int64_t w = std::max<int64_t>(std::max(width_a, width_b), 1);
  return (w + 1) / 2;
}

// The panel rectangle of a segment between two panel points, with the
// margin on every side (right and bottom exclusive), clipped to the area.
android::Rect SegmentBounds(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t margin, const android::Rect& a) {
  return Clipped(std::min(x0, x1) - margin, std::min(y0, y1) - margin, std::max(x0, x1) + margin + 1,
                 std::max(y0, y1) + margin + 1, a);
}

// The widths of a batch's segments live in list nodes kept from batch to
// batch and from start to start, as the point nodes are: a node from the
// heap for every segment left the draw thread's arena, a different one
// after each start, holding a different mix every time.
constexpr size_t kMaxSpareWidths = 4096;
std::mutex g_widths_mu;
std::list<int> g_spare_widths;

void PushWidth(std::list<int>* l, int w) {
  {
    std::lock_guard<std::mutex> lock(g_widths_mu);
    if (!g_spare_widths.empty()) {
      l->splice(l->end(), g_spare_widths, g_spare_widths.begin());
      l->back() = w;
      return;
    }
  }
  l->push_back(w);
}

// Fills the spare widths up to n nodes, from the calling thread (start).
void ReserveWidths(size_t n) {
  std::lock_guard<std::mutex> lock(g_widths_mu);
  while (g_spare_widths.size() < std::min(n, kMaxSpareWidths)) g_spare_widths.push_back(0);
}

// Takes the list's nodes (all, or only the first) back for later batches.
void SpareWidths(std::list<int>* l) {
  std::lock_guard<std::mutex> lock(g_widths_mu);
  g_spare_widths.splice(g_spare_widths.end(), *l);
  while (g_spare_widths.size() > kMaxSpareWidths) g_spare_widths.pop_back();
}
void SpareFirstWidth(std::list<int>* l) {
  std::lock_guard<std::mutex> lock(g_widths_mu);
  if (g_spare_widths.size() < kMaxSpareWidths) {
    g_spare_widths.splice(g_spare_widths.end(), *l, l->begin());
  } else {
    l->pop_front();
  }
}

// A session's points and widths come from nodes made at start, and its
// batches are built in a path that outlives the draw thread, with room made
// at start: the draw thread, started anew with every session, then draws a
// day of writing without growing anything in its allocator arena. A batch
// larger than this still draws; its room is kept for the next sessions.
constexpr size_t kReservedPoints = 256;

// Never destroyed: the draw thread may still run while the process exits.
SkPath& BatchPath() {
  static SkPath* path = new SkPath();
  return *path;
}

struct NodeFree {
  void operator()(point_node* node) const { inkscribe::queue_free_node(node); }
};

// The layer rectangle (view frame) that a panel rectangle of the writing
// area covers at rotation r: the inverse of the turn the points take, so
// the eraser rebuilds the gray8 layer where it erased, whatever the turn.
// Rows and columns that run backwards map [lo, hi) to (edge - hi, edge - lo].
android::Rect PanelToView(int r, const android::Rect& p, const android::Rect& a) {
  // In 64 bits: an area spanning most of the int range must not wrap.
  const int64_t L = a.left, T = a.top, R = a.right, B = a.bottom;
  int64_t l, t, rr, b;
  switch (r) {
    case 90: l = p.top - T; t = R - p.right + 1; rr = p.bottom - T; b = R - p.left + 1; break;
    case 180: l = R - p.right + 1; t = B - p.bottom + 1; rr = R - p.left + 1; b = B - p.top + 1; break;
    case 270: l = B - p.bottom + 1; t = p.left - L; rr = B - p.top + 1; b = p.right - L; break;
    default: l = p.left - L; t = p.top - T; rr = p.right - L; b = p.bottom - T; break;
  }
  auto clamp = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
  };
  return android::Rect(clamp(l), clamp(t), clamp(rr), clamp(b));
}

// Inside a draw cycle the report thread is woken once, after the cycle's
// update was requested (or at the cycle's end when nothing was drawn): its
// wake-up then costs the ink nothing. Draw thread only.
thread_local bool t_in_cycle = false;
thread_local bool t_reports_pending = false;

bool StopRequested() { return g_draw_ctl == nullptr || g_draw_ctl->stop.load() != 0; }

}  // namespace

// --- Settings and forwarders --------------------------------------------------

void draw_set_stroke_width(int w) {
  g_stroke_width = w;
  SkSetStrokeWidth(w);
}
void draw_set_max_strokewidth(int w) { g_max_stroke_width = w; }
void draw_set_pen_type(int t) { g_pen_type = t; }
void draw_set_rubber_width(int w) { g_rubber_width = w; }
int draw_get_rubber_width() { return g_rubber_width; }

int draw_get_stroke_width(float p) {
  int w;
  const int max_width = g_max_stroke_width;
  switch (g_pen_type.load()) {
    case 2:
      w = TruncateWidth(pow(ClampPressure(p), 3.0) * static_cast<double>(max_width));
      break;
    case 1:
      // The product in single precision, the rounding in double, as the
      // widths were always computed.
      w = TruncateWidth(static_cast<double>(static_cast<float>(max_width) * static_cast<float>(ClampPressure(p))) +
                        0.5);
      break;
    default:
      w = g_stroke_width;
      break;
  }
  return w <= 1 ? 1 : w;
}

void draw_suspendHandWrite(bool s) { g_suspended = s; }
void draw_actionDown(bool d) { g_action_down = d; }
bool draw_getActionDown() { return g_action_down; }

void draw_set_paint_color(int c) {
  INK_LOGE("[%s], color:%d\n", "draw_set_paint_color", c);
  SkSetColor(c);
}
void draw_set_grey_paint(int g) { SkSetGreyPaint(g); }
int draw_clear_panel() { return SkClearCanvas() == 0 ? 0 : -1; }
int draw_clear_dirty_region(int l, int t, int r, int b) { return SkClearRegion(l, t, r, b) == 0 ? 0 : -1; }
int draw_save_picture(const char* path, SkEncodedImageFormat format, SkBitmap* bitmap) {
  return SkSavePic(path, format, bitmap);
}
void draw_set_argb_canvas(SkCanvas* c, SkBitmap* b) { SkSetArgbCanvas(c, b); }
void draw_set_gray8_canvas(SkCanvas* c, SkBitmap* b) { SkSetGray8Canvas(c, b); }
void draw_set_bg_canvas(SkCanvas* c, SkBitmap* b) { SkSetBgCanvas(c, b); }
void draw_create_blend_canvas(void* pixels) { SkCreatBlendCanvas(pixels); }
void draw_change_gray8_background() { SkChangeGray8Background(); }
void draw_set_layout_size(int w, int h) { SkSetLayoutSize(w, h); }
void draw_set_auto_stroke_width_enabled(bool) {}
void draw_save_buffer_to_pic(const char*) {}

// --- Thread control -------------------------------------------------------------

thread_ctl* init_draw_thread(void* handler, android::Rect* layout) {
  g_handler = static_cast<android::HandWriteHandler*>(handler);
  g_layout = layout;
  thread_ctl* ctl = inkscribe::thread_ctl_create();
  if (ctl == nullptr) {
    INK_LOGE("[DrawThread] malloc an err....\n");
    return nullptr;
  }
  g_draw_ctl = ctl;
  inkscribe::queue_reserve_nodes(2 * kReservedPoints);  // the draw queue's and the report queue's
  ReserveWidths(kReservedPoints);
  // A flood's batch does not keep its room for good.
  if (BatchPath().points().capacity() > 16 * kReservedPoints) BatchPath() = SkPath();
  BatchPath().reset();
  BatchPath().incReserve(static_cast<int>(kReservedPoints));
  SkInit();
  SkSetStrokeWidth(g_stroke_width);
  g_suspended = false;
  INK_LOGV("[DrawThread] thread init done\n");
  return ctl;
}

void start_draw_thread() {
  if (g_draw_ctl == nullptr) {
    INK_LOGE("[DrawThread] Thread is not initialized yet\n");
    return;
  }
  g_draw_ctl->stop = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
  struct sched_param param = {};
  param.sched_priority = 99;
  pthread_attr_setschedparam(&attr, &param);
  int rc = pthread_create(&g_draw_ctl->thread, &attr, draw_thread_loop, nullptr);
  pthread_attr_destroy(&attr);
  if (rc == EPERM) {
    // The process may not raise its priority: ink still flows, only with
    // less protection from other work.
    INK_LOGE("[DrawThread] no real-time priority (%s), running at normal priority\n", strerror(rc));
    rc = pthread_create(&g_draw_ctl->thread, nullptr, draw_thread_loop, nullptr);
  }
  if (rc != 0) {
    INK_LOGE("[DrawThread] pthread_create failed: %s\n", strerror(rc));
    g_draw_thread_running = false;
    return;
  }
  g_draw_thread_running = true;
  INK_LOGV("[DrawThread] thread start success!\n");
}

void stop_draw_thread() {
  if (g_draw_ctl == nullptr) {
    INK_LOGE("[DrawThread] Thread is not initialized yet\n");
    return;
  }
  inkscribe::thread_ctl_stop(g_draw_ctl, &g_draw_thread_running);
  INK_LOGV("[DrawThread] thread stopped\n");
}

void deinit_draw_thread() {
  if (g_draw_ctl == nullptr) {
    INK_LOGE("[DrawThread] Thread is not initialized yet\n");
    return;
  }
  SkRelease();
  // Points nobody will draw any more go with the queue.
  if (g_handler != nullptr) inkscribe::thread_ctl_drop_queue(g_draw_ctl, &g_handler->draw_queue);
  inkscribe::thread_ctl_destroy(g_draw_ctl);
  g_draw_ctl = nullptr;
  INK_LOGV("[DrawThread] thread deinit done!\n");
}

namespace inkscribe {

void DrawBatch(android::HandWriteHandler* handler, SkPath* path, std::list<int>* widths, const android::Rect& dirty,
               int width, draw_mode mode, int32_t* frame_counter) {
  if (mode == DRAW_MODE_NONE || g_suspended || !g_action_down || dirty.isEmpty()) return;
  uint32_t update_mode;
  if (mode == DRAW_MODE_RUBBER) {
    SkSetRubberWidth(width);
    DrawRubberPath(*path);
    const android::Rect area = handler->layout != nullptr ? *handler->layout : android::Rect();
    // The layer lies in the view frame: the dirty rectangle is turned into
    // it (a plain offset only at rotation 0) and handed over as is.
    SkDrawGray8RubberRegion(PanelToView(ReadRotation(), dirty, area), 0, 0);
    update_mode = plovo::kernel::DISP_EINK_MODE_RUBBER;
  } else if (mode == DRAW_MODE_PEN) {
    const int n = path->countPoints();
    if (n < 3) {
      if (n >= 2) {
        SkSetStrokeWidth(width);
        DrawPenPath(*path);
      }
    } else {
      for (int i = 0; i + 1 < n; ++i) {
        if (!widths->empty()) {
          SkSetStrokeWidth(widths->front());
          SpareFirstWidth(widths);
        }
        const SkPoint p0 = path->getPoint(i);
        const SkPoint p1 = path->getPoint(i + 1);
        SkDrawLine(static_cast<int>(p0.fX), static_cast<int>(p0.fY), static_cast<int>(p1.fX),
                   static_cast<int>(p1.fY));
      }
    }
    path->reset();
    update_mode = plovo::kernel::DISP_EINK_MODE_PEN;
  } else {
    // A draw mode the library does not know draws nothing, and with nothing
    // drawn there is nothing to show.
    return;
  }
  ++*frame_counter;
  handler->draw_complete_listener(frameBuffer{*frame_counter, dirty, update_mode});
}

void ResetStrokeState() { g_stroke = StrokeState(); }

void WakeReportThread(android::HandWriteHandler* handler) {
  if (!t_reports_pending || handler->report_mutex == nullptr) return;
  t_reports_pending = false;
  pthread_mutex_lock(handler->report_mutex);
  pthread_cond_signal(handler->report_cond);
  pthread_mutex_unlock(handler->report_mutex);
}

void EndStroke(android::HandWriteHandler* handler) {
  g_stroke.stroke_broken = true;
  draw_actionDown(false);
  if (ComposerHeld()) handler->controlSurfaceFlinger(true);
}

}  // namespace inkscribe

void* draw_thread_loop(void*) {
  SkPath& path = BatchPath();
  android::Rect dirty = android::Rect::INVALID_RECT;
  std::list<int> widths;
  INK_LOGV("[DrawThread] start loop\n");
  INK_LOGV("[DrawThread] paint_width address:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&widths)));
  int width = g_stroke_width;
  draw_mode mode = DRAW_MODE_NONE;
  int32_t frames = 0;
  while (!StopRequested()) {
    path.reset();
    dirty = android::Rect::EMPTY_RECT;
    SpareWidths(&widths);
    t_in_cycle = true;
    g_handler->draw_get_path_data_cb(&widths, &path, &dirty, &width, &mode);
    inkscribe::DrawBatch(g_handler, &path, &widths, dirty, width, mode, &frames);
    t_in_cycle = false;
    inkscribe::WakeReportThread(g_handler);
  }
  SpareWidths(&widths);
  INK_LOGV("[DrawThread] out loop\n");
  return nullptr;
}

namespace android {

void HandWriteHandler::input_event_listener(input_point_t point) {
  if (draw_mutex == nullptr) return;  // not started: nobody would take it
  ATRACE_BEGIN("input_event");
  point_node* node = inkscribe::queue_new_node(point);
  if (node == nullptr) {
    ATRACE_END();
    INK_LOGE("[DrawThread] no memory for a point, dropped\n");
    return;
  }
  pthread_mutex_lock(draw_mutex);
  inkscribe::queue_append(&draw_queue, node);
  pthread_mutex_unlock(draw_mutex);
  // Signalled after the unlock: the real-time draw thread, woken at once,
  // would otherwise find the queue still locked and sleep again until the
  // unlock. Nothing is lost: it looks at the queue under the lock before
  // it waits.
  pthread_cond_signal(draw_cond);
  ATRACE_END();
}

void HandWriteHandler::send_input_event(input_point_t point) {
  if (static_cast<uint32_t>(point.tool) > 2) return;
  if (report_mutex == nullptr) return;
  point_node* node = inkscribe::queue_new_node(point);
  if (node == nullptr) {
    INK_LOGE("[InputReportThread] no memory for a point, not reported\n");
    return;
  }
  pthread_mutex_lock(report_mutex);
  inkscribe::queue_append(&report_queue, node);
  if (t_in_cycle) {
    t_reports_pending = true;
  } else {
    pthread_cond_signal(report_cond);
  }
  pthread_mutex_unlock(report_mutex);
}

void HandWriteHandler::draw_get_path_data_cb(std::list<int>* widths, SkPath* path, Rect* dirty, int* width,
                                             draw_mode* mode_out) {
  Region region;
  std::list<int> local_widths;
  point_queue chain;
  inkscribe::queue_init(&chain);
  const int r = inkscribe::ReadRotation();

  pthread_mutex_lock(draw_mutex);
  // The stop request is set under this mutex; checking it here, before the
  // wait, is what keeps its signal from being missed.
  if (inkscribe::queue_empty(&draw_queue) && !(draw_ctl != nullptr && draw_ctl->stop.load() != 0)) {
    pthread_cond_wait(draw_cond, draw_mutex);
  }
  if (inkscribe::queue_empty(&draw_queue)) {
    pthread_mutex_unlock(draw_mutex);
    return;
  }
  inkscribe::queue_detach_all(&draw_queue, &chain);
  pthread_mutex_unlock(draw_mutex);

  const int64_t W = screen_width;
  const int64_t H = screen_height;
  const Rect area = layout != nullptr ? *layout : Rect();
  const ViewFrame f = FrameFor(r, W, H, area);
  StrokeState& s = g_stroke;

  path->moveTo(static_cast<SkScalar>(s.X - f.ox), static_cast<SkScalar>(s.Y - f.oy));
  int w = draw_get_stroke_width(s.pressure);
  ATRACE_BEGIN("compute path");

  // The mode of the last point handled; a point of another mode starts a
  // new batch (see below).
  draw_mode last_mode = reported_mode;
  while (!inkscribe::queue_empty(&chain)) {
    point_node* node = reinterpret_cast<point_node*>(chain.next);
    input_point_t p = node->point;
    int64_t X, Y;
    Rotate(r, W, H, area, p.x, p.y, &X, &Y);
    const int64_t vx = X - f.ox;
    const int64_t vy = Y - f.oy;

    draw_mode pm;
    switch (p.tool) {
      case TOOL_PEN: pm = mode.load(); break;
      case TOOL_RUBBER: pm = DRAW_MODE_RUBBER; break;
      case TOOL_NONE: pm = DRAW_MODE_NONE; break;
      default: pm = last_mode; break;
    }
    const bool report_only = pm == DRAW_MODE_NONE || (pm == DRAW_MODE_RUBBER && !rubber_enabled);
    const bool outside = X < f.ox || X > f.xlim || Y < f.oy || Y > f.ylim;
    const bool duplicate = X == s.X && Y == s.Y && p.pressure == s.pressure && p.action == s.action;
    const bool ends_stroke =
        !report_only && (outside || p.action == ACTION_DOWN || (!duplicate && p.action == ACTION_UP) ||
                         (s.stroke_broken && !duplicate && p.action == ACTION_MOVE));
    // The path of one batch is drawn in one mode and as one stroke. A point
    // that would start another stroke, or change the mode, while segments
    // wait to be drawn goes back to the queue for the next cycle: otherwise
    // those segments would be reset, or drawn in the wrong mode, and their
    // ink lost. A pen-up waits too, so the composer is released and the
    // background switched on only after the stroke's last ink is shown.
    if (path->countPoints() >= 2 && (pm != last_mode || ends_stroke)) {
      pthread_mutex_lock(draw_mutex);
      inkscribe::queue_prepend_all(&draw_queue, &chain);
      pthread_mutex_unlock(draw_mutex);
      break;
    }
    inkscribe::queue_pop_front(&chain);
    std::unique_ptr<point_node, NodeFree> owned(node);
    last_mode = pm;

    if (pm != reported_mode) {
      reported_mode = pm;
      if (callback != nullptr) {
        int announced = pm;
        callback(CALLBACK_MODE_CHANGED, cookie, &announced);
      }
    }
    if (report_only) {
      p.x = static_cast<int32_t>(vx);
      p.y = static_cast<int32_t>(vy);
      send_input_event(p);
      continue;
    }
    if (pm == DRAW_MODE_RUBBER) w = draw_get_rubber_width();

    if (outside) {
      path->reset();
      region.clear();
      INK_LOGV("[%s %d] =====view_rect= ", "draw_get_path_data_cb", 290);
      if (p.action == ACTION_UP) {
        if (!gray8_bg_active) {
          gray8_bg_active = true;
          enableGray8Background(true);
        }
        draw_actionDown(false);
        controlSurfaceFlinger(true);
      }
      if (!s.stroke_broken && p.action == ACTION_MOVE) {
        INK_LOGV("[%s %d] =====view_rect  qqqq= ", "draw_get_path_data_cb", 302);
        p.action = ACTION_UP;
        p.x = static_cast<int32_t>(vx);
        p.y = static_cast<int32_t>(vy);
        PushWidth(&local_widths, draw_get_stroke_width(p.pressure));
        send_input_event(p);
      }
      controlSurfaceFlinger(true);
      s.stroke_broken = true;
      continue;
    }

    // Inside the area every coordinate lies within the layout: 32 bits.
    const int32_t x = p.x, y = p.y;
    const int half = w <= 1 ? 1 : w / 2;
    const int prev_width = w;  // the width the stroke's last point was drawn with
    bool segment = false;
    if (p.action == ACTION_UP || p.action == ACTION_MOVE) {
      if (duplicate) continue;
      if (s.stroke_broken) {
        // Back inside after leaving: a new stroke from here.
        w = half;
        if (gray8_bg_active) {
          gray8_bg_active = false;
          enableGray8Background(false);
        }
        // A stroke that comes in from outside starts here as a pen-down
        // would: without the action-down flag (clear after a pen lifted
        // outside, or before any pen-down) its ink would never be drawn.
        if (!suspended) {
          draw_actionDown(true);
          controlSurfaceFlinger(false);
        }
        path->reset();
        SpareWidths(&local_widths);
        path->moveTo(static_cast<SkScalar>(vx), static_cast<SkScalar>(vy));
        // The re-entry's dot is a segment of its own: its width keeps the
        // list in step with the segments.
        PushWidth(&local_widths, pm == DRAW_MODE_RUBBER ? draw_get_rubber_width() : draw_get_stroke_width(p.pressure));
        s.X = static_cast<int32_t>(X);
        s.Y = static_cast<int32_t>(Y);
        s.x = x;
        s.y = y;
        s.action = p.action;
        s.pressure = p.pressure;
        s.stroke_broken = false;
        if (p.action == ACTION_UP) {
          // Lifted right on the way back in: the point starts a stroke and
          // ends it. The pen-up goes round once more, after this point's
          // dot, as a pen-up of its own, so the composer is released and
          // the background switched on as at any other pen-up; the stroke's
          // last action is the down the client hears, so that pen-up is not
          // taken for a repeat of this point.
          s.action = ACTION_DOWN;
          point_queue again;
          inkscribe::queue_init(&again);
          inkscribe::queue_append(&again, owned.release());
          inkscribe::queue_prepend_all(&chain, &again);
        }
        p.action = ACTION_DOWN;
        p.x = static_cast<int32_t>(vx);
        p.y = static_cast<int32_t>(vy);
        send_input_event(p);
        segment = true;
      } else if (p.action == ACTION_UP) {
        controlSurfaceFlinger(true);
        if (!gray8_bg_active) {
          gray8_bg_active = true;
          enableGray8Background(true);
        }
        controlSurfaceFlinger(true);
      } else {
        w = half;
        p.x = static_cast<int32_t>(vx);
        p.y = static_cast<int32_t>(vy);
        PushWidth(&local_widths, draw_get_stroke_width(p.pressure));
        send_input_event(p);
        segment = true;
      }
      if (segment) {
        path->lineTo(static_cast<SkScalar>(vx), static_cast<SkScalar>(vy));
        // The eraser keeps its own width; the pen's follows the pressure.
        const int new_width = pm == DRAW_MODE_RUBBER ? draw_get_rubber_width() : draw_get_stroke_width(p.pressure);
        region.orSelf(SegmentBounds(s.x, s.y, x, y, InkMargin(prev_width, new_width), area));
        s.X = static_cast<int32_t>(X);
        s.Y = static_cast<int32_t>(Y);
        s.x = x;
        s.y = y;
        s.action = p.action == ACTION_DOWN ? s.action : p.action;
        s.pressure = p.pressure;
        w = new_width;
      }
    } else if (p.action == ACTION_DOWN) {
      INK_LOGV("[%s %d] ACTION_DOWN ", "draw_get_path_data_cb", 320);
      // Every pen-down takes the gray8 background off; the remembered state
      // keeps a repeated request from being sent.
      if (gray8_bg_active) {
        gray8_bg_active = false;
        enableGray8Background(false);
      }
      if (!suspended) {
        draw_actionDown(true);
        controlSurfaceFlinger(false);
      }
      path->reset();
      SpareWidths(&local_widths);
      path->moveTo(static_cast<SkScalar>(vx), static_cast<SkScalar>(vy));
      s.X = static_cast<int32_t>(X);
      s.Y = static_cast<int32_t>(Y);
      s.x = x;
      s.y = y;
      s.action = ACTION_DOWN;
      s.pressure = p.pressure;
      region.orSelf(SegmentBounds(x, y, x, y, InkMargin(w, w), area));
      s.stroke_broken = false;
      p.x = static_cast<int32_t>(vx);
      p.y = static_cast<int32_t>(vy);
      send_input_event(p);
    }
    // Any other action is dropped.
  }
  ATRACE_END();

  *mode_out = last_mode;
  *width = w;
  *dirty = region.getBounds();
  SpareWidths(widths);
  widths->splice(widths->end(), local_widths);
}

}  // namespace android
