// The pen path's parts one at a time, on the test's own thread: the
// reader's event rules, the draw thread's path building, the display
// output's requests and the self-test's points.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <limits.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "inkscribe/inkscribe.h"
#include "internal.h"
#include "pen_fixture.h"
#include "plovo/board/evdev.h"
#include "plovo/properties.h"
#include "plovo/testing/alloc_fail.h"

namespace {

using inkscribe_test::PenSpec;
using inkscribe_test::Rig;
using plovo::board::InputDevice;

// A handler whose queues exist but whose threads do not: the test plays the
// reader and the draw thread itself.
class Bare {
 public:
  Bare(Rig& rig, android::Rect rect) : handler(&surface, rect, &Bare::Callback, this) {
    handler.draw_ctl = init_draw_thread(&handler, handler.layout);
    handler.draw_mutex = handler.draw_ctl->mutex;
    handler.draw_cond = handler.draw_ctl->cond;
    handler.report_ctl = init_input_report_thread(&handler);
    handler.report_mutex = handler.report_ctl->mutex;
    handler.report_cond = handler.report_ctl->cond;
    inkscribe::ResetStrokeState();
    inkscribe::ReaderResetPenState();
    inkscribe::ReaderBindHandler(&handler);
  }
  ~Bare() {
    inkscribe::ReaderBindHandler(nullptr);
    deinit_draw_thread();
    deinit_input_report_thread();
    handler.draw_ctl = handler.report_ctl = nullptr;
    handler.draw_mutex = handler.report_mutex = nullptr;
    inkscribe_test::ForgetRendererLayers();
  }

  void Feed(const std::vector<input_point_t>& pts) {
    for (const input_point_t& p : pts) handler.input_event_listener(p);
  }
  // One cycle's path building (only when points are queued: it would wait).
  struct Batch {
    SkPath path;
    std::list<int> widths;
    android::Rect dirty = android::Rect::EMPTY_RECT;
    int width = -1;
    draw_mode mode = static_cast<draw_mode>(-1);
  };
  Batch Build() {
    Batch b;
    handler.draw_get_path_data_cb(&b.widths, &b.path, &b.dirty, &b.width, &b.mode);
    return b;
  }
  bool Pending() {
    pthread_mutex_lock(handler.draw_mutex);
    const bool any = !inkscribe::queue_empty(&handler.draw_queue);
    pthread_mutex_unlock(handler.draw_mutex);
    return any;
  }
  static std::vector<input_point_t> Take(point_queue* q, pthread_mutex_t* mu) {
    std::vector<input_point_t> out;
    pthread_mutex_lock(mu);
    while (point_node* n = inkscribe::queue_pop_front(q)) {
      out.push_back(n->point);
      inkscribe::queue_free_node(n);
    }
    pthread_mutex_unlock(mu);
    return out;
  }
  std::vector<input_point_t> Reported() { return Take(&handler.report_queue, handler.report_mutex); }
  std::vector<input_point_t> Queued() { return Take(&handler.draw_queue, handler.draw_mutex); }

  android::Surface surface;
  android::HandWriteHandler handler;
  std::vector<int> modes;  // code-1 calls

