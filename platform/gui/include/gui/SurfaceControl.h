// A composer layer as its creator holds it: geometry and stacking changes are
// made inside a global transaction of SurfaceComposerClient.
#pragma once

#include <stdint.h>

#include <string>

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "gui/Surface.h"

namespace android {

class SurfaceControl : public RefBase {
 public:
  SurfaceControl(const std::string& name, sp<Surface> surface) : name_(name), surface_(surface) {}
  SurfaceControl(const SurfaceControl&) = delete;
  SurfaceControl& operator=(const SurfaceControl&) = delete;

  status_t setLayer(int32_t layer);
  status_t setSize(uint32_t w, uint32_t h);
  sp<Surface> getSurface() const { return surface_; }

 private:
  ~SurfaceControl() override = default;
  std::string name_;
  sp<Surface> surface_;
};

}  // namespace android
