// The memory-tracker module interface: the service asks, per process and
// memory type, for records of memory the kernel's own accounting misses.
#pragma once

#include <sys/types.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMTRACK_HARDWARE_MODULE_ID "memtrack"

#define MEMTRACK_MODULE_API_VERSION_0_1 HARDWARE_MODULE_API_VERSION(0, 1)

// Flag bits of a record: how the memory is already counted and who owns it.
#define MEMTRACK_FLAG_SMAPS_ACCOUNTED (1u << 1)
#define MEMTRACK_FLAG_SMAPS_UNACCOUNTED (1u << 2)
#define MEMTRACK_FLAG_SHARED (1u << 3)
#define MEMTRACK_FLAG_SHARED_PSS (1u << 4)
#define MEMTRACK_FLAG_PRIVATE (1u << 5)
#define MEMTRACK_FLAG_SYSTEM (1u << 6)
#define MEMTRACK_FLAG_DEDICATED (1u << 7)
#define MEMTRACK_FLAG_NONSECURE (1u << 8)
#define MEMTRACK_FLAG_SECURE (1u << 9)

enum memtrack_type {
  MEMTRACK_TYPE_OTHER = 0,
  MEMTRACK_TYPE_GL = 1,
  MEMTRACK_TYPE_GRAPHICS = 2,
  MEMTRACK_TYPE_MULTIMEDIA = 3,
  MEMTRACK_TYPE_CAMERA = 4,
  MEMTRACK_NUM_TYPES,
};

struct memtrack_record {
  size_t size_in_bytes;
  unsigned int flags;
};

typedef struct memtrack_module {
  struct hw_module_t common;
  // 0, or a negative number when the module cannot serve.
  int (*init)(const struct memtrack_module* module);
  // Fills up to *num_records records and sets *num_records to how many the
  // module has for this type (a capacity of 0 only asks that count).
  int (*getMemory)(const struct memtrack_module* module, pid_t pid, int type,
                   struct memtrack_record* records, size_t* num_records);
} memtrack_module_t;

PLOVO_HW_STATIC_ASSERT(offsetof(memtrack_module_t, init) == sizeof(hw_module_t), "");
#ifndef __LP64__
PLOVO_HW_STATIC_ASSERT(sizeof(struct memtrack_record) == 8, "memtrack_record is 8 bytes on 32-bit");
PLOVO_HW_STATIC_ASSERT(sizeof(memtrack_module_t) == 136, "memtrack_module_t is 136 bytes on 32-bit");
PLOVO_HW_STATIC_ASSERT(offsetof(memtrack_module_t, getMemory) == 132, "");
#endif

#ifdef __cplusplus
}  // extern "C"
#endif