 private:
  static void Callback(int code, void* cookie, void* data) {
    if (code == CALLBACK_MODE_CHANGED) static_cast<Bare*>(cookie)->modes.push_back(*static_cast<int*>(data));
  }
};

input_point_t P(int32_t action, int32_t x, int32_t y, float pressure = 0.5f, int32_t tool = TOOL_PEN) {
  return input_point_t{action, x, y, pressure, tool};
}

class PenUnits : public ::testing::Test {
 protected:
  PenUnits() : rig_(200, 160) {
    draw_set_pen_type(0);
    draw_set_stroke_width(6);
    draw_set_max_strokewidth(6);
    draw_set_rubber_width(40);
    draw_suspendHandWrite(false);
  }
  ~PenUnits() override { plovo::ClearProperty("persist.sys.orientation"); }
  Rig rig_;
};

// --- Widths --------------------------------------------------------------------

TEST_F(PenUnits, StrokeWidth_ByPenTypeAndPressure) {
  struct Case {
    int type, max, stroke;
    float p;
    int want;
  } cases[] = {
      {1, 6, 6, 0.5f, 3},       {1, 6, 6, 0.1f, 1},  {1, 6, 6, 1.0f, 6},  {2, 6, 6, 0.5f, 1},
      {2, 6, 6, 1.0f, 6},       {2, 20, 6, 0.8f, 10}, {0, 6, 9, 0.1f, 9}, {0, 6, 0, 1.0f, 1},
      // Pressure beyond full scale (a stray device value, the self-test's
      // points of old) is full pressure; NaN is none.
      {1, 6, 6, 500.0f, 6},     {2, 6, 6, 500.0f, 6}, {1, 6, 6, NAN, 1},   {2, 6, 6, -3.0f, 1},
      {1, INT_MAX, 6, 1.0f, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " max " << c.max << " p " << c.p);
    draw_set_pen_type(c.type);
    draw_set_max_strokewidth(c.max);
    draw_set_stroke_width(c.stroke);
    EXPECT_EQ(c.want, draw_get_stroke_width(c.p));
  }
}

// --- Path building ---------------------------------------------------------------

// The writing area {20, 10, 120, 90} of the client, on a 200 x 160 panel, for
// each rotation: a panel point inside it is reported relative to the area's
// corner in the client's orientation.
TEST_F(PenUnits, ViewCoordinates_ForEachRotation) {
  struct Case {
    const char* orientation;
    android::Rect layout;
    int px, py, vx, vy;
  } cases[] = {
      {"0", {20, 10, 120, 90}, 50, 40, 30, 30},
      {"90", {110, 20, 190, 120}, 150, 40, 20, 40},
      {"180", {80, 70, 180, 150}, 150, 100, 30, 50},
      {"270", {10, 40, 90, 140}, 50, 100, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    plovo::SetProperty("persist.sys.orientation", c.orientation);
    Bare b(rig_, android::Rect(20, 10, 120, 90));
    ASSERT_EQ(c.layout, *b.handler.layout);
    b.Feed({P(ACTION_DOWN, c.px, c.py)});
    b.Build();
    const auto r = b.Reported();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(c.vx, r[0].x);
    EXPECT_EQ(c.vy, r[0].y);
  }
}

// Pen-down, three moves inside, one move outside, one inside again: the
// client hears DOWN, MOVE, MOVE, MOVE, UP at the outside position and DOWN
// at the re-entry. The layout's right edge is inside, one beyond it is not.
TEST_F(PenUnits, LeavingAndReentering_ReportsUpThenDown) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  b.Feed({P(ACTION_DOWN, 100, 40), P(ACTION_MOVE, 110, 40), P(ACTION_MOVE, 115, 40), P(ACTION_MOVE, 120, 40),
          P(ACTION_MOVE, 121, 40), P(ACTION_MOVE, 118, 50)});
  while (b.Pending()) b.Build();
  const auto r = b.Reported();
  const int32_t actions[] = {ACTION_DOWN, ACTION_MOVE, ACTION_MOVE, ACTION_MOVE, ACTION_UP, ACTION_DOWN};
  const int32_t xs[] = {80, 90, 95, 100, 101, 98};
  ASSERT_EQ(6u, r.size());
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i], r[i].action);
    EXPECT_EQ(xs[i], r[i].x);
  }
}

// A repeated point is neither drawn nor reported; a pen-up inside is not
// reported either.
TEST_F(PenUnits, DuplicateDropped_UpInsideNotReported) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  b.Feed({P(ACTION_DOWN, 50, 40), P(ACTION_MOVE, 60, 40), P(ACTION_MOVE, 60, 40), P(ACTION_UP, 60, 40)});
  const Bare::Batch batch = b.Build();
  EXPECT_EQ(2, batch.path.countPoints()) << "the down, one move";
  const auto r = b.Reported();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(ACTION_DOWN, r[0].action);
  EXPECT_EQ(ACTION_MOVE, r[1].action);
}

