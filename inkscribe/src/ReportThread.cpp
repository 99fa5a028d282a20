// The report thread: hands the points the draw thread accepted to the
// client's callback, off the real-time draw thread, so a slow client cannot
// hold the ink back.
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <cutils/trace.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "internal.h"

namespace {
thread_ctl* g_report_ctl = nullptr;
bool g_report_thread_running = false;
android::HandWriteHandler* g_report_handler = nullptr;
}  // namespace

namespace inkscribe {

namespace {
// Spare nodes beyond this many go back to the heap: a flood that once had
// many points in flight does not keep all of them for good. Under
// AddressSanitizer none is kept, so a node used after its release is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMaxSpareNodes = 0;
#else
constexpr size_t kMaxSpareNodes = 4096;
#endif
std::mutex g_spare_mu;
point_link* g_spare = nullptr;  // singly linked through next
size_t g_spare_count = 0;
}  // namespace

point_node* queue_new_node(const input_point_t& p) {
  point_node* node = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_spare_mu);
    if (g_spare != nullptr) {
      node = reinterpret_cast<point_node*>(g_spare);
      g_spare = g_spare->next;
      --g_spare_count;
    }
  }
  if (node == nullptr) node = new (std::nothrow) point_node;
  if (node != nullptr) node->point = p;
  return node;
}

void queue_free_node(point_node* node) {
  if (node == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_spare_mu);
    if (g_spare_count < kMaxSpareNodes) {
      node->link.next = g_spare;
      g_spare = &node->link;
      ++g_spare_count;
      return;
    }
  }
  delete node;
}

void queue_reserve_nodes(size_t n) {
  n = std::min(n, kMaxSpareNodes);
  std::lock_guard<std::mutex> lock(g_spare_mu);
  while (g_spare_count < n) {
    point_node* node = new (std::nothrow) point_node;
    if (node == nullptr) return;
    node->link.next = g_spare;
    g_spare = &node->link;
    ++g_spare_count;
  }
}

void queue_release_spare_nodes() {
  point_link* chain;
  {
    std::lock_guard<std::mutex> lock(g_spare_mu);
    chain = g_spare;
    g_spare = nullptr;
    g_spare_count = 0;
  }
  while (chain != nullptr) {
    point_link* next = chain->next;
    delete reinterpret_cast<point_node*>(chain);
    chain = next;
  }
}

thread_ctl* thread_ctl_create() {
  thread_ctl* ctl = new (std::nothrow) thread_ctl;
  if (ctl == nullptr) return nullptr;
  ctl->stop = 0;
  ctl->thread = pthread_t();
  ctl->mutex = new (std::nothrow) pthread_mutex_t;
  ctl->cond = new (std::nothrow) pthread_cond_t;
  pthread_condattr_t attr;
  if (ctl->mutex == nullptr || ctl->cond == nullptr || pthread_mutex_init(ctl->mutex, nullptr) != 0) {
    delete ctl->mutex;
    delete ctl->cond;
    delete ctl;
    return nullptr;
  }
  // Waits are measured on the monotonic clock: a wall-clock step cannot
  // stretch them.
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const int rc = pthread_cond_init(ctl->cond, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) {
    pthread_mutex_destroy(ctl->mutex);
    delete ctl->mutex;
    delete ctl->cond;
    delete ctl;
    return nullptr;
  }
  return ctl;
}

void thread_ctl_destroy(thread_ctl* ctl) {
  if (ctl == nullptr) return;
  if (ctl->mutex != nullptr) {
    pthread_mutex_destroy(ctl->mutex);
    delete ctl->mutex;
  }
  if (ctl->cond != nullptr) {
    pthread_cond_destroy(ctl->cond);
    delete ctl->cond;
  }
  delete ctl;
}

void thread_ctl_stop(thread_ctl* ctl, bool* running) {
  pthread_mutex_lock(ctl->mutex);
  ctl->stop = 1;
  pthread_cond_signal(ctl->cond);
  pthread_mutex_unlock(ctl->mutex);
  if (*running) pthread_join(ctl->thread, nullptr);
  *running = false;
}

