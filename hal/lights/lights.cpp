// lights.plovo: the front light (brightness and colour temperature of the
// LM3630A's banks) and the power LED, served to Android's lights service.
#define LOG_TAG "lights"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <log/log.h>

#include "lights/lights.h"
#include "plovo/devio.h"

extern "C" {
int handle = -1;
}

namespace {

constexpr char kBacklightMaxPath[] = "/sys/class/backlight/lm3630a_led/max_brightness";
constexpr char kBacklightPath[] = "/sys/class/backlight/lm3630a_led/brightness";
constexpr char kColorMaxPath[] = "/sys/class/backlight/lm3630a_led/max_color";
constexpr char kColorPath[] = "/sys/class/backlight/lm3630a_led/color";
constexpr char kPowerLedPath[] =
    "/sys/devices/platform/soc/soc@03000000:gpio-leds/leds/on_led/brightness";

constexpr char kBacklightBank[] = "lm3630a_ledb";
constexpr char kNightlightBank[] = "lm3630a_leda";

// Statically initialised, so it exists before the first open and no later
// open can re-initialise it while another device's set call holds it.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

// Refilled by every open; guarded by g_lock because opens may run on several
// threads at once.
char g_max_backlight_path[256];
char g_backlight_path[256];
char g_max_nightlight_path[256];
char g_nightlight_path[256];

// The weights add up to 256, so white is 255 and the shift is exact.
int rgb_to_luminance(unsigned int color) {
  const unsigned int red = (color >> 16) & 0xff;
  const unsigned int green = (color >> 8) & 0xff;
  const unsigned int blue = color & 0xff;
  return static_cast<int>((77 * red + 150 * green + 29 * blue) >> 8);
}

// The drivers' maxima have at most three digits; a longer text is cut, not
// overrun ("1023" reads as 102). No digits read as 0.
int read_max(int fd) {
  char buf[4] = {0, 0, 0, 0};
  ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf, 3));
  (void)n;  // a failed read leaves the buffer empty, which reads as 0
  close(fd);
  return atoi(buf);
}

// The lights service has no use for a failed level write, so its result is
// not reported.
void write_level(int fd, int value) {
  char buf[16];
  const int len = snprintf(buf, sizeof(buf), "%d", value);
  ssize_t n = TEMP_FAILURE_RETRY(write(fd, buf, static_cast<size_t>(len)));
  (void)n;
  close(fd);
}

// Sysfs attributes exist or not; the level is opened without O_CREAT so a
// missing attribute is an open failure rather than a new regular file.
constexpr int kLevelFlags = O_WRONLY | O_TRUNC | O_CLOEXEC;

int set_light_backlight(light_device_t* dev, const light_state_t* state) {
  if (state == nullptr) return -EINVAL;
  const int lum = rgb_to_luminance(state->color);

  // Held across read, compute and write so that two updates never mix one
  // call's maximum with another's level.
  pthread_mutex_lock(&g_lock);
  ALOGE("backlight .......................................... (trigger)");
  int fd = plovo::DevOpen(kBacklightMaxPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ALOGE("can not open file %s\n", kBacklightMaxPath);
    ALOGE("open fail errno = %d \n", err);
    pthread_mutex_unlock(&g_lock);
    return -1;
  }
  const int max = read_max(fd);
  // Signed, rounding toward zero: a luminance of 100 is the full maximum.
  const int target = (max * lum) / 100;
  ALOGE("backlight: set_light, max_brightness=%d, target brightness=%d", max, target);

  fd = plovo::DevOpen(kBacklightPath, kLevelFlags);
  if (fd < 0) {
    const int err = errno;
    ALOGE("can not open file %s\n", kBacklightPath);
    ALOGE("open fail errno = %d \n", err);
    pthread_mutex_unlock(&g_lock);
    return -1;
  }
  write_level(fd, target);
  pthread_mutex_unlock(&g_lock);
  return 0;
}

int set_light_color(light_device_t* dev, const light_state_t* state) {
  if (state == nullptr) return -EINVAL;
  const int lum = rgb_to_luminance(state->color);

  pthread_mutex_lock(&g_lock);
  ALOGE("light Color .......................................... (trigger)");
  int fd = plovo::DevOpen(kColorMaxPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ALOGE("can not open file %s\n", kColorMaxPath);
    pthread_mutex_unlock(&g_lock);
    return -1;
  }
  const int max = read_max(fd);
  // Unsigned, rounding down: a luminance of 10 is the full maximum. The
  // wrap of a negative maximum is defined here, and is what gets written.
  const uint32_t target = (static_cast<uint32_t>(max) * static_cast<uint32_t>(lum)) / 10u;
  ALOGE("backlight-color: set_light, max_color=%d, target brightness=%d", max,
        static_cast<int>(target));

  fd = plovo::DevOpen(kColorPath, kLevelFlags);
  if (fd < 0) {
    ALOGE("can not open file %s\n", kColorPath);
    pthread_mutex_unlock(&g_lock);
    return -1;
  }
  write_level(fd, static_cast<int>(target));
  pthread_mutex_unlock(&g_lock);
  return 0;
}

