// The drawing engine's entry points: the JNI functions of qor.draw.nDrawHelper
// and their plain counterparts, the load hook, the start and stop order, and
// the SIGUSR1 handler that interrupts the threads' blocking waits.
#define LOG_TAG "QOR_DRAW-JNI_INTERFACE"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "quillpad.h"

namespace {

// Set by a successful NDrawSkia2FBInit, cleared by NDrawSkia2FBUnInit; only
// read and written under g_lifecycle_mutex.
bool g_init_done = false;
// Taken by got_signal only. Constructed at load, so it cannot fail to be
// initialised at start.
std::mutex g_main_mutex;
// Java may start, stop and pause the engine from any thread; the start and
// stop sequences must not interleave, or a thread could be created twice or
// joined never.
std::mutex g_lifecycle_mutex;
// The two region calls and the two offset calls are separate steps; a
// second Java thread must not slip between them.
std::mutex g_setter_mutex;

// SIGUSR1 deliveries not yet logged. A signal handler may only do
// async-signal-safe work: logging from it could deadlock on a logger lock
// held by the very thread it interrupted, so the handler counts and the line
// is written later by an ordinary thread.
std::atomic<unsigned> g_signals_received{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted from a signal handler");

void LogReceivedSignals() {
  for (unsigned n = g_signals_received.exchange(0); n > 0; --n) {
    QLOG_RAW(ANDROID_LOG_DEBUG, "[%s %d] Received signal!\n", "signal_handler", __LINE__);
  }
}

}  // namespace

// The one engine record. Its destructor (at unload) drops the looper and
// handler first, then the bitmaps, paints, path and points, in reverse order
// of declaration.
static Draw draw;

namespace {
// exit() (and the unloading of the library) runs the static destructors of
// every unit while the engine's threads may still be at work on what they
// destroy: conditions they wait on, the region lists, the draw record. The
// order across units is not ours to choose, so the engine is stopped before
// any of them goes: a handler registered at the first start, after every
// static object of the library was constructed, runs before all of their
// destructors.
void StopEngineAtExit() {
  std::lock_guard<std::mutex> lock(g_lifecycle_mutex);
  input_pen_exit();
  draw_exit();
  g_init_done = false;
}

void StopEngineBeforeStaticsGo() {
  static std::once_flag registered;
  std::call_once(registered, [] { atexit(StopEngineAtExit); });
}
}  // namespace

Draw& engine_record() { return draw; }

void install_sigusr1_handler() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = signal_handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the point of the signal is that the wait returns.
  sa.sa_flags = 0;
  sigaction(SIGUSR1, &sa, nullptr);
}

void unblock_sigusr1() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool raise_thread_priority() {
  // PRIO_PROCESS with a thread id changes that thread only; threads created
  // by it afterwards inherit the value.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -20) == 0;
}

extern "C" {

void signal_handler(int) {
  g_signals_received.fetch_add(1, std::memory_order_relaxed);
}

int NDrawSkia2FBInit() {
  StopEngineBeforeStaticsGo();
  std::lock_guard<std::mutex> lock(g_lifecycle_mutex);
  if (!raise_thread_priority()) {
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "ERROR for set process priority!!");
  }
  if (g_init_done) return 1;
  draw.max_stroke_width = -1;
  draw_init(&draw);
  input_pen_init(nullptr, &draw);
  // A draw or input side that failed to start still counts as started: the
  // failures were logged where they happened.
  g_init_done = true;
  return 0;
}

void NDrawSkia2FBUnInit() {
  std::lock_guard<std::mutex> lock(g_lifecycle_mutex);
  QLOGD("[%s %d] draw.allocator.uninit finished");
  input_pen_exit();
  QLOGD("[%s %d] input_pen_exit finished");
  draw_exit();
  QLOGD("[%s %d] draw_exit finished");
  g_init_done = false;
  LogReceivedSignals();
}

int main_initial() {
  StopEngineBeforeStaticsGo();
  std::lock_guard<std::mutex> lock(g_lifecycle_mutex);
  draw.max_stroke_width = -1;
  draw_init(&draw);
  return input_pen_init(nullptr, &draw);
}

void got_signal(int) {
  {
    std::lock_guard<std::mutex> lock(g_lifecycle_mutex);
    input_pen_exit();
    draw_exit();
  }
  QLOG_RAW(ANDROID_LOG_DEBUG, "[%s %d] [%s %d]\n", "main_thread_cancel", __LINE__,
           "main_thread_cancel", __LINE__);
  LogReceivedSignals();
  std::lock_guard<std::mutex> lock(g_main_mutex);
}

void NDrawSwitch(JNIEnv*, jobject, jint on) {
  std::lock_guard<std::mutex> lock(g_lifecycle_mutex);
  if (on != 0) {
    input_pen_resume();
    draw_resume();
  } else {
    input_pen_suspend();
    draw_suspend();
  }
}

void NDrawSetStrokeWidth(JNIEnv*, jobject, jint width) {
  std::lock_guard<std::mutex> lock(draw.mutex);
  draw.stroke_paint.setStrokeWidth(static_cast<float>(width));
}

void NDrawSetPaintColor(JNIEnv*, jobject, jint colour) {
  std::lock_guard<std::mutex> lock(draw.mutex);
  draw.stroke_paint.setColor(static_cast<SkColor>(static_cast<uint32_t>(colour)));
}

