// libfrontbutton: switches the front home-key pad through its controller's
// sysfs attribute.
#pragma once

#include <stdint.h>

#define FRONTBUTTON_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of the last open of the attribute: -1 at load, and the number
// of the last descriptor after it was closed again.
FRONTBUTTON_EXPORT extern int handle;

// 0, 1 and 2 write that digit; other states write nothing. 0 when the
// attribute was opened (a failed write is not reported), -1 when it was not.
FRONTBUTTON_EXPORT int setHomeKeyState(int32_t state);

#ifdef __cplusplus
}
#endif
