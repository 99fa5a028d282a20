// libvoltctl: CPU governor, extended and idle power states, key and touch
// status and the touch scanning frequency, each through one kernel file per
// call, opened read-write and closed again on every path.
//
// What callers see on failure: setters return -1, getters -1, each after one
// error line (tag "PowerManagerEx-JNI") with errno: "Failed open <FILE>:
// errno=%d\n" when the file cannot be opened, "Failed setting <FILE>:
// errno=%d\n" ("Failed operate QOR_DEV: errno=%d\n" for the status requests)
// when the write or request fails, where <FILE> is CPU_GOVERNOR_PATH,
// POWER_STATE_EXTEND_DEV, POWER_STATE_IDLE_DEV, SCANFREQ_DEV or QOR_DEV. A
// short write counts as success; a status request counts as failed for any
// result but 0, a positive one too. The file is opened, and an open failure
// reported, even when the request then has nothing to write.
//
// The JNI methods of qor.pstate.PowerState, qor.power.PowerReading and
// qor.power.PowerManagerEx log their argument or result at error priority;
// the setters return 0 to Java whatever happened, the getters what was read
// (-1 on failure), nativeGetTouchSampleRate always 0.
#pragma once

#include <stdint.h>

#define VOLTCTL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// 0 normal ("interactive"), 1 boosted ("performance"); others write nothing
// and return 0.
VOLTCTL_EXPORT int setCpuBoost(int32_t boost);
// 1 enters, 0 leaves the extended state; written only when it changes what
// this process last wrote successfully (the process starts "not extended"),
// else 0 without a write. A failed write leaves that memory unchanged, so
// the same request tries again.
VOLTCTL_EXPORT int setPowerStateEx(int32_t state);
// 1 enters, 0 leaves the idle state, written every time; others write nothing.
VOLTCTL_EXPORT int setPowerStateIdle(int32_t state);
// The status the driver stored, or -1.
VOLTCTL_EXPORT int32_t getKeyStatus(void);
VOLTCTL_EXPORT int32_t getTouchStatus(void);
// Writes the rate as decimal text; every int fits ("-2147483648" included).
VOLTCTL_EXPORT int setTouchSampleRate(int32_t rate);
// Always 0: the scanning frequency is never read back.
VOLTCTL_EXPORT int getTouchSampleRate(void);

#ifdef __cplusplus
}
#endif
