// android::Surface as our libraries see it: a client's surface, of which the
// handwriting library uses one vendor operation, the e-ink refresh of an area
// with the state of the gray8 layer, and which a composer layer hands out by
// strong reference (SurfaceControl::getSurface). The platform's class has
// much more; a client hands the handwriting library a pointer and keeps
// ownership.
#pragma once

#include <stdint.h>

#include <utils/RefBase.h>

namespace android {

class Surface : public virtual RefBase {
 public:
  Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() override;

  // Refreshes the panel area {left, top, right, bottom} with the display
  // engine's update mode word; gray8_enabled and gray8_changed describe the
  // gray8 layer, gray8_fd is its dma-buf descriptor. The default stand-in
  // logs the request and answers 0.
  virtual int einkRefresh(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t update_mode,
                          bool gray8_enabled, bool gray8_changed, int32_t gray8_fd);
};

}  // namespace android
