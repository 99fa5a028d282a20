// memtrack.plovo: the board's memory-tracker module, found by the loader
// through HMI; it answers the GL and graphics types with the total of the
// ION contiguous-memory heap.
//
// What callers see on failure: getMemory gives -1 for a null module and -22
// (-EINVAL) for any other memory type; open gives -22 for a wrong id or a
// null device pointer and -12 (-ENOMEM) when the device record cannot be
// allocated, logging its enter and exit lines either way.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "hardware/memtrack.h"

#define MEMTRACK_EXPORT __attribute__((visibility("default")))

extern "C" {

// The one record every answer starts from: size 0, flags 0x124.
MEMTRACK_EXPORT extern const struct memtrack_record record_templates[1];

// Sets *num_records to 1 and, when the caller had room, fills records[0]
// with the heap's total in KiB (0 when the file holds no "total" line).
// -22 (-EINVAL) for a null count, or null records with room; the negated
// errno when the heap's debug file cannot be opened.
MEMTRACK_EXPORT int memtrack_get_memory_impl(pid_t pid, int type, struct memtrack_record* records,
                                             size_t* num_records);

MEMTRACK_EXPORT extern memtrack_module_t HMI;

}  // extern "C"
