// Pen event processing: one Linux input event at a time, on the input
// thread. At every report with the tip down the current position becomes a
// stroke point: the composer is held, the point's dirty rectangle is worked
// out from the stroke width, the regions are checked, a segment from the
// previous point is drawn into the framebuffer bitmap, and the draw thread is
// woken.
#define LOG_TAG "QOR_DRAW-JNI_INPUT"
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <algorithm>

#include <screenmode/screenmode.h>
#include <utils/Trace.h>

#include "SkCanvas.h"
#include "input_pen.h"

std::atomic<bool> g_stroke_started{false};

namespace {

// Input-thread state (only process_input touches it). The stroke belongs
// to one digitizer: another one's report neither continues it (no line
// from one pen's last point to the other's) nor ends it.
int g_stroke_slot = 0;
Region_1 g_last_segment = {0, 0, 0, 0, 0};
cursor_t g_last_point = {0, 0};
cursor_t g_last_screen_point = {0, 0};

std::atomic<int64_t> g_delay_divisor{1};

// The composer release. Withdrawing and re-posting the message at every
// report, as the delay's definition suggests, puts a new message at the
// head of the loop each time, and the loop wakes its thread for every one:
// a thread switch per report on the pen's path. Instead each drawn report
// only moves the due time; one message is pending at a time, and when it
// runs early it posts itself again for the rest (unlock_composer_due).
std::atomic<int64_t> g_unlock_due{0};  // uptime in ns
std::atomic<bool> g_unlock_pending{false};
// A panel power-off is posted and neither withdrawn nor carried out, so a
// stop knows to carry it out itself.
std::atomic<bool> g_power_off_pending{false};

// A stroke thinner than a pixel covers no pixel centre and leaves no ink:
// light pressure at the end of a stroke would vanish. A pressure width is
// never below one pixel (a NaN from a broken device counts as light).
float AtLeastOnePixel(float w) { return w >= 1.0f ? w : 1.0f; }

int64_t Delay(int64_t ns) { return ns / g_delay_divisor.load(std::memory_order_relaxed); }

// value * size / maximum, the product before the division; a maximum of 0
// scales to 0. Formed in 64 bits and saturated, so that a device reporting
// values far beyond its maximum cannot overflow (in range this equals the
// 32-bit arithmetic exactly).
int64_t Scale(int32_t value, int32_t size, int32_t maximum) {
  if (maximum == 0) return 0;
  return static_cast<int64_t>(value) * size / maximum;
}

void PostMessage(Draw* draw, int what, int64_t delay_ns) {
  if (draw->looper == nullptr || draw->handler == nullptr) return;
  draw->looper->removeMessages(draw->handler, what);
  if (what == MSG_EPD_POWER_OFF) g_power_off_pending.store(true);
  draw->looper->sendMessageDelayed(Delay(delay_ns), draw->handler, android::Message(what));
}

void RemoveMessages(Draw* draw, int what) {
  if (draw->looper == nullptr || draw->handler == nullptr) return;
  draw->looper->removeMessages(draw->handler, what);
  if (what == MSG_EPD_POWER_OFF) g_power_off_pending.store(false);
}

// One event made up from a device's state, through the ordinary path.
void Synthesize(uint16_t type, uint16_t code, int32_t value, Draw* draw, int slot) {
  input_event ev = {};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  process_input(&ev, &g_pen_slots[slot].touch, draw, slot);
}

// Another digitizer's pen is near: the panel stays powered for it.
bool OtherPenNear(int slot) {
  for (int i = 1; i < g_poll_count; ++i) {
    if (i != slot && input_devices[i].is_digitizer && g_pen_slots[i].pen_near) return true;
  }
  return false;
}

// Half the stroke width, rounded: (w + 1) / 2 for w >= 0. Caller holds the
// engine mutex.
int HalfStrokeWidth(const Draw* draw) {
  return round_closest(TruncSat(draw->stroke_paint.getStrokeWidth()), 2);
}

// Releases the composer 3 s after the last drawn report (see g_unlock_due).
void PostComposerRelease(Draw* draw) {
  if (draw->looper == nullptr || draw->handler == nullptr) return;
  const int64_t delay = Delay(kUnlockComposerDelayNs);
  g_unlock_due.store(systemTime(SYSTEM_TIME_MONOTONIC) + delay, std::memory_order_release);
  if (!g_unlock_pending.exchange(true, std::memory_order_acq_rel)) {
    draw->looper->sendMessageDelayed(delay, draw->handler, android::Message(MSG_UNLOCK_COMPOSER));
  }
}

}  // namespace

