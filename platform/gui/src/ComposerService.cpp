#define LOG_TAG "plovo-gui"

#include "gui/ComposerService.h"

#include <log/log.h>

#include <mutex>

namespace {

// Stand-in for a host process without a board: every operation is visible in
// the log and changes nothing.
class LoggingComposer : public android::ISurfaceComposer {
 public:
  android::status_t forceApplyEinkUpdateMode(int32_t mode) override {
    ALOGI("no composer: forceApplyEinkUpdateMode(%d)", mode);
    return 0;
  }
  int32_t isDoneUpdateDirtyArea() override {
    ALOGI("no composer: isDoneUpdateDirtyArea()");
    return 0;
  }
  android::status_t setIAF_WhiteScreen(int32_t value) override {
    ALOGI("no composer: setIAF_WhiteScreen(%d)", value);
    return 0;
  }
  android::status_t controlSurfaceFlinger(bool enable) override {
    ALOGI("no composer: controlSurfaceFlinger(%d)", enable ? 1 : 0);
    return 0;
  }
  android::status_t dropframes(int64_t value) override {
    ALOGI("no composer: dropframes(%lld)", static_cast<long long>(value));
    return 0;
  }
  android::status_t dropframesBypass(bool bypass) override {
    ALOGI("no composer: dropframesBypass(%d)", bypass ? 1 : 0);
    return 0;
  }
  android::status_t setLockNativeUpdate(bool lock) override {
    ALOGI("no composer: setLockNativeUpdate(%d)", lock ? 1 : 0);
    return 0;
  }
};

// The bridges ask from Java threads and from the pen libraries' threads while
// a test may install or remove a board; the mutex makes each answer a whole
// strong reference taken before the slot can change.
std::mutex g_mu;
android::sp<android::ISurfaceComposer> g_installed;
android::sp<android::ISurfaceComposer> g_fallback;
bool g_missing = false;

}  // namespace

namespace android {

sp<ISurfaceComposer> ComposerService::getComposerService() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_missing) return nullptr;
  if (g_installed != nullptr) return g_installed;
  if (g_fallback == nullptr) g_fallback = new LoggingComposer();
  return g_fallback;
}

}  // namespace android

namespace plovo {
namespace gui {

void InstallComposerService(const android::sp<android::ISurfaceComposer>& service) {
  android::sp<android::ISurfaceComposer> old;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    old = g_installed;
    g_installed = service;
  }
  // The previous service may be destroyed here, outside the lock, so its
  // destructor can never wait on a caller that holds the lock.
}

void SetComposerServiceMissing(bool missing) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_missing = missing;
}

}  // namespace gui
}  // namespace plovo
