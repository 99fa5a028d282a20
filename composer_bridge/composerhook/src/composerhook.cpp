#include "composerhook/composerhook.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <stdlib.h>

namespace {

constexpr const char kTag[] = "SurfaceFlingerEx-NATIVE";
// The sleep reason after which the first update is not made.
constexpr long kSleepReasonSkipFirstUpdate = 2;
// Composer mode numbers: the one-shot forced mode, and what mode 0 becomes.
constexpr int32_t kForcedOnceMode = 34;
constexpr int32_t kModeForZero = 2;

}  // namespace

namespace android {

bool isNeedUpdateAfterWake() {
  char value[PROPERTY_VALUE_MAX];
  property_get("sys.2step.sleep_reason", value, "3");
  // Decimal, leading blanks skipped, up to the first non-digit ("2x" is 2);
  // strtol rather than atoi so an out-of-range text is not undefined.
  const long reason = strtol(value, nullptr, 10);
  if (reason == kSleepReasonSkipFirstUpdate) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "-----ignore First Update after wakeup------");
    return false;
  }
  return true;
}

int32_t ShowBlankScreen(int32_t value) { return value; }

int32_t finalEpdUpdateMode(int32_t mode, Vector<Rect> dirty, bool* forceOnce, bool* dirtySeen) {
  if (forceOnce != nullptr && *forceOnce) {
    *forceOnce = false;
    return kForcedOnceMode;
  }
  if (mode == 0) return kModeForZero;
  // Only the first rectangle tells; an empty list leaves the flag alone.
  if (!dirty.isEmpty() && dirtySeen != nullptr) {
    const Rect& r = dirty[0];
    if (r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0) *dirtySeen = true;
  }
  return mode;
}

}  // namespace android