// The rectangle reaches past a segment's ends by half the width rounded up
// (width 6: 3, width 1: 1), right and bottom exclusive; it is in panel
// coordinates and never leaves the area.
TEST_F(PenUnits, DirtyRectangle_MarginCoversHalfTheWidthAndRounding) {
  struct Case {
    int width;
    android::Rect want;
  } cases[] = {{6, {47, 37, 64, 44}}, {1, {49, 39, 62, 42}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    draw_set_stroke_width(c.width);
    Bare b(rig_, android::Rect(20, 10, 120, 90));
    b.Feed({P(ACTION_DOWN, 50, 40), P(ACTION_MOVE, 60, 40)});
    EXPECT_EQ(c.want, b.Build().dirty);
  }
  draw_set_stroke_width(6);
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  b.Feed({P(ACTION_DOWN, 21, 11), P(ACTION_MOVE, 25, 11)});
  EXPECT_EQ(android::Rect(20, 10, 29, 15), b.Build().dirty) << "clipped to the area";
}

// Every pixel a batch changes lies inside the rectangle that batch hands to
// the panel: for widths 1 to 20, the three pen types (the segment drawn with
// its new point's width, the margin from both), segments in every
// direction, and the eraser (whose ARGB erasure the gray8 layer is rebuilt
// from only inside the rectangle).
TEST_F(PenUnits, DirtyRectangle_CoversEveryChangedPixel) {
  const android::Rect area(20, 10, 180, 150);
  const int lw = area.width(), lh = area.height();
  inkscribe_test::Layer argb(lw, lh, kRGBA_8888_SkColorType), gray8(lw, lh, kGray_8_SkColorType),
      bg(lw, lh, kRGBA_8888_SkColorType);
  std::vector<uint32_t> blend(static_cast<size_t>(lw) * lh);
  // Segments from the middle in 16 directions, some not on a pixel axis.
  const int dirs[][2] = {{9, 0}, {9, 4}, {9, 9}, {4, 9}, {0, 9}, {-4, 9}, {-9, 9}, {-9, 4},
                         {-9, 0}, {-9, -4}, {-9, -9}, {-4, -9}, {0, -9}, {4, -9}, {9, -9}, {9, -4}};
  int failures = 0;
  for (int rubber = 0; rubber <= 1; ++rubber) {
    for (int type = 0; type <= 2; ++type) {
      if (rubber != 0 && type != 0) continue;  // the eraser's width is its own
      for (int width = 1; width <= 20; ++width) {
        draw_set_pen_type(type);
        draw_set_stroke_width(width);
        draw_set_max_strokewidth(width);
        draw_set_rubber_width(width);
        Bare b(rig_, area);
        for (const auto& d : dirs) {
          SCOPED_TRACE(testing::Message() << "rubber " << rubber << " type " << type << " width " << width
                                          << " dir " << d[0] << "," << d[1]);
          SkSetArgbCanvas(argb.canvas.get(), &argb.bitmap);
          SkSetGray8Canvas(gray8.canvas.get(), &gray8.bitmap);
          SkSetBgCanvas(bg.canvas.get(), &bg.bitmap);
          SkCreatBlendCanvas(blend.data());
          if (rubber != 0) {  // ink everywhere to erase
            argb.bitmap.eraseColor(0xFF000000);
            gray8.bitmap.eraseColor(0xFF000000);
          }
          const int32_t tool = rubber != 0 ? TOOL_RUBBER : TOOL_PEN;
          const int cx = 100, cy = 80;
          // Two batches: a pen-down and one move (drawn as one path), then
          // two moves (drawn segment by segment); pressures that change the
          // width between the points.
          const std::vector<std::vector<input_point_t>> batches = {
              {P(ACTION_DOWN, cx, cy, 0.2f, tool), P(ACTION_MOVE, cx + d[0], cy + d[1], 1.0f, tool)},
              {P(ACTION_MOVE, cx + 2 * d[0], cy + 2 * d[1], 0.3f, tool),
               P(ACTION_MOVE, cx + 3 * d[0] + d[1] / 3, cy + 3 * d[1] - d[0] / 3, 0.9f, tool)}};
          for (const auto& batch : batches) {
            const std::vector<uint8_t> argb_before = argb.memory, gray_before = gray8.memory;
            b.Feed(batch);
            Bare::Batch out = b.Build();
            int32_t frames = 0;
            inkscribe::DrawBatch(&b.handler, &out.path, &out.widths, out.dirty, out.width, out.mode, &frames);
            ASSERT_EQ(1, frames);
            for (int y = 0; y < lh; ++y) {
              for (int x = 0; x < lw; ++x) {
                const size_t i = static_cast<size_t>(y) * lw + x;
                const bool changed =
                    memcmp(&argb.memory[i * 4], &argb_before[i * 4], 4) != 0 || gray8.memory[i] != gray_before[i];
                const int px = x + area.left, py = y + area.top;
                const bool inside =
                    px >= out.dirty.left && px < out.dirty.right && py >= out.dirty.top && py < out.dirty.bottom;
                if (changed && !inside && ++failures <= 5) {
                  ADD_FAILURE() << "pixel " << px << "," << py << " changed outside " << out.dirty.left << ","
                                << out.dirty.top << "," << out.dirty.right << "," << out.dirty.bottom;
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(0, failures);
}

// A pen-up at the last point's position and pressure is not a repeated
// point: it ends the stroke (the composer released, the background on).
TEST_F(PenUnits, UpAtSamePlace_NotDroppedAsRepeat_ReleasesComposer) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  b.Feed({P(ACTION_DOWN, 50, 40), P(ACTION_MOVE, 60, 40)});
  b.Build();
  rig_.composer.ClearCalls();
  b.Feed({P(ACTION_UP, 60, 40)});
  b.Build();
  EXPECT_FALSE(rig_.composer.held());
  EXPECT_FALSE(rig_.composer.Calls("controlSurfaceFlinger").empty());
  EXPECT_TRUE(b.handler.gray8_bg_active);
}

// A pen lifted outside the area switches the gray8 background back on and
// clears the action-down flag.
TEST_F(PenUnits, LiftedOutside_BackgroundOnAgain) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  b.Feed({P(ACTION_DOWN, 50, 40), P(ACTION_MOVE, 60, 40)});
  b.Build();
  ASSERT_FALSE(b.handler.gray8_bg_active);
  rig_.board.journal().Clear();
  b.Feed({P(ACTION_MOVE, 150, 40), P(ACTION_UP, 150, 40)});
  while (b.Pending()) b.Build();
  EXPECT_TRUE(b.handler.gray8_bg_active);
  EXPECT_FALSE(draw_getActionDown());
  EXPECT_FALSE(rig_.composer.held());
  const auto sw = rig_.board.journal().Entries("disp", "DISP_GRAY8_BG_ENABLE");
  ASSERT_EQ(1u, sw.size());
  EXPECT_EQ(1, sw[0].data.at(0));
}

// Points that would start another stroke, or need another mode, while
// segments of this batch wait to be drawn start the next batch instead of
// discarding them.
TEST_F(PenUnits, NewStrokeInBatch_EarlierSegmentsStillDrawn) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  b.Feed({P(ACTION_DOWN, 30, 20), P(ACTION_MOVE, 40, 20), P(ACTION_MOVE, 50, 20), P(ACTION_UP, 50, 20),
          P(ACTION_DOWN, 60, 60), P(ACTION_MOVE, 70, 60), P(ACTION_MOVE, 80, 60, 0.5f, TOOL_RUBBER)});
  const Bare::Batch first = b.Build();
  ASSERT_EQ(3, first.path.countPoints());
  EXPECT_EQ(SkPoint::Make(30, 10), first.path.getPoint(2));
  EXPECT_EQ(DRAW_MODE_PEN, first.mode);
  const Bare::Batch second = b.Build();
  ASSERT_EQ(2, second.path.countPoints());
  EXPECT_EQ(SkPoint::Make(40, 50), second.path.getPoint(0));
  EXPECT_EQ(SkPoint::Make(50, 50), second.path.getPoint(1));
  const Bare::Batch third = b.Build();
  EXPECT_EQ(DRAW_MODE_RUBBER, third.mode);
  EXPECT_EQ(40, third.width) << "the eraser keeps its own width";
  EXPECT_FALSE(b.Pending());
  EXPECT_EQ(std::vector<int>{DRAW_MODE_RUBBER}, b.modes);
}

// Draw mode 2: points reach the client, nothing is drawn; with writing
// suspended points are reported but the composer is not held.
TEST_F(PenUnits, ModeNoneAndSuspended_ReportOnly) {
  {
    Bare b(rig_, android::Rect(20, 10, 120, 90));
    b.handler.set_draw_mode(DRAW_MODE_NONE);
    b.Feed({P(ACTION_DOWN, 50, 40), P(ACTION_MOVE, 60, 40)});
    const Bare::Batch batch = b.Build();
    EXPECT_EQ(DRAW_MODE_NONE, batch.mode);
    EXPECT_TRUE(batch.dirty.isEmpty());
    EXPECT_EQ(2u, b.Reported().size());
    EXPECT_EQ(std::vector<int>{DRAW_MODE_NONE}, b.modes);
  }
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  rig_.composer.ClearCalls();
  b.handler.suspendHandWrite(true);
  b.Feed({P(ACTION_DOWN, 50, 40), P(ACTION_MOVE, 60, 40)});
  b.Build();
  EXPECT_EQ(2u, b.Reported().size());
  EXPECT_TRUE(rig_.composer.Calls("controlSurfaceFlinger").empty());
  b.handler.suspendHandWrite(false);
}

// A point the queue cannot take is lost with a log line, nothing else.
TEST_F(PenUnits, FailedNodeAllocation_PointDroppedAndLogged) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  // Earlier points left spare nodes; the heap is asked only without them.
  inkscribe::queue_release_spare_nodes();
  plovo::testing::FailNextNothrowNew();
  b.Feed({P(ACTION_DOWN, 50, 40)});
  EXPECT_FALSE(plovo::testing::NothrowNewFailurePending());
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "no memory for a point"));
  EXPECT_FALSE(b.Pending());
  b.Feed({P(ACTION_DOWN, 50, 40)});
  EXPECT_TRUE(b.Pending());
}

// --- Reader rules --------------------------------------------------------------

struct Ev {
  uint16_t type, code;
  int32_t value;
};

std::vector<input_point_t> Feed(Bare& b, const std::vector<Ev>& events) {
  for (const Ev& e : events) inkscribe::ReaderHandleEvent(e.type, e.code, e.value);
  return b.Queued();
}

TEST_F(PenUnits, Reader_TouchRules) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  max_pressure = 4095;
  const Ev syn{EV_SYN, SYN_REPORT, 0};
  auto pts = Feed(b, {{EV_KEY, BTN_TOUCH, 0}, syn});
  EXPECT_TRUE(pts.empty()) << "an up without a down";
  pts = Feed(b, {{EV_ABS, ABS_PRESSURE, 2048}, {EV_KEY, BTN_TOUCH, 1}, syn});
  ASSERT_EQ(1u, pts.size());
  EXPECT_EQ(ACTION_DOWN, pts[0].action);
  EXPECT_EQ(-1, pts[0].x) << "no ABS_X yet";
  EXPECT_NEAR(0.50012f, pts[0].pressure, 1e-5);
  pts = Feed(b, {syn, {EV_ABS, ABS_X, 7}, syn});
  ASSERT_EQ(2u, pts.size()) << "every sync while down is a move";
  EXPECT_EQ(ACTION_MOVE, pts[1].action);
  EXPECT_EQ(7, pts[1].x);
  pts = Feed(b, {{EV_KEY, BTN_TOOL_RUBBER, 1}, syn, {EV_KEY, BTN_TOOL_RUBBER, 0}, syn});
  ASSERT_EQ(2u, pts.size());
  EXPECT_EQ(TOOL_RUBBER, pts[1].tool) << "releasing the key keeps the rubber";
  pts = Feed(b, {{EV_KEY, BTN_TOOL_PEN, 1}, {EV_KEY, BTN_TOUCH, 0}, syn, syn});
  ASSERT_EQ(1u, pts.size()) << "one up, then nothing";
  EXPECT_EQ(ACTION_UP, pts[0].action);
  EXPECT_EQ(TOOL_PEN, pts[0].tool);
}

// Without any pressure range the pressure is full, not a division by zero.
TEST_F(PenUnits, Reader_NoPressureRange_FullPressure) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  const int32_t saved = max_pressure;
  max_pressure = 0;
  auto pts = Feed(b, {{EV_ABS, ABS_PRESSURE, 7}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  max_pressure = saved;
  ASSERT_EQ(1u, pts.size());
  EXPECT_EQ(1.0f, pts[0].pressure);
}

// After SYN_DROPPED the torn rest of the packet is not used: the point of
// its SYN_REPORT carries the state the reader knew (or asked the device for).
TEST_F(PenUnits, Reader_SynDropped_IgnoresTornPacket) {
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  const Ev syn{EV_SYN, SYN_REPORT, 0};
  auto pts = Feed(b, {{EV_ABS, ABS_X, 10}, {EV_KEY, BTN_TOUCH, 1}, syn, {EV_SYN, SYN_DROPPED, 0},
                     {EV_ABS, ABS_X, 999}, {EV_KEY, BTN_TOUCH, 0}, syn, {EV_ABS, ABS_X, 12}, syn});
  ASSERT_EQ(3u, pts.size());
  EXPECT_EQ(ACTION_MOVE, pts[1].action);
  EXPECT_EQ(10, pts[1].x);
  EXPECT_EQ(12, pts[2].x);
}

// "event0" is the touch panel and is never opened; beyond 50 devices the
// rest are not read and not held open; stop does not wait for the time-out.
TEST_F(PenUnits, Reader_SkipsTouchPanel_CapsTable_StopsAtOnce) {
  rig_.board.Add<InputDevice>(plovo::board::InputDeviceSpec::TouchPanel(rig_.board.profile()));
  std::vector<InputDevice*> pens;
  for (int i = 1; i <= 51; ++i) {
    pens.push_back(&rig_.board.Add<InputDevice>(PenSpec(rig_.board.profile(), "event" + std::to_string(i))));
  }
  Bare b(rig_, android::Rect(20, 10, 120, 90));
  const size_t fds = Rig::OpenDescriptors();
  ASSERT_EQ(0, input_reader_init(&b.handler));
  EXPECT_EQ(255, input_reader_init(&b.handler)) << "already running";
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "skip mt_touch input device event0"));
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "too many input devices"));
  EXPECT_EQ(1u, rig_.log.Count("HandWriteHandler-NATIVE", "too many input devices"));
  EXPECT_EQ(0u, rig_.board.journal().Entries("event0", "open").size());
  const auto t0 = std::chrono::steady_clock::now();
  input_reader_exit();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  for (InputDevice* p : pens) p->Unplug();  // the board lets go of its ends
  EXPECT_EQ(fds, Rig::OpenDescriptors());
}

