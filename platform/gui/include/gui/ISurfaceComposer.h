// The composer's service interface as the system uses it: the vendor e-ink
// operations, in the order in which they stand in the composer's interface.
// Only isDoneUpdateDirtyArea has a result that a caller reads; the others
// report a status that every caller ignores.
#pragma once

#include <stdint.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class ISurfaceComposer : public virtual RefBase {
 public:
  // The composer's own e-ink mode numbering (not the framebuffer's).
  virtual status_t forceApplyEinkUpdateMode(int32_t mode) = 0;
  // Whether the update of the current dirty area has finished.
  virtual int32_t isDoneUpdateDirtyArea() = 0;
  virtual status_t setIAF_WhiteScreen(int32_t value) = 0;
  // false holds the composer's own screen updates, true releases them.
  virtual status_t controlSurfaceFlinger(bool enable) = 0;
  virtual status_t dropframes(int64_t value) = 0;
  virtual status_t dropframesBypass(bool bypass) = 0;
  virtual status_t setLockNativeUpdate(bool lock) = 0;

 protected:
  ~ISurfaceComposer() override = default;
};

}  // namespace android
