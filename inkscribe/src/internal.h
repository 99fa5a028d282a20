// What the units of libinkscribe share and do not export: the log tag and
// macros, the point queue operations, the thread functions of the input
// reader, draw thread and report thread, the self-test class and the
// module-wide panel size.
#pragma once

#include <functional>

#include <android/log.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include <list>
#include <new>

#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/inkscribe.h"
#include "inkscribe/records.h"
#include "ui/Rect.h"

namespace inkscribe {

constexpr const char kTag[] = "HandWriteHandler-NATIVE";

// The pen path logs a lot at verbose priority; the check first keeps a
// filtered-out line from being formatted at all.
#define INK_LOG(prio, ...)                                                   \
  do {                                                                       \
    if (__android_log_is_loggable((prio), ::inkscribe::kTag, ANDROID_LOG_INFO)) \
      __android_log_print((prio), ::inkscribe::kTag, __VA_ARGS__);           \
  } while (0)
#define INK_LOGV(...) INK_LOG(ANDROID_LOG_VERBOSE, __VA_ARGS__)
#define INK_LOGE(...) INK_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)

// --- Point queue (callers hold the queue's mutex) ---------------------------

inline void queue_init(point_queue* head) { head->next = head->prev = head; }
inline bool queue_empty(const point_queue* head) { return head->next == head; }

// Appends a node at the tail.
inline void queue_append(point_queue* head, point_node* node) {
  point_link* link = &node->link;
  link->prev = head->prev;
  link->next = head;
  head->prev->next = link;
  head->prev = link;
}

// Moves the whole chain of src to dst (which must be empty) and leaves src
// empty: the consumer holds the lock only for this splice.
inline void queue_detach_all(point_queue* src, point_queue* dst) {
  if (queue_empty(src)) {
    queue_init(dst);
    return;
  }
  dst->next = src->next;
  dst->prev = src->prev;
  dst->next->prev = dst;
  dst->prev->next = dst;
  queue_init(src);
}

// Takes the first node off the chain (null when empty); the caller frees it.
inline point_node* queue_pop_front(point_queue* head) {
  if (queue_empty(head)) return nullptr;
  point_link* link = head->next;
  head->next = link->next;
  link->next->prev = head;
  return reinterpret_cast<point_node*>(link);
}

// A node holding p; null when memory is short (the point is then lost, and
// the caller logs it). Nodes come from a pool the process keeps: a point
// is taken on one thread and let go on another, and a node from the heap
// for every point left each worker thread's allocator arena holding a
// different mix after every stop and start, so the resident memory of a
// long day of writing kept wandering. The pool only grows when more points
// are in flight than ever before; it takes from the heap with the
// non-throwing new, so tests can make that fail.
point_node* queue_new_node(const input_point_t& p);
void queue_free_node(point_node* node);
// Gives the pool's spare nodes back to the heap (the next points take new
// ones).
void queue_release_spare_nodes();
// Fills the pool up to n spare nodes (as far as it keeps that many), from
// the calling thread: a session's points then come from nodes made before
// its threads run, not from the pen threads' allocator arenas.
void queue_reserve_nodes(size_t n);

// Frees every node of the chain and leaves it empty.
inline void queue_free_all(point_queue* head) {
  while (point_node* n = queue_pop_front(head)) queue_free_node(n);
}

// Puts the whole chain back in front of what head holds and leaves the chain
// empty: a consumer returns the points it did not take this cycle.
inline void queue_prepend_all(point_queue* head, point_queue* chain) {
  if (queue_empty(chain)) return;
  point_link* first = chain->next;
  point_link* last = chain->prev;
  last->next = head->next;
  head->next->prev = last;
  head->next = first;
  first->prev = head;
  queue_init(chain);
}

// Control records of the worker threads: a queue mutex (default attributes)
// and condition (monotonic clock). Null when memory is short.
thread_ctl* thread_ctl_create();
void thread_ctl_destroy(thread_ctl* ctl);
// Asks the thread to stop and joins it when it runs. The request is set
// under the queue mutex: the thread checks it under that mutex before it
// waits, so the signal cannot fall between its check and its wait.
void thread_ctl_stop(thread_ctl* ctl, bool* running);
// Frees the points still queued (nobody will take them any more), under
// the queue mutex.
void thread_ctl_drop_queue(thread_ctl* ctl, point_queue* queue);

// --- Shared helpers ----------------------------------------------------------

// (persist.sys.orientation + ro.sf.rotation) % 360, each read with atoi
// (empty gives 0); the remainder keeps the dividend's sign.
int ReadRotation();

// Tests only: the renderer as the library was loaded (paints constructed,
// no layers, no shader). The renderer is module-wide and a shader, once set,
// is never removed otherwise.
void ResetRendererForTesting();
// Tests only: runs read while the renderer draws nothing, so a test that
// reads a layer the draw thread writes sees whole segments.
void ReadLayersForTesting(const std::function<void()>& read);

}  // namespace inkscribe