// --- Display output --------------------------------------------------------------

TEST_F(PenUnits, Display_AreasInclusiveForUpdateExclusiveForWait) {
  Bare b(rig_, android::Rect(0, 0, 100, 80));
  b.handler.displayDeviceInit();
  rig_.board.journal().Clear();
  b.handler.directUpdate(android::Rect(10, 20, 30, 40), plovo::kernel::DISP_EINK_MODE_PEN);
  EXPECT_EQ(0, b.handler.waitBeforeLcdIntComplete(android::Rect(10, 20, 30, 40), plovo::kernel::DISP_EINK_MODE_PEN,
                                                   &b.handler.layer_configs[0]));
  const auto upd = rig_.board.journal().Entries("disp", "DISP_EINK_UPDATE_AREA");
  const auto wait = rig_.board.journal().Entries("disp", "DISP_EINK_WAIT_UPDATE");
  ASSERT_EQ(1u, upd.size());
  ASSERT_EQ(1u, wait.size());
  int32_t a[5], w[5];
  memcpy(a, upd[0].data.data(), sizeof(a));
  memcpy(w, wait[0].data.data(), sizeof(w));
  EXPECT_EQ((std::vector<int32_t>{10, 20, 29, 39, 0x40402}), std::vector<int32_t>(a, a + 5));
  EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40, 0x40402}), std::vector<int32_t>(w, w + 5));
  EXPECT_EQ(1, b.handler.layer_configs[0].enable);

  rig_.disp.FailNext(plovo::kernel::DISP_EINK_UPDATE_AREA, EIO);
  EXPECT_EQ(-2, b.handler.updateToScreen({1, 1, 2, 2}, 0x40402, &b.handler.layer_configs[0]));
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "updateToScreen: fail to ioctl disp, ret=-1"));
  b.handler.displayDeviceUnInit();
  rig_.log.Clear();
  EXPECT_EQ(0, b.handler.displayDeviceUnInit());
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "failed open disp device."));
}

