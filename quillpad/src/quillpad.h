// libquillpad's private header: the engine record, the records the three
// source units share, and every function one unit calls in another.
//
//   main       JNI entry points, start/stop order, signal handling   main.cpp
//   draw       framebuffer mapping, panel power, draw thread          draw.cpp
//   input_pen  device reader, pen events, regions, looper thread      input_pen*.cpp
//
// Define LOG_TAG before including this header.
#pragma once

#include <linux/fb.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <android/log.h>
#include <jni.h>
#include <stdint.h>  // utils/StrongPointer.h uses uintptr_t without including it
#include <utils/Looper.h>
#include <utils/StrongPointer.h>

#include "SkBitmap.h"
#include "SkMatrix.h"
#include "SkPaint.h"
#include "SkPath.h"
#include "SkRect.h"

#define QUILLPAD_EXPORT __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Logging. The pen path logs at debug priority on every event; when debug
// logging is filtered out (a production device) a line must cost one check,
// not a formatted string. The texts carry their own "[%s %d] " prefix, so the
// QLOG* macros supply the function name and line as the first two arguments.
inline bool quillpad_debug_on(const char* tag) {
  return __android_log_is_loggable(ANDROID_LOG_DEBUG, tag, ANDROID_LOG_DEBUG) != 0;
}
#define QLOG_PRI(prio, fmt, ...)                                                          \
  do {                                                                                    \
    if (__android_log_is_loggable((prio), LOG_TAG, ANDROID_LOG_DEBUG))                    \
      __android_log_print((prio), LOG_TAG, fmt, __func__, __LINE__, ##__VA_ARGS__);       \
  } while (0)
// A text with the "[%s %d] " prefix, filled with this function and line.
#define QLOGD(fmt, ...) QLOG_PRI(ANDROID_LOG_DEBUG, fmt, ##__VA_ARGS__)
#define QLOGE(fmt, ...) QLOG_PRI(ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)
// A text without the prefix.
#define QLOG_RAW(prio, ...)                                                               \
  do {                                                                                    \
    if (__android_log_is_loggable((prio), LOG_TAG, ANDROID_LOG_DEBUG))                    \
      __android_log_print((prio), LOG_TAG, __VA_ARGS__);                                  \
  } while (0)

// ---------------------------------------------------------------------------
// Shared records.

// A point in screen pixels.
struct cursor_t {
  int32_t x;
  int32_t y;
};
static_assert(sizeof(cursor_t) == 8, "cursor_t is 8 bytes");
static_assert(offsetof(cursor_t, y) == 4, "");

// A rectangle by its top-left corner and size; left, top, width and height
// all -1 mean "no rectangle held" (the draw thread took it).
struct Region_1 {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t update_mode;  // stored and logged only
};
static_assert(sizeof(Region_1) == 20, "Region_1 is 20 bytes");
static_assert(offsetof(Region_1, top) == 4 && offsetof(Region_1, width) == 8 &&
                  offsetof(Region_1, height) == 12 && offsetof(Region_1, update_mode) == 16,
              "");

// The input thread's pen state (one on its stack, zero-filled at start).
struct touch_t {
  uint32_t reserved[2];  // neither read nor written by this library
  int32_t x;
  int32_t y;
  float pressure;  // 0.0 .. 1.0 for a well-behaved device
  bool is_down;    // pen tip touching
};
static_assert(sizeof(touch_t) == 24, "touch_t is 24 bytes");
static_assert(offsetof(touch_t, x) == 8 && offsetof(touch_t, y) == 12 &&
                  offsetof(touch_t, pressure) == 16 && offsetof(touch_t, is_down) == 20,
              "");

// Given to input_pen_init, stored and never called (every caller passes null).
struct input_callback;

namespace android {
class StubMessageHandler;
}

// Delayed message codes of the looper thread.
enum {
  MSG_UNLOCK_COMPOSER = 1,
  MSG_UNLOCK_NATIVE_UPDATE = 2,
  MSG_EPD_POWER_OFF = 3,
};

// Pressure curves of pen_type.
enum {
  PEN_TYPE_LINEAR = 1,
  PEN_TYPE_CUBIC = 2,
};

// The engine record; exactly one, the static `draw` of main.cpp.
//
// Who guards what (the Java thread, the input thread and the draw thread
// all touch it):
//  - `mutex` guards update_region, points, stroke_paint (the Java setters
//    and the input thread's pressure width), stroke_paint_copy, aux_paint,
//    fb_bitmap, subset_bitmap, sub_bitmap_rect, the input offsets and
//    rotation, and every drawing into fb_bitmap. A reader that needs the
//    stroke width and then draws with it holds `mutex` across both.
//  - max_stroke_width, pen_type and is_down are atomics: they are single
//    words read on every report, written rarely from another thread.
//  - looper and handler are replaced only by input_pen_init while the input
//    side is stopped; the input and looper threads read them while running.
// `mutex` and `cond` are constructed with the record (at load), so a setter
// called before the first start already finds them usable.
struct Draw {
  Region_1 update_region = {0, 0, 0, 0, 0};
  std::vector<cursor_t> points;
  // The draw thread's side of `points`, made with room by draw_init.
  std::vector<cursor_t> taken_points;
  std::mutex mutex;
  std::condition_variable cond;
  std::atomic<bool> is_down{false};
  int32_t input_offset_x = 0;
  int32_t input_offset_y = 0;
  int32_t input_rotation = 1;
  SkPath path;
  SkPaint stroke_paint;
  SkPaint stroke_paint_copy;
  SkPaint aux_paint;
  std::atomic<int32_t> max_stroke_width{0};  // -1: pressure leaves the width alone
  std::atomic<int32_t> pen_type{0};
  SkBitmap fb_bitmap;
  SkBitmap subset_bitmap;
  SkIRect sub_bitmap_rect = {0, 0, 0, 0};
  SkBitmap layer_bitmaps[4];
  // Fields of the EGL/GLES helpers, which no entry point calls.
  int32_t gl_surface_width = 0;
  int32_t gl_surface_height = 0;
  int32_t gl_draw_x = 0;
  uint32_t gl_word = 0;
  SkBitmap* gl_texture_bitmap = nullptr;
  void* gl_native_window = nullptr;
  uint32_t gl_words[3] = {0, 0, 0};
  android::sp<android::Looper> looper;
  android::sp<android::StubMessageHandler> handler;
};
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "int32 fields stay one word");

