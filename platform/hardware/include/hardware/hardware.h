// The hardware-module contract between Android's module loader and a module:
// the loader opens the module's shared object, looks up the record named by
// HAL_MODULE_INFO_SYM_AS_STR and opens devices through its method table.
// Written for this tree from the published layout; every field keeps the
// platform's width and order because the loader reads them from our binary.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PLOVO_HW_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLOVO_HW_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// Four-character tags ('HWMT', 'HWDT') that the loader and services check.
#define HARDWARE_MODULE_TAG 0x48574D54u
#define HARDWARE_DEVICE_TAG 0x48574454u

#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj) & 0xff) << 8) | ((min) & 0xff))
#define HARDWARE_MODULE_API_VERSION(maj, min) HARDWARE_MAKE_API_VERSION(maj, min)
#define HARDWARE_HAL_API_VERSION HARDWARE_MAKE_API_VERSION(1, 0)

// The exported symbol every module defines, and its name for dlsym.
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_module_methods_t;
struct hw_device_t;

// The module record. The loader fills dso; the module leaves it zero.
typedef struct hw_module_t {
  uint32_t tag;                  // HARDWARE_MODULE_TAG
  uint16_t module_api_version;   // the module's own interface version
  uint16_t hal_api_version;      // version of this record's layout
  const char* id;                // what the loader matches, e.g. "lights"
  const char* name;
  const char* author;
  struct hw_module_methods_t* methods;
  void* dso;
  // Pads the record to 32 machine words, so later fields can be added
  // without moving anything a module already fills.
#ifdef __LP64__
  uint64_t reserved[32 - 7];
#else
  uint32_t reserved[32 - 7];
#endif
} hw_module_t;

typedef struct hw_module_methods_t {
  // Opens the device named by id and stores it through device; 0 or -errno.
  int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

// The header every device record begins with.
typedef struct hw_device_t {
  uint32_t tag;      // HARDWARE_DEVICE_TAG
  uint32_t version;  // the device interface's version
  struct hw_module_t* module;
#ifdef __LP64__
  uint64_t reserved[12];
#else
  uint32_t reserved[12];
#endif
  int (*close)(struct hw_device_t* device);
} hw_device_t;

// The loader and the services read these offsets from the module's memory.
#ifdef __LP64__
PLOVO_HW_STATIC_ASSERT(sizeof(hw_module_t) == 248, "hw_module_t is 32 words");
PLOVO_HW_STATIC_ASSERT(sizeof(hw_device_t) == 120, "hw_device_t layout");
#else
PLOVO_HW_STATIC_ASSERT(sizeof(hw_module_t) == 128, "hw_module_t is 128 bytes on 32-bit");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_module_t, id) == 8, "");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_module_t, methods) == 20, "");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_module_t, dso) == 24, "");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_module_t, reserved) == 28, "");
PLOVO_HW_STATIC_ASSERT(sizeof(hw_device_t) == 64, "hw_device_t is 64 bytes on 32-bit");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_device_t, module) == 8, "");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_device_t, close) == 60, "");
#endif
PLOVO_HW_STATIC_ASSERT(offsetof(hw_module_t, module_api_version) == 4, "");
PLOVO_HW_STATIC_ASSERT(offsetof(hw_module_t, hal_api_version) == 6, "");

#ifdef __cplusplus
}  // extern "C"
#endif
