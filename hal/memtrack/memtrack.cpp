// memtrack.plovo: answers the memory-tracker service for the GL and graphics
// types with the total of the ION contiguous-memory heap. The enter and exit
// lines of open go out untagged, so no LOG_TAG is set.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <log/log.h>

#include "memtrack/memtrack.h"
#include "plovo/devio.h"

namespace {

constexpr char kIonCmaHeapPath[] = "/sys/kernel/debug/ion/heaps/cma";

int memtrack_init(const memtrack_module_t* module) { return module == nullptr ? -1 : 0; }

int memtrack_get_memory(const memtrack_module_t* module, pid_t pid, int type,
                        struct memtrack_record* records, size_t* num_records) {
  if (module == nullptr) return -1;
  if (type != MEMTRACK_TYPE_GL && type != MEMTRACK_TYPE_GRAPHICS) return -EINVAL;
  return memtrack_get_memory_impl(pid, type, records, num_records);
}

// The service uses the record stored here in place of the module record, so
// it carries the two entries; it lives as long as the process.
int memtrack_open(const hw_module_t* module, const char* name, hw_device_t** device) {
  ALOGD("%s: memtrack enter; name=%s", "memtrack_open", name != nullptr ? name : "(null)");
  int result;
  if (name == nullptr || strcmp(name, MEMTRACK_HARDWARE_MODULE_ID) != 0 || device == nullptr) {
    result = -EINVAL;
  } else {
    memtrack_module_t* dev = new (std::nothrow) memtrack_module_t();  // zeroed
    if (dev == nullptr) {
      result = -ENOMEM;
    } else {
      dev->common.tag = HARDWARE_DEVICE_TAG;
      dev->common.module_api_version = HARDWARE_MODULE_API_VERSION(1, 0);
      dev->init = memtrack_init;
      dev->getMemory = memtrack_get_memory;
      *device = reinterpret_cast<hw_device_t*>(dev);
      result = 0;
    }
  }
  ALOGD("%s: exit %d", "memtrack_open", result);
  return result;
}

hw_module_methods_t g_memtrack_methods = {memtrack_open};

}  // namespace

// Memory the kernel's smaps do not see, private to its owner, not secure.
const struct memtrack_record record_templates[1] = {
    {0, MEMTRACK_FLAG_SMAPS_UNACCOUNTED | MEMTRACK_FLAG_PRIVATE | MEMTRACK_FLAG_NONSECURE},
};
static_assert((MEMTRACK_FLAG_SMAPS_UNACCOUNTED | MEMTRACK_FLAG_PRIVATE | MEMTRACK_FLAG_NONSECURE) ==
                  0x124,
              "the template's flags are what the service expects");

// The process and type are not looked at: the heap's total is the one figure
// this board has, and every process is given it.
int memtrack_get_memory_impl(pid_t pid, int type, struct memtrack_record* records,
                             size_t* num_records) {
  if (num_records == nullptr) return -EINVAL;
  const size_t allocated = *num_records;
  *num_records = 1;
  if (allocated == 0) return 0;  // the caller only asked how many there are
  if (records == nullptr) return -EINVAL;

  const int fd = plovo::DevOpen(kIonCmaHeapPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  FILE* fp = fdopen(fd, "r");
  if (fp == nullptr) {
    const int err = errno;
    close(fd);
    return -err;
  }

  records[0] = record_templates[0];
  // A line longer than the buffer is read as several lines; none of the
  // pieces but a real "total" line can match.
  char line[1024];
  char word[17];
  size_t total = 0;
  while (fgets(line, sizeof(line), fp) != nullptr) {
    size_t value;
    if (sscanf(line, "%16s %16zu\n", word, &value) == 2 && strcmp(word, "total") == 0) {
      total = value;
      break;
    }
  }
  records[0].size_in_bytes = total >> 10;
  fclose(fp);
  return 0;
}

memtrack_module_t HMI = {
    {
        HARDWARE_MODULE_TAG,              // tag
        MEMTRACK_MODULE_API_VERSION_0_1,  // module_api_version
        HARDWARE_HAL_API_VERSION,         // hal_api_version
        MEMTRACK_HARDWARE_MODULE_ID,      // id
        "ION memory tracker",             // name
        "plovo",                          // author
        &g_memtrack_methods,              // methods
        nullptr,                          // dso
        {},                               // reserved
    },
    memtrack_init,        // init
    memtrack_get_memory,  // getMemory
};
