// lights.plovo: the board's lights module. The hardware-module loader finds
// it by HMI and opens one light device per id ("backlight", "notifications",
// "battery"); the power LED switch and its descriptor are exported as well.
//
// What callers see on failure (log tag "lights"):
// - open: -22 (-EINVAL) for an unknown id or a null id or device pointer,
//   nothing stored; -12 (-ENOMEM) with "can not allocate light device for
//   %s\n" when the device record cannot be allocated.
// - set_light of the backlight and colour devices: -1 when a file cannot be
//   opened, after "can not open file %s\n" (and, for the backlight, "open
//   fail errno = %d \n"); the lock is released on every return. An empty or
//   non-numeric maximum reads as 0; a failed write of the level goes
//   unnoticed. -22 for a null state, where there is no colour to read.
// - set_light of the battery device: always 0, whatever setPowerLED gave.
// - close: always 0, a null device included.
#pragma once

#include "hardware/lights.h"

#define LIGHTS_EXPORT __attribute__((visibility("default")))

extern "C" {

// Descriptor of the last open of the power-LED attribute: -1 at load or
// after a failed open. Only published: each call uses its own descriptor.
LIGHTS_EXPORT extern int handle;

// Writes "1" for non-zero, "0" for zero to the power LED, through a
// descriptor opened read-write and closed by this call. 1 (the byte written)
// on success; -1 after "Failed to open led device: errno = %d\n" or "Failed
// to write led device: errno = %d\n".
LIGHTS_EXPORT int setPowerLED(int on);

LIGHTS_EXPORT extern hw_module_t HMI;

}  // extern "C"
