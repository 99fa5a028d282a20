// libcomposerhook: the hooks the e-ink composer calls by their exported
// names while it composes frames. Update modes are the composer's own
// numbering, the one forceApplyEinkUpdateMode carries.
//
// No hook reports a failure: an unset property reads as its default, null
// flag pointers count as unset flags, and an empty rectangle list leaves
// *dirtySeen alone.
#pragma once

#include <stdint.h>

#include <utils/Vector.h>

#if __has_include(<ui/Rect.h>)
#include <ui/Rect.h>
#else
namespace android {
// The four edges, as the composer lays out its rectangles.
struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
}  // namespace android
#endif

#define COMPOSERHOOK_EXPORT __attribute__((visibility("default")))

namespace android {

// false when the device last slept for the reason after which the first
// screen update is skipped: "sys.2step.sleep_reason" read as a decimal
// number (leading blanks skipped, up to the first non-digit, so "2x" and
// "02" are 2 and "0x2" is 0) is 2; logs "-----ignore First Update after
// wakeup------" at debug priority then. Unset reads as 3.
COMPOSERHOOK_EXPORT bool isNeedUpdateAfterWake();

// Has no effect. A caller that reads a result gets its argument back.
COMPOSERHOOK_EXPORT int32_t ShowBlankScreen(int32_t value);

// The update mode the composer applies to this frame. A pending one-shot
// request (*forceOnce) is consumed and wins; mode 0 becomes 2; otherwise the
// mode stands, and a first dirty rectangle that is not all zero sets
// *dirtySeen (never cleared here). Both flags belong to the caller.
COMPOSERHOOK_EXPORT int32_t finalEpdUpdateMode(int32_t mode, Vector<Rect> dirty, bool* forceOnce,
                                               bool* dirtySeen);

}  // namespace android