void thread_ctl_drop_queue(thread_ctl* ctl, point_queue* queue) {
  pthread_mutex_lock(ctl->mutex);
  queue_free_all(queue);
  pthread_mutex_unlock(ctl->mutex);
}

}  // namespace inkscribe

thread_ctl* init_input_report_thread(void* handler) {
  g_report_handler = static_cast<android::HandWriteHandler*>(handler);
  thread_ctl* ctl = inkscribe::thread_ctl_create();
  if (ctl == nullptr) {
    INK_LOGE("[InputReportThread] malloc an err....\n");
    return nullptr;
  }
  g_report_ctl = ctl;
  INK_LOGV("[InputReportThread] thread init done\n");
  return ctl;
}

void start_input_report_thread() {
  if (g_report_ctl == nullptr) {
    INK_LOGE("[InputReportThread] Thread is not initialized yet\n");
    return;
  }
  g_report_ctl->stop = 0;
  const int rc = pthread_create(&g_report_ctl->thread, nullptr, input_report_thread_loop, nullptr);
  // A thread that does not exist must not be joined.
  g_report_thread_running = rc == 0;
  if (rc != 0) {
    INK_LOGE("[InputReportThread] pthread_create failed: %s\n", strerror(rc));
    return;
  }
  INK_LOGV("[InputReportThread] thread start success!\n");
}

void stop_input_report_thread() {
  if (g_report_ctl == nullptr) {
    INK_LOGE("[InputReportThread] Thread is not initialized yet\n");
    return;
  }
  inkscribe::thread_ctl_stop(g_report_ctl, &g_report_thread_running);
  INK_LOGV("[InputReportThread] thread stopped\n");
}

void deinit_input_report_thread() {
  if (g_report_ctl == nullptr) {
    INK_LOGE("[InputReportThread] Thread is not initialized yet\n");
    return;
  }
  // Points the client was not told about any more go with the queue.
  if (g_report_handler != nullptr) inkscribe::thread_ctl_drop_queue(g_report_ctl, &g_report_handler->report_queue);
  inkscribe::thread_ctl_destroy(g_report_ctl);
  g_report_ctl = nullptr;
  INK_LOGV("[InputReportThread] thread deinit done\n");
}

void* input_report_thread_loop(void*) {
  INK_LOGV("[InputReportThread] start loop\n");
  while (g_report_ctl->stop.load() == 0) g_report_handler->report_input_event_cb();
  INK_LOGV("[InputReportThread] out loop\n");
  return nullptr;
}

namespace android {

void HandWriteHandler::report_input_event_cb() {
  point_queue chain;
  inkscribe::queue_init(&chain);
  pthread_mutex_lock(report_mutex);
  // Checked under the mutex that the stop request is set under.
  if (inkscribe::queue_empty(&report_queue) && !(report_ctl != nullptr && report_ctl->stop.load() != 0)) {
    pthread_cond_wait(report_cond, report_mutex);
  }
  if (inkscribe::queue_empty(&report_queue)) {
    pthread_mutex_unlock(report_mutex);
    return;
  }
  inkscribe::queue_detach_all(&report_queue, &chain);
  pthread_mutex_unlock(report_mutex);

  while (point_node* node = inkscribe::queue_pop_front(&chain)) {
    // A client that is stopping is not told about the rest: a slow callback
    // must not hold its own stop up for a whole backlog.
    if (callback != nullptr && report_ctl != nullptr && report_ctl->stop.load() == 0) {
      ATRACE_BEGIN("input call back");
      // The point lives in the node: valid for the call only.
      callback(CALLBACK_INPUT_POINT, cookie, &node->point);
      ATRACE_END();
    }
    inkscribe::queue_free_node(node);
  }
}

void HandWriteHandler::startAutoTest(int items) {
  if (tester != nullptr) tester->startTest(items);
}

void HandWriteHandler::stopAutoTest() {
  if (tester != nullptr) tester->stopTest();
}

}  // namespace android