// --- Input reader (InputReader.cpp) ------------------------------------------
int input_reader_init(void* handler);
void input_reader_exit();
void processEvent();
void disptchEvent(input_point_t point);
void* input_reader_loop(void* unused);
// Module-wide: the largest pressure maximum the opened devices reported.
extern int32_t max_pressure;
namespace inkscribe {
// The reader's handling of one event, outside the reader thread and any
// device (the fuzz target): points go to the bound handler.
void ReaderBindHandler(void* handler);
void ReaderHandleEvent(uint16_t type, uint16_t code, int32_t value);
// Pen state back to its load values (tests and the fuzz target).
void ReaderResetPenState();
}  // namespace inkscribe

// --- Draw thread (DrawThread.cpp) -------------------------------------------
thread_ctl* init_draw_thread(void* handler, android::Rect* layout);
void start_draw_thread();
void stop_draw_thread();
void deinit_draw_thread();
void* draw_thread_loop(void* unused);
namespace inkscribe {
// One cycle's drawing after the path was built: renders the batch in its
// mode and hands the frame to the display output.
void DrawBatch(android::HandWriteHandler* handler, SkPath* path, std::list<int>* widths, const android::Rect& dirty,
               int width, draw_mode mode, int32_t* frame_counter);
// Stroke state back to its load values (tests and the fuzz target).
void ResetStrokeState();
// Ends the stroke in progress as a pen lifted outside the area would: the
// composer is released when the pen path holds it, nothing more is drawn
// until a new pen-down, and the next point inside starts a new path. Only
// while the draw thread does not run (stop).
void EndStroke(android::HandWriteHandler* handler);
// Wakes the report thread for the points the current draw cycle reported,
// once; nothing when there are none. Draw thread only.
void WakeReportThread(android::HandWriteHandler* handler);
}  // namespace inkscribe

// --- Display output (DisplayOutput.cpp) -------------------------------------
// Module-wide panel size, filled by init_screen_parameter. Qualify as
// ::screen_width inside the handler, whose members have the same names.
extern int32_t screen_width;
extern int32_t screen_height;
namespace inkscribe {
// Whether the pen path's last composer request held the composer.
bool ComposerHeld();
}  // namespace inkscribe

// --- Renderer (SkRenderer.cpp) ------------------------------------------------
namespace inkscribe {
// What SkDrawPath and SkDrawRubberPath draw, for the draw thread, which
// resets its path right after: the copy the exported calls take by value
// would be an allocation in every batch.
void DrawPenPath(const SkPath& path);
void DrawRubberPath(const SkPath& path);
}  // namespace inkscribe

// --- Report thread (ReportThread.cpp) ---------------------------------------
thread_ctl* init_input_report_thread(void* handler);
void start_input_report_thread();
void stop_input_report_thread();
void deinit_input_report_thread();
void* input_report_thread_loop(void* unused);

// --- Self-test (AutoTester.cpp) ---------------------------------------------
namespace android {

class AutoTester {
 public:
  // Remembers the handler and copies the area (panel coordinates).
  AutoTester(void* handler, Rect* area);
  ~AutoTester();
  AutoTester(const AutoTester&) = delete;
  AutoTester& operator=(const AutoTester&) = delete;

  void startTest(int items);
  void stopTest();
  void thread_cancel();
  void thread_exit();
  static void* tester_loop(void* unused);
  void sendRandomPoint();

  pthread_t thread{};

 private:
  // The handler and area this tester serves. The running test's copy is
  // module-wide and taken from the tester that started it, so another
  // handler's tester neither redirects nor cancels it.
  void* handler_ = nullptr;
  Rect area_ = Rect::INVALID_RECT;
};

}  // namespace android
