// Power, CPU and touch controls, and the JNI methods of qor.pstate.PowerState,
// qor.power.PowerManagerEx and qor.power.PowerReading.
#include "voltctl/voltctl.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "plovo/devio.h"

namespace {

constexpr const char kTag[] = "PowerManagerEx-JNI";

constexpr const char kCpuGovernorPath[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
constexpr const char kPowerStateExtendPath[] = "/sys/power/state-extended";
constexpr const char kPowerStateIdlePath[] = "/sys/power/state-idle";
constexpr const char kScanFreqPath[] = "/sys/devices/virtual/input/input1/scanningFreq";
constexpr const char kQorDevPath[] = "/dev/qor_io";

// Plain request numbers of the device-control driver (not _IOR-encoded).
constexpr unsigned long kQorKeyStatus = 400;
constexpr unsigned long kQorTouchStatus = 401;

// What the process last wrote to the extended power state with success. It
// starts false whatever the kernel's state; callers serialise setPowerStateEx.
bool g_extended = false;

struct Texts {
  const char* path;
  const char* open_failed;
  const char* op_failed;
};

constexpr Texts kCpuGovernor{kCpuGovernorPath, "Failed open CPU_GOVERNOR_PATH: errno=%d\n",
                             "Failed setting CPU_GOVERNOR_PATH: errno=%d\n"};
constexpr Texts kPowerStateExtend{kPowerStateExtendPath, "Failed open POWER_STATE_EXTEND_DEV: errno=%d\n",
                                  "Failed setting POWER_STATE_EXTEND_DEV: errno=%d\n"};
constexpr Texts kPowerStateIdle{kPowerStateIdlePath, "Failed open POWER_STATE_IDLE_DEV: errno=%d\n",
                                "Failed setting POWER_STATE_IDLE_DEV: errno=%d\n"};
constexpr Texts kScanFreq{kScanFreqPath, "Failed open SCANFREQ_DEV: errno=%d\n",
                          "Failed setting SCANFREQ_DEV: errno=%d\n"};
constexpr Texts kQorDev{kQorDevPath, "Failed open QOR_DEV: errno=%d\n", "Failed operate QOR_DEV: errno=%d\n"};

void LogErrno(const char* format, int err) { __android_log_print(ANDROID_LOG_ERROR, kTag, format, err); }

// Opens the file read-write, or logs the open failure and returns -1.
int OpenFile(const Texts& t) {
  const int fd = plovo::DevOpen(t.path, O_RDWR | O_CLOEXEC);
  if (fd < 0) LogErrno(t.open_failed, errno);
  return fd;
}

// One write of text (no line break, no terminating zero), then close. A short
// write counts as success: the drivers take what they get.
int WriteAndClose(int fd, const Texts& t, const char* text) {
  const ssize_t n = TEMP_FAILURE_RETRY(write(fd, text, strlen(text)));
  if (n < 0) {
    LogErrno(t.op_failed, errno);
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

int32_t ReadStatus(unsigned long request) {
  int32_t status = -1;
  const int fd = OpenFile(kQorDev);
  if (fd < 0) return -1;
  // Any result but 0 is a failure, a positive one too.
  if (plovo::DevIoctl(fd, request, &status) != 0) {
    LogErrno(kQorDev.op_failed, errno);
    close(fd);
    return -1;
  }
  close(fd);
  return status;
}

}  // namespace

extern "C" {

int setCpuBoost(int32_t boost) {
  const int fd = OpenFile(kCpuGovernor);
  if (fd < 0) return -1;
  if (boost == 0) return WriteAndClose(fd, kCpuGovernor, "interactive");
  if (boost == 1) return WriteAndClose(fd, kCpuGovernor, "performance");
  close(fd);
  return 0;
}

int setPowerStateEx(int32_t state) {
  // The file is opened (and a failure reported) whatever the request.
  const int fd = OpenFile(kPowerStateExtend);
  if (fd < 0) return -1;
  const char* text = nullptr;
  if (state == 1 && !g_extended) text = "1";
  if (state == 0 && g_extended) text = "0";
  if (text == nullptr) {
    close(fd);
    return 0;
  }
  // A failed write leaves the flag, so the same request tries again.
  if (WriteAndClose(fd, kPowerStateExtend, text) != 0) return -1;
  g_extended = state == 1;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetPowerStateEx is %d \n", state);
  return 0;
}

int setPowerStateIdle(int32_t state) {
  const int fd = OpenFile(kPowerStateIdle);
  if (fd < 0) return -1;
  if (state == 0) return WriteAndClose(fd, kPowerStateIdle, "0");
  if (state == 1) return WriteAndClose(fd, kPowerStateIdle, "1");
  close(fd);
  return 0;
}

int32_t getKeyStatus(void) { return ReadStatus(kQorKeyStatus); }

int32_t getTouchStatus(void) { return ReadStatus(kQorTouchStatus); }

int setTouchSampleRate(int32_t rate) {
  // Room for every int, "-2147483648" included.
  char text[12];
  snprintf(text, sizeof(text), "%d", rate);
  const int fd = OpenFile(kScanFreq);
  if (fd < 0) return -1;
  return WriteAndClose(fd, kScanFreq, text);
}

int getTouchSampleRate(void) { return 0; }

// --- JNI -------------------------------------------------------------------
// Setters log their argument first and return 0 to Java whatever happened;
// getters log and return what they read.

VOLTCTL_EXPORT jint Java_qor_pstate_PowerState_nativeSetCpuBoostEx(JNIEnv*, jobject, jint boost) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetCpuBoostEx is %d \n", boost);
  setCpuBoost(boost);
  return 0;
}

VOLTCTL_EXPORT jint Java_qor_power_PowerManagerEx_nativeSetPowerStateEx(JNIEnv*, jobject, jint state) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetPowerStateEx is %d \n", state);
  setPowerStateEx(state);
  return 0;
}

VOLTCTL_EXPORT jint Java_qor_power_PowerReading_nativeSetPowerStateIdle(JNIEnv*, jobject, jint state) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetPowerStateIdle is %d \n", state);
  setPowerStateIdle(state);
  return 0;
}

VOLTCTL_EXPORT jint Java_qor_power_PowerManagerEx_nativeGetKeyStatus(JNIEnv*, jobject) {
  const int32_t status = getKeyStatus();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeGetKeyStatus is %d \n", status);
  return status;
}

VOLTCTL_EXPORT jint Java_qor_power_PowerManagerEx_nativeGetTouchStatus(JNIEnv*, jobject) {
  const int32_t status = getTouchStatus();
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeGetTouchStatus is %d \n", status);
  return status;
}

VOLTCTL_EXPORT jint Java_qor_power_PowerManagerEx_nativeSetTouchSampleRate(JNIEnv*, jobject, jint rate) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetTouchSampleRate rate:%d \n", rate);
  setTouchSampleRate(rate);
  return 0;
}

VOLTCTL_EXPORT jint Java_qor_power_PowerManagerEx_nativeGetTouchSampleRate(JNIEnv*, jobject) { return 0; }

}  // extern "C"
