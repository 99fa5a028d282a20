// The lights device interface: the lights service opens one device per light
// id and hands it a light state to show.
#pragma once

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHTS_HARDWARE_MODULE_ID "lights"

// Light ids the service opens.
#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"
#define LIGHT_ID_BATTERY "battery"
#define LIGHT_ID_NOTIFICATIONS "notifications"
#define LIGHT_ID_ATTENTION "attention"
#define LIGHT_ID_BLUETOOTH "bluetooth"
#define LIGHT_ID_WIFI "wifi"

#define LIGHT_FLASH_NONE 0
#define LIGHT_FLASH_TIMED 1
#define LIGHT_FLASH_HARDWARE 2

#define BRIGHTNESS_MODE_USER 0
#define BRIGHTNESS_MODE_SENSOR 1
#define BRIGHTNESS_MODE_LOW_PERSISTENCE 2

typedef struct light_state_t {
  // 0xAARRGGBB; alpha is not a brightness and is ignored by modules.
  unsigned int color;
  int flashMode;   // LIGHT_FLASH_*
  int flashOnMS;
  int flashOffMS;
  int brightnessMode;  // BRIGHTNESS_MODE_*
} light_state_t;

typedef struct light_device_t {
  struct hw_device_t common;
  // 0 on success, -errno (or -1) on failure.
  int (*set_light)(struct light_device_t* dev, const struct light_state_t* state);
} light_device_t;

PLOVO_HW_STATIC_ASSERT(sizeof(light_state_t) == 20, "light_state_t is five ints");
PLOVO_HW_STATIC_ASSERT(offsetof(light_state_t, color) == 0, "");
PLOVO_HW_STATIC_ASSERT(offsetof(light_device_t, set_light) == sizeof(hw_device_t), "");
#ifndef __LP64__
PLOVO_HW_STATIC_ASSERT(sizeof(light_device_t) == 68, "light_device_t is 68 bytes on 32-bit");
#endif

#ifdef __cplusplus
}  // extern "C"
#endif