bool unlock_composer_due(const android::sp<android::MessageHandler>& handler) {
  // Pending is cleared before the due time is read: a report that moves the
  // due time after this either sees the flag clear and posts a message of
  // its own, or is seen here and the message is posted again below.
  g_unlock_pending.store(false, std::memory_order_release);
  const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
  const int64_t due = g_unlock_due.load(std::memory_order_acquire);
  if (now >= due) return true;
  android::sp<android::Looper> looper = android::Looper::getForThread();
  if (looper != nullptr && !g_unlock_pending.exchange(true, std::memory_order_acq_rel)) {
    looper->sendMessageDelayed(due - now, handler, android::Message(MSG_UNLOCK_COMPOSER));
  }
  return false;
}

void reset_composer_release() {
  g_unlock_pending.store(false);
  g_unlock_due.store(0);
  g_power_off_pending.store(false);
}

bool take_pending_composer_release() { return g_unlock_pending.exchange(false); }

bool take_pending_power_off() { return g_power_off_pending.exchange(false); }

void power_off_carried_out() { g_power_off_pending.store(false); }

void apply_device_state(int slot, const pen_device_state& state, Draw* draw) {
  if (slot < 1 || slot >= g_poll_count || !input_devices[slot].is_digitizer) return;
  const pen_slot_state& pen = g_pen_slots[slot];
  Synthesize(EV_ABS, ABS_X, state.x, draw, slot);
  Synthesize(EV_ABS, ABS_Y, state.y, draw, slot);
  Synthesize(EV_ABS, ABS_PRESSURE, state.pressure, draw, slot);
  // Keys only where they differ from what is known: a key event stands for
  // a change (the pen coming near powers the panel, leaving schedules the
  // power-off), and an unchanged state must not repeat its effect.
  if (state.pen_near != pen.pen_near) Synthesize(EV_KEY, BTN_TOOL_PEN, state.pen_near, draw, slot);
  if (state.rubber != pen.rubber) Synthesize(EV_KEY, BTN_TOOL_RUBBER, state.rubber, draw, slot);
  if (state.touching != pen.touch.is_down) Synthesize(EV_KEY, BTN_TOUCH, state.touching, draw, slot);
}

void end_device_contact(int slot, Draw* draw) {
  if (slot < 1 || slot >= g_poll_count || !input_devices[slot].is_digitizer) return;
  pen_slot_state& pen = g_pen_slots[slot];
  // The gone device's pen counts as lifted and away: no stroke continues
  // from its last point, hovering with a pen that comes back draws nothing,
  // and the panel is powered off as after any pen that left. Positions stay
  // until the next open replaces them.
  if (g_stroke_slot == slot) g_stroke_started.store(false);
  pen.is_drop = false;
  if (pen.pen_near) Synthesize(EV_KEY, BTN_TOOL_PEN, 0, draw, slot);
  if (pen.rubber) Synthesize(EV_KEY, BTN_TOOL_RUBBER, 0, draw, slot);
  if (pen.touch.is_down) Synthesize(EV_KEY, BTN_TOUCH, 0, draw, slot);
  pen.touch.pressure = 0.0f;
}

void set_message_delay_divisor(int64_t divisor) { g_delay_divisor.store(divisor > 0 ? divisor : 1); }

void reset_pen_state() {
  for (int i = 0; i < g_poll_count; ++i) g_pen_slots[i] = pen_slot_state{};
  g_stroke_slot = 0;
  g_stroke_started.store(false);
  g_last_segment = Region_1{0, 0, 0, 0, 0};
  g_last_point = cursor_t{0, 0};
  g_last_screen_point = cursor_t{0, 0};
}

int round_closest(int a, int b) {
  if (b == 0) return 0;
  // Wide, so that neither a + b/2 nor INT_MIN / -1 can overflow.
  return Sat32((static_cast<int64_t>(a) + b / 2) / b);
}

void OrRect(Region_1* into, Region_1* add) {
  const int64_t l = std::min<int64_t>(into->left, add->left);
  const int64_t t = std::min<int64_t>(into->top, add->top);
  const int64_t r = std::max<int64_t>(static_cast<int64_t>(into->left) + into->width,
                                      static_cast<int64_t>(add->left) + add->width);
  const int64_t b = std::max<int64_t>(static_cast<int64_t>(into->top) + into->height,
                                      static_cast<int64_t>(add->top) + add->height);
  into->left = static_cast<int32_t>(l);
  into->top = static_cast<int32_t>(t);
  into->width = Sat32(r - l);
  into->height = Sat32(b - t);
}