void NDrawSetMaxStrokeWidthWhenUsingPressure(JNIEnv*, jobject, jint width) {
  draw.max_stroke_width = width;
}

void NDrawSetPenType(jint type) { draw.pen_type = type; }

void NDrawSetUpdateMode(JNIEnv*, jobject, jint mode) {
  std::lock_guard<std::mutex> lock(draw.mutex);
  draw.update_region.update_mode = mode;
}

int NDrawSetDrawRegion(JNIEnv* env, jobject, jintArray packet) {
  if (packet == nullptr) {
    QLOGD("[%s %d] packet is null");
    return -1;
  }
  jsize n = env->GetArrayLength(packet);
  jint* elements = env->GetIntArrayElements(packet, nullptr);
  if (elements == nullptr) return -1;  // out of memory; the JVM has an exception pending
  std::lock_guard<std::mutex> lock(g_setter_mutex);
  // Whole quadruples only: trailing ints that do not fill one are ignored.
  setActiveRegions(n / 4, elements);
  env->ReleaseIntArrayElements(packet, elements, JNI_ABORT);
  rotateActiveRegions();
  return 0;
}

void NDrawSetInputOffset(JNIEnv*, jobject, jint x, jint y) {
  std::lock_guard<std::mutex> lock(g_setter_mutex);
  setCursorOffset(x, y);
  rotateCursorOffset();
}

void NDrawSetInputOffsetRotation(JNIEnv*, jobject, jint x, jint y, jint code) {
  // Negating INT_MIN is undefined; the pair wraps as two's complement would.
  auto neg = [](jint v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); };
  int32_t ox, oy;
  switch (code) {
    case 0: ox = x; oy = y; break;
    case 1: ox = y; oy = neg(x); break;
    case 8: ox = neg(x); oy = neg(y); break;
    case 9: ox = neg(y); oy = x; break;
    default: return;
  }
  std::lock_guard<std::mutex> lock(draw.mutex);
  draw.input_offset_x = ox;
  draw.input_offset_y = oy;
}

void NDrawSetInputRotation(JNIEnv*, jobject, jint code) {
  std::lock_guard<std::mutex> lock(draw.mutex);
  draw.input_rotation = code;
  if (code == 0 || code == 1 || code == 8 || code == 9) {
    draw.input_offset_x = 0;
    draw.input_offset_y = 0;
  }
}

void NDrawScreenshot() { QLOGD("[%s %d] Screenshot"); }

void NDrawSetRotation() {}

void NDrawSaveSignature() {}

// --- JNI -------------------------------------------------------------------

QUILLPAD_EXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  QLOGD("[%s %d] JNI_OnLoad ");
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "ERROR: GetEnv failed");
    return -1;
  }
  return JNI_VERSION_1_4;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSkia2FBInit(JNIEnv*, jobject) {
  NDrawSkia2FBInit();
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSkia2FBUnInit(JNIEnv*, jobject) {
  NDrawSkia2FBUnInit();
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSwitch(JNIEnv* env, jobject obj, jint on) {
  NDrawSwitch(env, obj, on);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetStrokeWidth(JNIEnv* env, jobject obj,
                                                                   jint width) {
  NDrawSetStrokeWidth(env, obj, width);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetPaintColor(JNIEnv* env, jobject obj,
                                                                  jint colour) {
  NDrawSetPaintColor(env, obj, colour);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetMaxStrokeWidthWhenUsingPressure(
    JNIEnv* env, jobject obj, jint width) {
  NDrawSetMaxStrokeWidthWhenUsingPressure(env, obj, width);
  return 0;
}

// The Java declaration is void: no result is defined for it.
QUILLPAD_EXPORT void Java_qor_draw_nDrawHelper_NDrawSetPenType(JNIEnv*, jobject, jint type) {
  NDrawSetPenType(type);
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetUpdateMode(JNIEnv* env, jobject obj,
                                                                  jint mode) {
  NDrawSetUpdateMode(env, obj, mode);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetDrawRegion(JNIEnv* env, jobject obj,
                                                                  jintArray packet) {
  NDrawSetDrawRegion(env, obj, packet);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetInputOffset(JNIEnv* env, jobject obj,
                                                                   jint x, jint y) {
  NDrawSetInputOffset(env, obj, x, y);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetInputOffsetRotation(JNIEnv* env,
                                                                           jobject obj, jint x,
                                                                           jint y, jint code) {
  NDrawSetInputOffsetRotation(env, obj, x, y, code);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetInputRotation(JNIEnv* env, jobject obj,
                                                                     jint code) {
  NDrawSetInputRotation(env, obj, code);
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawScreenshot(JNIEnv*, jobject) {
  NDrawScreenshot();
  return 0;
}

// The Java declaration is void: no result is defined for it.
QUILLPAD_EXPORT void Java_qor_draw_nDrawHelper_NDrawDropFrames(JNIEnv*, jobject) {
  QLOGD("[%s %d] [%s %d]\n", __func__, __LINE__);
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSetRotation(JNIEnv*, jobject) {
  NDrawSetRotation();
  return 0;
}

QUILLPAD_EXPORT jint Java_qor_draw_nDrawHelper_NDrawSaveSignature(JNIEnv*, jobject) {
  NDrawSaveSignature();
  return 0;
}

}  // extern "C"