// The layer table on a 1024 x 758 panel, and the background record for the
// area {100, 50, 400, 800}: its bottom is cut to the panel's last row.
TEST(PenDisplay, LayerTableAndBackgroundRecord) {
  Rig rig(1024, 758);
  android::Surface surface;
  android::HandWriteHandler h(&surface, android::Rect(100, 50, 400, 800), nullptr, nullptr);
  h.displayDeviceInit();
  for (uint32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const disp_layer_config2& e = h.layer_configs[i];
    EXPECT_EQ(i / 4, e.channel);
    EXPECT_EQ(i % 4, e.layer_id);
    EXPECT_EQ(i / 4, e.zorder);
    EXPECT_EQ(0x0000040000000000, e.crop.width);
    EXPECT_EQ(0x000002F600000000, e.crop.height);
    EXPECT_EQ(100, e.screen_win_x);
    EXPECT_EQ(750u, e.screen_win_height);
    EXPECT_EQ(10u, e.format);
    EXPECT_EQ(0, e.enable);
    EXPECT_EQ(1, e.alpha_mode);
    EXPECT_EQ(255, e.alpha_value);
    EXPECT_EQ(50, e.screen_win_y);
    EXPECT_EQ(300u, e.screen_win_width);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(2u, e.align[k]) << k;
    for (int k = 1; k < 3; ++k) {
      EXPECT_EQ(1024u, e.size[k].width) << k;
      EXPECT_EQ(758u, e.size[k].height) << k;
    }
  }
  rig.board.journal().Clear();
  h.startGray8Background(300, 0);
  const auto starts = rig.board.journal().Entries("disp", "DISP_GRAY8_BG_START");
  ASSERT_EQ(1u, starts.size());
  plovo::kernel::disp_gray8_background bg;
  ASSERT_EQ(sizeof(bg), starts[0].data.size());
  memcpy(&bg, starts[0].data.data(), sizeof(bg));
  EXPECT_EQ(1, bg.enable);
  EXPECT_EQ(100, bg.x0);
  EXPECT_EQ(50, bg.y0);
  EXPECT_EQ(399, bg.x1);
  EXPECT_EQ(757, bg.y1);
}

