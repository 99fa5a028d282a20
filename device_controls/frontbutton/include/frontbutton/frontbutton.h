// libfrontbutton: switches the front home-key pad through its controller's
// sysfs attribute.
//
// What callers see on failure: an attribute that cannot be opened gives -1
// and the error line "Failed setting last user activity: errno=%d\n" (tag
// "HomeKey-JNI"); a failed write goes unreported. The JNI method
// Java_qor_power_PowerManagerEx_nativesetHomeKeyState logs "nativesetHomeKeyState
// is %d \n" and returns 0 to Java whatever happened.
#pragma once

#include <stdint.h>

#define FRONTBUTTON_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Descriptor of the last open of the attribute: -1 at load or after a failed
// open, and the number of the last descriptor after it was closed again.
// Only published: under concurrent calls it names one of them.
FRONTBUTTON_EXPORT extern int handle;

// 0, 1 and 2 write that digit; other states write nothing. 0 when the
// attribute was opened (a failed write is not reported), -1 when it was not.
// Each call opens (read-write), writes and closes a descriptor of its own,
// so calls from several threads never touch each other's descriptor.
FRONTBUTTON_EXPORT int setHomeKeyState(int32_t state);

#ifdef __cplusplus
}
#endif
