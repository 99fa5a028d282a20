// The ION memory allocator's interface as this system uses it: the legacy
// (pre-4.12) requests on "/dev/ion" with the records of the 32-bit ABI. Every
// field is fixed-width so that the record sizes, and with them the request
// numbers, are the device's on every build; the checks below pin them.
#pragma once

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

namespace plovo {
namespace kernel {

constexpr const char kIonPath[] = "/dev/ion";
// The contiguous-memory heap's debug file; its "total" line carries the bytes
// of every live buffer of the heap.
constexpr const char kIonCmaHeapDebugPath[] = "/sys/kernel/debug/ion/heaps/cma";

// A handle names one allocation within one open of the device; it is only
// meaningful together with the descriptor it was returned on.
typedef int32_t ion_user_handle_t;

// ION_IOC_ALLOC: in len, align, heap_id_mask, flags; out handle.
struct ion_allocation_data {
  uint32_t len;           // bytes asked for; the kernel rounds up to pages
  uint32_t align;         // alignment in bytes
  uint32_t heap_id_mask;  // bit n selects the heap with id n
  uint32_t flags;         // ION_FLAG_*
  ion_user_handle_t handle;
};

// ION_IOC_MAP / ION_IOC_SHARE: in handle, out dma-buf descriptor.
// ION_IOC_IMPORT: in fd, out handle. ION_IOC_SYNC: in fd (handle unused).
struct ion_fd_data {
  ion_user_handle_t handle;
  int32_t fd;
};

// ION_IOC_FREE: in handle.
struct ion_handle_data {
  ion_user_handle_t handle;
};

// ION_IOC_CUSTOM: a board-specific command and its argument word (the
// kernel's unsigned long, 32 bits on the device).
struct ion_custom_data {
  uint32_t cmd;
  uint32_t arg;
};

constexpr uint32_t ION_FLAG_CACHED = 1;
constexpr uint32_t ION_FLAG_CACHED_NEEDS_SYNC = 2;

constexpr unsigned long ION_IOC_MAGIC = 'I';
constexpr unsigned long ION_IOC_ALLOC = _IOWR('I', 0, ion_allocation_data);
constexpr unsigned long ION_IOC_FREE = _IOWR('I', 1, ion_handle_data);
constexpr unsigned long ION_IOC_MAP = _IOWR('I', 2, ion_fd_data);
constexpr unsigned long ION_IOC_SHARE = _IOWR('I', 4, ion_fd_data);
constexpr unsigned long ION_IOC_IMPORT = _IOWR('I', 5, ion_fd_data);
constexpr unsigned long ION_IOC_CUSTOM = _IOWR('I', 6, ion_custom_data);
constexpr unsigned long ION_IOC_SYNC = _IOWR('I', 7, ion_fd_data);

static_assert(sizeof(ion_allocation_data) == 20, "ion_allocation_data is 20 bytes");
static_assert(offsetof(ion_allocation_data, heap_id_mask) == 8, "");
static_assert(offsetof(ion_allocation_data, handle) == 16, "");
static_assert(sizeof(ion_fd_data) == 8, "ion_fd_data is 8 bytes");
static_assert(offsetof(ion_fd_data, fd) == 4, "");
static_assert(sizeof(ion_handle_data) == 4, "ion_handle_data is 4 bytes");
static_assert(sizeof(ion_custom_data) == 8, "ion_custom_data is 8 bytes");
static_assert(offsetof(ion_custom_data, arg) == 4, "");

// The numbers the device's kernel answers to.
static_assert(ION_IOC_ALLOC == 0xC0144900UL, "");
static_assert(ION_IOC_FREE == 0xC0044901UL, "");
static_assert(ION_IOC_MAP == 0xC0084902UL, "");
static_assert(ION_IOC_SHARE == 0xC0084904UL, "");
static_assert(ION_IOC_IMPORT == 0xC0084905UL, "");
static_assert(ION_IOC_CUSTOM == 0xC0084906UL, "");
static_assert(ION_IOC_SYNC == 0xC0084907UL, "");

}  // namespace kernel
}  // namespace plovo
