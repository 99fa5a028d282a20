// libscreenmode: the composer's vendor e-ink operations for native callers
// (libquillpad links against it), and a framebuffer map/unmap pair.
//
// Each bridge function takes its own strong reference to the composer
// service, makes one call and releases the reference before it returns, so
// callers on different threads never share one.
//
// What callers see on failure: when no composer service is reachable a
// bridge call does nothing (isDoneUpdateDirtyArea answers 0) and the error
// line "composer service unavailable, <operation> not delivered" (tag
// "WMSEx-JNI") is logged once per outage, not for every call. The JNI
// methods of qor.epd.WindowManagerServiceEx log their name and return what
// the bridge gives (0 for the setters).
#pragma once

#include <stdint.h>

#define SCREENMODE_EXPORT __attribute__((visibility("default")))

namespace android {

// Opens "/dev/graphics/fb0" read-write and maps its frame memory shared and
// writable. Failures are printed to standard output ("Error:open %s error/n",
// "error ioctl FBIOGET_FSCREENINFO\n", "error ioctl FBIOGET_VSCREENINFO\n")
// and leave the state as reached: after a failed screen read the descriptor
// stays open and nothing is mapped; a failed mapping counts as no mapping.
SCREENMODE_EXPORT void fb_init();
// Unmaps and closes what fb_init left; a second call does nothing.
SCREENMODE_EXPORT void fb_uninit();

// Mode of the composer's own e-ink numbering, passed on unchanged.
SCREENMODE_EXPORT void forceApplyEinkUpdateMode(int32_t mode);
// The composer's answer, unchanged; 0 when no composer service is reachable.
SCREENMODE_EXPORT int32_t isDoneUpdateDirtyArea();
SCREENMODE_EXPORT void setIAF_WhiteScreen(int32_t value);
// false holds the composer's own screen updates, true releases them.
SCREENMODE_EXPORT void controlSurfaceFlinger(bool enable);
SCREENMODE_EXPORT void dropframes(int64_t value);
SCREENMODE_EXPORT void setLockNativeUpdate(bool lock);

}  // namespace android