// Only the lowest bit of blue switches the LED; the service's colours for
// charging and full differ in it.
int set_light_leds_battery(light_device_t* dev, const light_state_t* state) {
  if (state == nullptr) return -EINVAL;
  setPowerLED((state->color & 1u) ? 1 : 0);
  return 0;
}

int close_lights(hw_device_t* dev) {
  delete reinterpret_cast<light_device_t*>(dev);
  return 0;
}

void fill_bank_path(char* buf, const char* bank, const char* attribute) {
  snprintf(buf, 256, "/sys/class/backlight/%s%s", bank, attribute);
}

int open_lights(const hw_module_t* module, const char* id, hw_device_t** device) {
  if (id == nullptr || device == nullptr) return -EINVAL;
  int (*set_light)(light_device_t*, const light_state_t*) = nullptr;
  if (strcmp(id, LIGHT_ID_BACKLIGHT) == 0) {
    ALOGE("LIGHT_ID_BACKLIGHT .......................................... (open_lights)");
    set_light = set_light_backlight;
  } else if (strcmp(id, LIGHT_ID_NOTIFICATIONS) == 0) {
    ALOGE("LIGHT_ID_NOTIFICATIONS .......................................... (open_lights)");
    set_light = set_light_color;
  } else if (strcmp(id, LIGHT_ID_BATTERY) == 0) {
    set_light = set_light_leds_battery;
  } else {
    return -EINVAL;
  }

  // Value-initialised: the reserved words are zero.
  light_device_t* dev = new (std::nothrow) light_device_t();
  if (dev == nullptr) {
    ALOGE("can not allocate light device for %s\n", id);
    return -ENOMEM;
  }
  dev->common.tag = HARDWARE_DEVICE_TAG;
  dev->common.version = 0;
  dev->common.module = const_cast<hw_module_t*>(module);
  dev->common.close = close_lights;
  dev->set_light = set_light;
  *device = &dev->common;

  pthread_mutex_lock(&g_lock);
  fill_bank_path(g_backlight_path, kBacklightBank, "/brightness");
  fill_bank_path(g_max_backlight_path, kBacklightBank, "/max_brightness");
  fill_bank_path(g_nightlight_path, kNightlightBank, "/brightness");
  fill_bank_path(g_max_nightlight_path, kNightlightBank, "/max_brightness");
  ALOGI("max backlight file is %s\n", g_max_backlight_path);
  ALOGI("backlight brightness file is %s\n", g_backlight_path);
  ALOGI("max nightlight file is %s\n", g_max_nightlight_path);
  ALOGI("nightlight brightness file is %s\n", g_nightlight_path);
  pthread_mutex_unlock(&g_lock);
  return 0;
}

hw_module_methods_t g_lights_methods = {open_lights};

}  // namespace

int setPowerLED(int on) {
  const int fd = plovo::DevOpen(kPowerLedPath, O_RDWR | O_CLOEXEC);
  const int open_errno = errno;
  // Published for whoever reads it; this call keeps using its own copy, so a
  // concurrent call replacing handle cannot make it write to or close the
  // other call's descriptor.
  __atomic_store_n(&handle, fd, __ATOMIC_RELAXED);
  if (fd < 0) {
    ALOGE("Failed to open led device: errno = %d\n", open_errno);
    return -1;
  }
  ssize_t n;
  if (on != 0) {
    ALOGI(" Power LED ON");
    n = TEMP_FAILURE_RETRY(write(fd, "1", 1));
  } else {
    ALOGI(" Power LED OFF");
    n = TEMP_FAILURE_RETRY(write(fd, "0", 1));
  }
  if (n < 0) {
    const int err = errno;
    ALOGE("Failed to write led device: errno = %d\n", err);
    close(fd);
    return -1;
  }
  close(fd);
  return static_cast<int>(n);
}

hw_module_t HMI = {
    HARDWARE_MODULE_TAG,         // tag
    1,                           // module_api_version
    0,                           // hal_api_version
    LIGHTS_HARDWARE_MODULE_ID,   // id
    "Front light and power LED",  // name
    "plovo",                     // author
    &g_lights_methods,           // methods
    nullptr,                     // dso
    {},                          // reserved
};
