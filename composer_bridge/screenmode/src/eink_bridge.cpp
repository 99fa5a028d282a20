// Composer e-ink bridge and the JNI methods of qor.epd.WindowManagerServiceEx.
#include <android/log.h>
#include <jni.h>

#include <atomic>

#include "gui/ComposerService.h"
#include "screenmode/screenmode.h"

namespace {

constexpr const char kTag[] = "WMSEx-JNI";

// A process that asks before the composer has registered (or after it died)
// gets a null reference. Say so once per outage: the pen libraries call some
// of these operations for every pen event.
std::atomic<bool> g_missing_reported{false};

android::sp<android::ISurfaceComposer> Composer(const char* op) {
  android::sp<android::ISurfaceComposer> composer = android::ComposerService::getComposerService();
  if (composer == nullptr) {
    if (!g_missing_reported.exchange(true)) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "composer service unavailable, %s not delivered", op);
    }
  } else if (g_missing_reported.load(std::memory_order_relaxed)) {
    g_missing_reported.store(false);
  }
  return composer;
}

}  // namespace

namespace android {

// The reference lives on the stack of each function and is released when it
// returns; the operation's status is of no use to any caller.

void forceApplyEinkUpdateMode(int32_t mode) {
  sp<ISurfaceComposer> composer = Composer("forceApplyEinkUpdateMode");
  if (composer != nullptr) composer->forceApplyEinkUpdateMode(mode);
}

int32_t isDoneUpdateDirtyArea() {
  sp<ISurfaceComposer> composer = Composer("isDoneUpdateDirtyArea");
  return composer != nullptr ? composer->isDoneUpdateDirtyArea() : 0;
}

void setIAF_WhiteScreen(int32_t value) {
  sp<ISurfaceComposer> composer = Composer("setIAF_WhiteScreen");
  if (composer != nullptr) composer->setIAF_WhiteScreen(value);
}

void controlSurfaceFlinger(bool enable) {
  sp<ISurfaceComposer> composer = Composer("controlSurfaceFlinger");
  if (composer != nullptr) composer->controlSurfaceFlinger(enable);
}

void dropframes(int64_t value) {
  sp<ISurfaceComposer> composer = Composer("dropframes");
  if (composer != nullptr) composer->dropframes(value);
}

void setLockNativeUpdate(bool lock) {
  sp<ISurfaceComposer> composer = Composer("setLockNativeUpdate");
  if (composer != nullptr) composer->setLockNativeUpdate(lock);
}

}  // namespace android

extern "C" {

SCREENMODE_EXPORT void Java_qor_epd_WindowManagerServiceEx_forceApplyEinkUpdateMode(JNIEnv*, jobject,
                                                                                    jint mode) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "Java_qor_epd_WindowManagerServiceEx_forceApplyEinkUpdateMode");
  android::forceApplyEinkUpdateMode(mode);
}

SCREENMODE_EXPORT jint Java_qor_epd_WindowManagerServiceEx_isDoneUpdateDirtyArea(JNIEnv*, jobject) {
  return android::isDoneUpdateDirtyArea();
}

SCREENMODE_EXPORT void Java_qor_epd_WindowManagerServiceEx_setIAFWhiteScreen(JNIEnv*, jobject, jint value) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "Java_qor_epd_WindowManagerServiceEx_setIAF_WhiteScreen");
  android::setIAF_WhiteScreen(value);
}

SCREENMODE_EXPORT void Java_qor_epd_WindowManagerServiceEx_nativeQuickRefresh(JNIEnv*, jobject, jint mode) {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "Java_qor_epd_WindowManagerServiceEx_QuickRefresh");
  android::forceApplyEinkUpdateMode(mode);
}

}  // extern "C"