// ---------------------------------------------------------------------------
// main (main.cpp)

extern "C" {
QUILLPAD_EXPORT extern Draw* g_draw;  // set by draw_init

QUILLPAD_EXPORT int NDrawSkia2FBInit();
QUILLPAD_EXPORT void NDrawSkia2FBUnInit();
QUILLPAD_EXPORT void NDrawSwitch(JNIEnv* env, jobject obj, jint on);
QUILLPAD_EXPORT void NDrawSetStrokeWidth(JNIEnv* env, jobject obj, jint width);
QUILLPAD_EXPORT void NDrawSetPaintColor(JNIEnv* env, jobject obj, jint colour);
QUILLPAD_EXPORT void NDrawSetMaxStrokeWidthWhenUsingPressure(JNIEnv* env, jobject obj, jint width);
QUILLPAD_EXPORT void NDrawSetPenType(jint type);
QUILLPAD_EXPORT void NDrawSetUpdateMode(JNIEnv* env, jobject obj, jint mode);
QUILLPAD_EXPORT int NDrawSetDrawRegion(JNIEnv* env, jobject obj, jintArray packet);
QUILLPAD_EXPORT void NDrawSetInputOffset(JNIEnv* env, jobject obj, jint x, jint y);
QUILLPAD_EXPORT void NDrawSetInputOffsetRotation(JNIEnv* env, jobject obj, jint x, jint y, jint code);
QUILLPAD_EXPORT void NDrawSetInputRotation(JNIEnv* env, jobject obj, jint code);
QUILLPAD_EXPORT void NDrawScreenshot();
QUILLPAD_EXPORT void NDrawSetRotation();
QUILLPAD_EXPORT void NDrawSaveSignature();
QUILLPAD_EXPORT int main_initial();
QUILLPAD_EXPORT void got_signal(int sig);
// Installed for SIGUSR1, whose only purpose is to make blocking waits
// return; async-signal-safe (see main.cpp).
QUILLPAD_EXPORT void signal_handler(int sig);
}  // extern "C"

