#define LOG_TAG "plovo-gui"

#include "gui/Surface.h"

#include <log/log.h>

namespace android {

// A client may keep its surface on the stack or in a member and hand the
// handwriting library a plain pointer, while a composer layer hands one out by
// strong reference. With the object's lifetime tied to weak references,
// RefBase frees its counters when an object that was never strongly
// referenced is destroyed, and still deletes a referenced one when the last
// reference goes.
Surface::Surface() { extendObjectLifetime(OBJECT_LIFETIME_WEAK); }

Surface::~Surface() = default;

int Surface::einkRefresh(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t update_mode,
                         bool gray8_enabled, bool gray8_changed, int32_t gray8_fd) {
  ALOGI("surface: einkRefresh(%d, %d, %d, %d, 0x%x, %d, %d, %d)", left, top, right, bottom, update_mode,
        gray8_enabled ? 1 : 0, gray8_changed ? 1 : 0, gray8_fd);
  return 0;
}

}  // namespace android
