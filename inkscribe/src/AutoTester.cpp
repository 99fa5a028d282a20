// The self-test: random pen-down and pen-up points fed into the handler's
// draw queue as if the digitizer had sent them.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal.h"

namespace {

android::HandWriteHandler* g_tester_handler = nullptr;
android::Rect g_tester_area = android::Rect::INVALID_RECT;
std::mutex g_tester_mutex;
std::condition_variable g_tester_cond;  // wakes the test thread's pauses at cancel
bool g_cancel = false;                  // guarded by g_tester_mutex
std::atomic<bool> g_tester_running{false};
// The tester whose test runs; only it stops the test. Guarded by
// g_tester_mutex.
const android::AutoTester* g_tester_owner = nullptr;

// Full pressure, the most a digitizer reports: the pressure pen types draw
// their maximum width, as a firm stroke would.
constexpr float kInjectedPressure = 1.0f;

// Sleeps for ms unless the test is cancelled first; true when cancelled.
bool PauseCancelled(int ms) {
  std::unique_lock<std::mutex> lock(g_tester_mutex);
  return g_tester_cond.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_cancel; });
}

bool Cancelled() {
  std::lock_guard<std::mutex> lock(g_tester_mutex);
  return g_cancel;
}

}  // namespace

namespace android {

AutoTester::AutoTester(void* handler, Rect* area)
    : handler_(handler), area_(area != nullptr ? *area : Rect::INVALID_RECT) {}

AutoTester::~AutoTester() { stopTest(); }

void AutoTester::startTest(int items) {
  INK_LOGV("[AutoTester] start test,itemNum=%d\n", items);
  if (g_tester_running) return;
  if (area_.width() <= 0 || area_.height() <= 0) {
    // No place to put a random point in.
    INK_LOGE("[AutoTester] empty area (%d, %d, %d, %d), test not started\n", area_.left, area_.top, area_.right,
             area_.bottom);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_tester_mutex);
    g_cancel = false;
    g_tester_handler = static_cast<HandWriteHandler*>(handler_);
    g_tester_area = area_;
    g_tester_owner = this;
  }
  const int rc = pthread_create(&thread, nullptr, tester_loop, this);
  if (rc != 0) {
    INK_LOGE("[AutoTester] pthread_create failed!\n");
    return;
  }
  g_tester_running = true;
  INK_LOGV("[AutoTester] start test success!\n");
}

void AutoTester::stopTest() {
  if (!g_tester_running) return;
  {
    std::lock_guard<std::mutex> lock(g_tester_mutex);
    if (g_cancel || g_tester_owner != this) return;
    g_cancel = true;
  }
  g_tester_cond.notify_all();
  pthread_join(thread, nullptr);
  g_tester_running = false;
  {
    std::lock_guard<std::mutex> lock(g_tester_mutex);
    g_tester_owner = nullptr;
  }
  INK_LOGV("[AutoTester] stop test done!\n");
}

void AutoTester::thread_cancel() {
  {
    std::lock_guard<std::mutex> lock(g_tester_mutex);
    g_cancel = true;
  }
  g_tester_cond.notify_all();
}

void AutoTester::thread_exit() {
  if (!Cancelled()) return;
  pthread_exit(nullptr);
}

void* AutoTester::tester_loop(void* self) {
  INK_LOGV("[AutoTester] thread run...\n");
  srand(static_cast<unsigned>(time(nullptr)));
  // The loop returns when cancelled instead of ending the thread from inside
  // (thread_exit), so everything on its stack is released normally.
  for (int i = 0; !Cancelled(); ++i) {
    if (PauseCancelled(100)) break;
    if (i >= 2000) {
      if (g_tester_handler != nullptr) g_tester_handler->clear_panel();
      if (PauseCancelled(1000)) break;
      i = -1;
      continue;
    }
    static_cast<AutoTester*>(self)->sendRandomPoint();
  }
  return nullptr;
}

void AutoTester::sendRandomPoint() {
  // This tester's own handler and area: the test thread runs on the
  // tester that started it.
  HandWriteHandler* handler = static_cast<HandWriteHandler*>(handler_);
  const Rect a = area_;
  const int w = a.right - a.left;
  const int h = a.bottom - a.top;
  if (w <= 0 || h <= 0 || handler == nullptr) return;
  const int x = a.left + rand() % w;
  const int y = a.top + rand() % h;
  handler->input_event_listener(input_point_t{ACTION_DOWN, x, y, kInjectedPressure, TOOL_PEN});
  const int d = w / 40;
  handler->input_event_listener(
      input_point_t{ACTION_UP, std::min(x + d, a.right), std::min(y + d, a.bottom), kInjectedPressure, TOOL_PEN});
}

}  // namespace android