// The static engine record (for the units' tests; callers use g_draw).
Draw& engine_record();
// Installs signal_handler for SIGUSR1 (no SA_RESTART, so waits return EINTR).
void install_sigusr1_handler();
// Unblocks SIGUSR1 in the calling thread, so threads it creates inherit an
// unblocked SIGUSR1.
void unblock_sigusr1();
// Sets the calling thread's nice value to -20; false (errno set) on failure.
bool raise_thread_priority();

// ---------------------------------------------------------------------------
// draw (draw.cpp): framebuffer mapping and panel power

struct fb_mapping_t {
  int fd;         // 0 when none
  void* base;     // null when none
  uint32_t len;   // bytes mapped
};

extern "C" {
QUILLPAD_EXPORT extern fb_mapping_t fb;
QUILLPAD_EXPORT extern struct fb_var_screeninfo vinfo;
QUILLPAD_EXPORT extern struct fb_fix_screeninfo finfo;
QUILLPAD_EXPORT extern pthread_t draw_thread;
QUILLPAD_EXPORT extern char hardware_name[92];

QUILLPAD_EXPORT int fb_init();
QUILLPAD_EXPORT void fb_die();
QUILLPAD_EXPORT int set_resolution();
QUILLPAD_EXPORT void show_blank_screen();
QUILLPAD_EXPORT void setEpdPower(int state, int value);
QUILLPAD_EXPORT int getEpdPower();
QUILLPAD_EXPORT void DrawPixel(cursor_t* p, uint32_t colour);
QUILLPAD_EXPORT void DrawLine(cursor_t* from, cursor_t* to, uint32_t colour);

// draw (draw.cpp): the draw side
QUILLPAD_EXPORT int draw_init(Draw* draw);
QUILLPAD_EXPORT void draw_exit();
QUILLPAD_EXPORT void draw_suspend();
QUILLPAD_EXPORT void draw_resume();
QUILLPAD_EXPORT void draw_thread_reinit();
QUILLPAD_EXPORT bool draw_thread_exit();
QUILLPAD_EXPORT void skia2fb_framebuffer_bitmap_init(Draw* draw);
QUILLPAD_EXPORT void skia2fb_paint_init(Draw* draw);
QUILLPAD_EXPORT void update_mode_init(Draw* draw);
QUILLPAD_EXPORT void skia2fb_layer_init(Draw* draw, SkBitmap* bitmap);
// Called by process_input when the pen comes into proximity; logs only.
QUILLPAD_EXPORT void fb_bitmap_calibration(Draw* draw);
QUILLPAD_EXPORT void setSkiaFBDrawRegion(int* ltrb, Draw* draw);
}  // extern "C"

// xres and yres as read by set_resolution; the pen path scales, clips and
// rotates with them.
extern std::atomic<int32_t> g_screen_width;
extern std::atomic<int32_t> g_screen_height;

// ---------------------------------------------------------------------------
// input_pen (input_pen*.cpp), provided by the input side.

namespace android {
// Carries out the delayed messages on the looper thread.
class QUILLPAD_EXPORT StubMessageHandler : public MessageHandler {
 public:
  void handleMessage(const Message& message) override;
};
}  // namespace android

extern "C" {
QUILLPAD_EXPORT int input_pen_init(input_callback* callback, Draw* draw);
QUILLPAD_EXPORT void input_pen_exit();
QUILLPAD_EXPORT void input_pen_suspend();
QUILLPAD_EXPORT void input_pen_resume();
QUILLPAD_EXPORT void pen_thread_reinit();

// Regions, rotation and offsets.
QUILLPAD_EXPORT void setActiveRegions(int n, int* ltrb);
QUILLPAD_EXPORT void rotateActiveRegions();
QUILLPAD_EXPORT int InActiveRegion(cursor_t p);
QUILLPAD_EXPORT void setRotation(int window_rotation);
QUILLPAD_EXPORT void setCursorOffset(int x, int y);
QUILLPAD_EXPORT void rotateCursorOffset();

// Pen events.
QUILLPAD_EXPORT void process_input(struct input_event* event, touch_t* touch, Draw* draw, int slot);
}  // extern "C"