// --- Self-test ---------------------------------------------------------------------

TEST(PenAutoTester, RandomPointsInsideArea_UpWithinTenPixels) {
  Rig rig(600, 500);
  Bare b(rig, android::Rect(100, 50, 500, 450));
  for (int i = 0; i < 300; ++i) b.handler.tester->sendRandomPoint();
  const auto pts = b.Queued();
  ASSERT_EQ(600u, pts.size());
  for (size_t i = 0; i < pts.size(); i += 2) {
    const input_point_t& d = pts[i];
    const input_point_t& u = pts[i + 1];
    ASSERT_EQ(ACTION_DOWN, d.action);
    ASSERT_EQ(ACTION_UP, u.action);
    ASSERT_GE(d.x, 100);
    ASSERT_LE(d.x, 499);
    ASSERT_GE(d.y, 50);
    ASSERT_LE(d.y, 449);
    ASSERT_EQ(std::min(d.x + 10, 500), u.x);
    ASSERT_EQ(std::min(d.y + 10, 450), u.y);
    ASSERT_EQ(1.0f, d.pressure);
  }
}

TEST(PenAutoTester, StartStop_EmptyAreaNotStarted) {
  Rig rig(600, 500);
  {
    Bare b(rig, android::Rect(100, 50, 500, 450));
    b.handler.startAutoTest(5);
    b.handler.startAutoTest(5);
    EXPECT_EQ(2u, rig.log.Count("HandWriteHandler-NATIVE", "[AutoTester] start test,itemNum=5"));
    EXPECT_EQ(1u, rig.log.Count("HandWriteHandler-NATIVE", "start test success"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto t0 = std::chrono::steady_clock::now();
    b.handler.stopAutoTest();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50)) << "the pause wakes at once";
    b.handler.stopAutoTest();
    const size_t n = b.Queued().size();
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 6u);
  }
  Bare b(rig, android::Rect(100, 50, 100, 450));
  b.handler.startAutoTest(1);
  EXPECT_TRUE(rig.log.Contains("HandWriteHandler-NATIVE", "test not started"));
  b.handler.tester->sendRandomPoint();
  EXPECT_FALSE(b.Pending());
}

}  // namespace
