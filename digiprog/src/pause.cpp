#include "pause.h"

#include <errno.h>
#include <time.h>

namespace {
DigiprogSleepHook g_hook = nullptr;
void* g_context = nullptr;
}  // namespace

void digiprog_set_sleep_hook(DigiprogSleepHook hook, void* context) {
  g_hook = hook;
  g_context = context;
}

void digiprog_sleep_us(unsigned long microseconds) {
  if (g_hook != nullptr) {
    g_hook(microseconds, g_context);
    return;
  }
  timespec left;
  left.tv_sec = static_cast<time_t>(microseconds / 1000000);
  left.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  // A signal must not shorten the time the device was promised.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
