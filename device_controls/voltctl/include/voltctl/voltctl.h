// libvoltctl: CPU governor, extended and idle power states, key and touch
// status and the touch scanning frequency, each through one kernel file per
// call. Setters: 0 on success or when nothing is to be done, -1 on failure
// (logged with errno). Getters: the value read, or -1.
#pragma once

#include <stdint.h>

#define VOLTCTL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// 0 normal ("interactive"), 1 boosted ("performance"); others write nothing.
VOLTCTL_EXPORT int setCpuBoost(int32_t boost);
// 1 enters, 0 leaves the extended state; written only when it changes what
// this process last wrote successfully (the process starts "not extended").
VOLTCTL_EXPORT int setPowerStateEx(int32_t state);
// 1 enters, 0 leaves the idle state, written every time; others write nothing.
VOLTCTL_EXPORT int setPowerStateIdle(int32_t state);
VOLTCTL_EXPORT int32_t getKeyStatus(void);
VOLTCTL_EXPORT int32_t getTouchStatus(void);
// Writes the rate as decimal text.
VOLTCTL_EXPORT int setTouchSampleRate(int32_t rate);
// Always 0: the scanning frequency is never read back.
VOLTCTL_EXPORT int getTouchSampleRate(void);

#ifdef __cplusplus
}
#endif
