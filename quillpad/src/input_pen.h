// The input side of libquillpad (device reader, pen events, regions and
// offsets, looper thread): state its source files share with each other and
// with the engine's tests. Include after quillpad.h.
#pragma once

#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "SkMatrix.h"
#include "SkRect.h"
#include "quillpad.h"

// One entry per poll slot; entry 0 belongs to the inotify slot and is never
// filled. On the 32-bit device the entry is 80 bytes.
struct input_device_t {
  char* path;  // private copy of the device path
  struct input_absinfo abs_x;
  struct input_absinfo abs_y;
  struct input_absinfo abs_pressure;
  bool is_digitizer;  // reports BTN_TOOL_PEN
};
static_assert(sizeof(input_absinfo) == 24, "input_absinfo is six int32");
static_assert(offsetof(input_device_t, abs_x) == sizeof(char*), "");
static_assert(offsetof(input_device_t, abs_pressure) == sizeof(char*) + 48, "");
#if defined(__arm__)
static_assert(sizeof(input_device_t) == 80, "input_device_t is 80 bytes on the device");
#endif

// int64 to int32, saturated.
inline int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Float to int32 as a truncating cast, saturated (0 for NaN) where the cast
// itself would be undefined: stroke widths and rotated offsets come from
// Java or from a device's pressure and may be anything.
inline int32_t TruncSat(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Debug lines of the pen path: `on` is looked up once per event with
// quillpad_debug_on(), so a filtered-out line costs one test of a bool.
#define QLOGD_IF(on, fmt, ...)                                                               \
  do {                                                                                       \
    if (on) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, fmt, __func__, __LINE__,         \
                                ##__VA_ARGS__);                                              \
  } while (0)

extern "C" {
// --- device reader (input_pen.cpp) -----------------------------------------
QUILLPAD_EXPORT extern input_device_t* input_devices;
QUILLPAD_EXPORT extern const char* device_path;  // "/dev/input"
QUILLPAD_EXPORT extern pthread_t input_thread;
QUILLPAD_EXPORT extern pthread_t looper_thread;

QUILLPAD_EXPORT void uninit();
QUILLPAD_EXPORT void open_device(const char* path);
QUILLPAD_EXPORT void* input_thread_run(void* draw);
QUILLPAD_EXPORT void* looper_thread_run(void* draw);

// --- pen events (input_pen_events.cpp) --------------------------------------
QUILLPAD_EXPORT void setPenStrokeWidth(Draw* draw, float pressure);
QUILLPAD_EXPORT void OrRect(Region_1* into, Region_1* add);
QUILLPAD_EXPORT int round_closest(int a, int b);

// --- regions (input_pen_regions.cpp) ----------------------------------------
QUILLPAD_EXPORT bool contains(int x, int y, SkRect r);
QUILLPAD_EXPORT void dump_TransformMatrix(SkMatrix* m);
}  // extern "C"

// The region lists as Java gave them and as rotated into panel coordinates.
// Written by the Java thread, read by the input thread: both go through
// g_region_mutex (see input_pen_regions.cpp).
QUILLPAD_EXPORT extern std::vector<SkRect> g_ActiveRegions;
QUILLPAD_EXPORT extern std::vector<SkRect> g_RotatedActiveRegions;
void dump_ActiveRegions(const std::vector<SkRect>& list, const char* name);

// Poll set of the input thread: slot 0 inotify, slots 1.. devices.
extern pollfd* g_poll_fds;
extern int g_poll_count;
extern char** g_device_paths;

// Forgets every slot (path copies freed; the arrays are kept for reuse).
void reset_device_slots();
// Adds a slot for an opened device (fd may be -1, which poll ignores); the
// path is copied. Returns the slot, or -1 when memory runs out.
int add_device_slot(int fd, const char* path, const input_device_t& dev);

// Panel mounting rotation in quarter turns from "ro.sf.hwrotation", -1 unset.
extern std::atomic<int32_t> g_hw_rotation;

// Pause switch of the input side.
extern std::mutex g_suspend_mutex;
extern bool g_input_suspended;  // guarded by g_suspend_mutex
// The current stroke has its first point. Cleared by input_pen_suspend on
// the Java thread, so it is an atomic rather than a plain input-thread bool.
extern std::atomic<bool> g_stroke_started;

// Stop request of the looper thread.
extern std::mutex g_looper_mutex;
extern bool g_looper_exit;  // guarded by g_looper_mutex

// The rotated input offset, read as one pair (never torn).
cursor_t rotated_cursor_offset();
// The rotation code the regions and the offset were last rotated with.
int32_t current_rotation();

// Resets the input thread's own stroke state (stroke, last point and
// rectangle, every slot's pen state), as at load. For tests and the fuzz
// target, which drive process_input without an input thread.
void reset_pen_state();

// Called by the handler when MSG_UNLOCK_COMPOSER runs: true when the
// composer is to be released now; false when a later report moved the due
// time, in which case the message has been posted again on this thread's
// looper for the rest of the delay.
bool unlock_composer_due(const android::sp<android::MessageHandler>& handler);
// Forgets a pending release and power-off (a new start has a new loop).
void reset_composer_release();
// For a stop, whose looper thread will carry out nothing more: whether a
// composer release, or a panel power-off, was still pending (and is now
// taken off the books).
bool take_pending_composer_release();
bool take_pending_power_off();
// The handler carried out the power-off.
void power_off_carried_out();

// What a digitizer reports about its pen right now (EVIOCGABS, EVIOCGKEY).
struct pen_device_state {
  int32_t x;         // ABS_X value
  int32_t y;         // ABS_Y value
  int32_t pressure;  // ABS_PRESSURE value
  bool pen_near;     // BTN_TOOL_PEN
  bool rubber;       // BTN_TOOL_RUBBER
  bool touching;     // BTN_TOUCH
};
// What the input thread knows of one digitizer's pen, indexed like the
// slots. A device sends only the values that change on it, so a report is
// read against that device's own earlier values: a second digitizer's
// report never takes the first one's position, contact or pen end.
struct pen_slot_state {
  touch_t touch;  // position, pressure, contact (what process_input is given)
  bool is_drop;   // SYN_DROPPED seen: its next drawing report is skipped
  bool rubber;    // its eraser end is near
  bool pen_near;  // its pen end is near
};
// Grown with the slots; a slot's entry is zeroed when a device takes it.
extern pen_slot_state* g_pen_slots;

// Brings a slot's pen state up to its device's reported state as if its
// events had arrived: the axes, and each key that differs from what is
// known. No report is made, so nothing is drawn.
void apply_device_state(int slot, const pen_device_state& state, Draw* draw);
// The digitizer in this slot is gone: its stroke ends and its pen counts as
// lifted and out of proximity.
void end_device_contact(int slot, Draw* draw);

// Delays of the looper messages are divided by this (1 in production).
// Tests shorten the 3 s and 5 s waits with it instead of sleeping them.
void set_message_delay_divisor(int64_t divisor);

// The delays themselves, in nanoseconds.
constexpr int64_t kUnlockComposerDelayNs = 3000000000LL;
constexpr int64_t kEpdPowerOffDelayNs = 5000000000LL;
