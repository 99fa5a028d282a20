// The composer-service accessor. On the device it yields the proxy of the
// running composer; on a host it yields what the virtual board installed, or
// a stand-in that logs each operation and answers zero.
#pragma once

#include <stdint.h>  // utils/StrongPointer.h uses uintptr_t without including it

#include <utils/StrongPointer.h>

#include "gui/ISurfaceComposer.h"

namespace android {

class ComposerService {
 public:
  // May be null (no composer registered); callers check before use.
  static sp<ISurfaceComposer> getComposerService();

 private:
  ComposerService() = delete;
};

}  // namespace android

namespace plovo {
namespace gui {

// Host only: what getComposerService() answers from now on. A null service
// brings the logging stand-in back.
void InstallComposerService(const android::sp<android::ISurfaceComposer>& service);
// Host only: while true, getComposerService() answers null, as a process that
// looks the composer up before it is registered (or after it died) sees.
void SetComposerServiceMissing(bool missing);

}  // namespace gui
}  // namespace plovo
