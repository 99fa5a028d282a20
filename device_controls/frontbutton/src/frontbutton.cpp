// Home-key pad control and the JNI method of qor.power.PowerManagerEx that
// libvoltctl leaves to this library.
#include "frontbutton/frontbutton.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include "plovo/devio.h"

namespace {

constexpr const char kTag[] = "HomeKey-JNI";
// The pad's controller: I2C bus 2, address 0x43.
constexpr const char kHomePadPath[] = "/sys/class/i2c-dev/i2c-2/device/2-0043/homepad_enable";

}  // namespace

extern "C" {

int handle = -1;

int setHomeKeyState(int32_t state) {
  const int fd = plovo::DevOpen(kHomePadPath, O_RDWR | O_CLOEXEC);
  const int open_errno = errno;
  // Published for whoever reads it; this call keeps using its own copy, so a
  // concurrent call replacing handle cannot make it write to or close the
  // other call's descriptor (and leave its own open).
  __atomic_store_n(&handle, fd, __ATOMIC_RELAXED);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed setting last user activity: errno=%d\n", open_errno);
    return -1;
  }
  const char* digit = nullptr;
  if (state == 0) digit = "0";
  if (state == 1) digit = "1";
  if (state == 2) digit = "2";
  if (digit != nullptr) {
    // The driver reports nothing useful back; a failed write goes unreported.
    const ssize_t ignored = TEMP_FAILURE_RETRY(write(fd, digit, 1));
    (void)ignored;
  }
  close(fd);
  return 0;
}

FRONTBUTTON_EXPORT jint Java_qor_power_PowerManagerEx_nativesetHomeKeyState(JNIEnv*, jobject, jint state) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativesetHomeKeyState is %d \n", state);
  setHomeKeyState(state);
  return 0;
}

}  // extern "C"