void setPenStrokeWidth(Draw* draw, float pressure) {
  const int32_t max_width = draw->max_stroke_width.load(std::memory_order_relaxed);
  switch (draw->pen_type.load(std::memory_order_relaxed)) {
    case PEN_TYPE_LINEAR:
      draw->stroke_paint.setStrokeWidth(AtLeastOnePixel(static_cast<float>(max_width) * pressure));
      break;
    case PEN_TYPE_CUBIC: {
      const double p = pressure;
      draw->stroke_paint.setStrokeWidth(AtLeastOnePixel(static_cast<float>(p * p * p * max_width)));
      break;
    }
    default:
      draw->stroke_paint.setStrokeWidth(draw->stroke_paint.getStrokeWidth());
      break;
  }
}

void process_input(struct input_event* event, touch_t* touch, Draw* draw, int slot) {
  if (slot < 1 || slot >= g_poll_count) return;
  const input_device_t& dev = input_devices[slot];
  if (!dev.is_digitizer) return;
  pen_slot_state& pen = g_pen_slots[slot];
  const bool dbg = quillpad_debug_on(LOG_TAG);
  const uint16_t type = event->type;
  const uint16_t code = event->code;
  const int32_t value = event->value;

  if (type == EV_SYN && code == SYN_DROPPED) {
    QLOGD_IF(dbg, "[%s %d] SYN_DROPPED and set g_is_drop to true");
    pen.is_drop = true;
    return;
  }

  if (type == EV_ABS) {
    if (code == ABS_X) {
      const cursor_t off = rotated_cursor_offset();
      touch->x = Sat32(Scale(value, g_screen_width.load(std::memory_order_relaxed),
                             dev.abs_x.maximum) + off.x);
      QLOGD_IF(dbg, "[%s %d] assign abs_x: %d", touch->x);
    } else if (code == ABS_Y) {
      const cursor_t off = rotated_cursor_offset();
      touch->y = Sat32(Scale(value, g_screen_height.load(std::memory_order_relaxed),
                             dev.abs_y.maximum) + off.y + 1);
      QLOGD_IF(dbg, "[%s %d] assign abs_y: %d", touch->y);
    } else if (code == ABS_PRESSURE) {
      // A device without a pressure range would divide by zero and make an
      // infinite (or undefined) width: like the axes, a maximum of 0 scales
      // to 0.
      touch->pressure = dev.abs_pressure.maximum == 0
                            ? 0.0f
                            : static_cast<float>(value) / static_cast<float>(dev.abs_pressure.maximum);
      QLOGD_IF(dbg, "[%s %d] assign pressure: %f", static_cast<double>(touch->pressure));
    }
  } else if (type == EV_KEY) {
    if (code == BTN_TOOL_PEN) {
      pen.pen_near = value == 1;
      if (value == 1) {
        RemoveMessages(draw, MSG_EPD_POWER_OFF);
        setEpdPower(1, 0);
        fb_bitmap_calibration(draw);
      } else if (!OtherPenNear(slot)) {
        // One pen leaving while another digitizer's is still near must not
        // power the panel off under the one that writes.
        PostMessage(draw, MSG_EPD_POWER_OFF, kEpdPowerOffDelayNs);
      }
    } else if (code == BTN_TOOL_RUBBER) {
      pen.rubber = value != 0;
    } else if (code == BTN_TOUCH) {
      const bool down = value != 0;
      QLOGD_IF(dbg, "[%s %d] assign_is_down %d", down);
      touch->is_down = down;
      draw->is_down.store(down);
      QLOGD_IF(dbg, "[%s %d] Assign current_touch_is_down %d ", touch->is_down);
    }
  }

  // Only reports go further. The pause flag is read after that test, which
  // answers the same and spares a lock on every other event.
  if (type != EV_SYN || code != SYN_REPORT) return;
  // The report's whole way through the input side, up to waking the draw
  // thread: what a latency trace follows. Off, each costs a tag test.
  ATRACE_NAME("report processed");
  {
    std::lock_guard<std::mutex> lock(g_suspend_mutex);
    if (g_input_suspended) return;
  }

  const bool own_stroke = g_stroke_started.load() && g_stroke_slot == slot;
  if (touch->is_down && !pen.rubber) {
    QLOGD_IF(dbg, "[%s %d] [%s %d]current_touch_point(%d %d)\n", __func__, __LINE__, touch->x,
             touch->y);
    if (pen.is_drop) {
      QLOGD_IF(dbg, "[%s %d] [%s %d] this sync ignore due to point data broken", __func__,
               __LINE__);
      pen.is_drop = false;
      return;
    }
  } else if (!touch->is_down && own_stroke) {
    QLOGD_IF(dbg, "[%s %d] ACTION UP");
    if (dbg) {
      int h;
      {
        std::lock_guard<std::mutex> lock(draw->mutex);
        h = HalfStrokeWidth(draw);
      }
      QLOGD_IF(dbg, "[%s %d] half_stroke_width :%d", h);
      QLOGD_IF(dbg, "[%s %d] [%s %d]current_touch(%d %d)\n", __func__, __LINE__, touch->x,
               touch->y);
    }
    g_stroke_started.store(false);
    return;
  } else {
    return;
  }

  android::controlSurfaceFlinger(false);
  PostComposerRelease(draw);

  const cursor_t p = {touch->x, touch->y};
  // The width is set, read and drawn with under one hold of the engine
  // mutex, so a Java setter cannot change it between the rectangle and the
  // segment.
  std::unique_lock<std::mutex> lock(draw->mutex);
  if (draw->max_stroke_width.load(std::memory_order_relaxed) != -1) {
    setPenStrokeWidth(draw, touch->pressure);
  }
  const int h = HalfStrokeWidth(draw);
  QLOGD_IF(dbg, "[%s %d] half_stroke_width :%d", h);

  // A point's rectangle at half width h, clipped to the screen (left and
  // top first).
  const int64_t sw = g_screen_width.load(std::memory_order_relaxed);
  const int64_t sh = g_screen_height.load(std::memory_order_relaxed);
  const auto point_rect = [sw, sh, h](const cursor_t& c) {
    int64_t left = static_cast<int64_t>(c.x) - h, top = static_cast<int64_t>(c.y) - h;
    int64_t width = 2 * static_cast<int64_t>(h) + 1, height = width;
    if (left < 0) {
      width += left;
      left = 0;
    }
    if (top < 0) {
      height += top;
      top = 0;
    }
    if (left + width > sw) width = sw - left;
    if (top + height > sh) height = sh - top;
    return Region_1{Sat32(left), Sat32(top), Sat32(width), Sat32(height), -1};
  };
  Region_1 r = point_rect(p);

  if (InActiveRegion(p) == -1) {
    lock.unlock();
    if (g_stroke_slot == slot) g_stroke_started.store(false);
    QLOGD_IF(dbg, "[%s %d] not in ActiveRegion");
    return;
  }
  const cursor_t b = {Sat32(static_cast<int64_t>(p.x) - draw->sub_bitmap_rect.fLeft),
                      Sat32(static_cast<int64_t>(p.y) - draw->sub_bitmap_rect.fTop)};
  QLOGD_IF(dbg, "[%s %d] in ActiveRegion");

  Region_1& u = draw->update_region;
  // Re-read: a pause on the Java thread may have ended the stroke since.
  if (g_stroke_started.load() && g_stroke_slot == slot) {
    QLOGD_IF(dbg, "[%s %d] lineTo (%d %d)\n", b.x, b.y);
    if (u.left == -1 && u.top == -1 && u.width == -1 && u.height == -1) {
      // The draw thread took the region since the previous point: start
      // again from that point's rectangle, so the joint is covered.
      QLOGD_IF(dbg, "[%s %d] update_region have send");
      u.left = g_last_segment.left;
      u.top = g_last_segment.top;
      u.width = g_last_segment.width;
      u.height = g_last_segment.height;
    }
    OrRect(&u, &r);
    // The segment is drawn with this report's width around both of its
    // ends: where the pressure widened the stroke, the start point's ink
    // reaches past the rectangle it was given at its own, narrower width.
    Region_1 from = point_rect(g_last_screen_point);
    OrRect(&u, &from);
    QLOGD_IF(dbg, "[%s %d] from(%d,%d) to(%d %d)", g_last_point.x, g_last_point.y, b.x, b.y);
    ATRACE_NAME("segment drawn");
    SkCanvas canvas(draw->fb_bitmap);
    canvas.drawLine(static_cast<float>(g_last_point.x), static_cast<float>(g_last_point.y),
                    static_cast<float>(b.x), static_cast<float>(b.y), draw->stroke_paint);
  } else {
    g_stroke_slot = slot;
    g_stroke_started.store(true);
    QLOGD_IF(dbg, "[%s %d] moveTo (%d %d)\n", b.x, b.y);
    u.left = r.left;
    u.top = r.top;
    u.width = r.width;
    u.height = r.height;
  }
  g_last_segment = r;
  g_last_point = b;
  g_last_screen_point = p;

  QLOGD_IF(dbg, "[%s %d] update_region l t w h : (%d %d %d %d)\n", u.left, u.top, u.width,
           u.height);
  QLOGD_IF(dbg, "[%s %d] skia update_region l t w h : (%d %d %d %d)\n",
           Sat32(static_cast<int64_t>(u.left) - draw->sub_bitmap_rect.fLeft), u.top, u.width,
           u.height);

  draw->points.push_back(p);
  if (dbg) {
    for (const cursor_t& q : draw->points) {
      QLOGD_IF(dbg, "[%s %d] [%s %d](%d %d)\n", __func__, __LINE__, q.x, q.y);
    }
  }
  QLOGD_IF(dbg, "[%s %d] cond send signal\n");
  draw->cond.notify_one();
}
