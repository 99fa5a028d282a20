/*
 * Routes every pause and every clock reading through optional hooks, so a test can count time
 * instead of sleeping it. Each pause handed to the sleep hook is added to g_hooked_us, and that
 * sum is added to the monotonic clock reading, so the clock still moves by the time the device was
 * given. A clock hook, when set, replaces that reading entirely.
 */
#include "pause.h"

#include <errno.h>
#include <time.h>

namespace {
DigiprogSleepHook g_hook = nullptr;
void* g_context = nullptr;
// Never reset, so the clock cannot step back even after the sleep hook is removed.
unsigned long long g_hooked_us = 0;
DigiprogClockHook g_clock = nullptr;
void* g_clock_context = nullptr;
}  // namespace

void digiprog_set_sleep_hook(DigiprogSleepHook hook, void* context) {
  g_hook = hook;
  g_context = context;
}

void digiprog_sleep_us(unsigned long microseconds) {
  if (g_hook != nullptr) {
    g_hooked_us += microseconds;
    g_hook(microseconds, g_context);
    return;
  }
  timespec left;
  left.tv_sec = static_cast<time_t>(microseconds / 1000000);
  // Splits the microseconds for timespec: 1500000 becomes 1 s and 500000000 ns.
  left.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  // A signal must not shorten the time the device was promised.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void digiprog_set_clock_hook(DigiprogClockHook hook, void* context) {
  g_clock = hook;
  g_clock_context = context;
}

unsigned long long digiprog_now_us() {
  if (g_clock != nullptr) return g_clock(g_clock_context);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<unsigned long long>(now.tv_sec) * 1000000ull +
         static_cast<unsigned long long>(now.tv_nsec) / 1000ull + g_hooked_us;
}
