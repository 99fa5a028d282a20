// ION "/dev/ion": allocations backed by memfd dma-buf descriptors, with the
// heap accounting a test reads to find a leak.
//
// Each open is an ION client of its own (handles are per open, the lowest
// free number from 1). A buffer lives, as in the kernel, while a handle, a
// dma-buf descriptor or a mapping holds it; the model sees descriptors close
// and mappings go by recounting them in /proc/self at every allocation,
// free, map, import and Stats(). The heap's debug file
// "/sys/kernel/debug/ion/heaps/cma" is rewritten then, in the kernel's layout,
// with the live bytes on its "total" line.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plovo/board/board.h"
#include "plovo/kernel/ion.h"

namespace plovo {
namespace board {

struct IonOptions {
  uint32_t heap_mask = 0xFFFFFFFFu;           // heap ids present; ALLOC must name one
  uint64_t capacity = 256ull << 20;           // bytes the heap holds
  std::vector<uint32_t> custom_commands = {9};  // ION_IOC_CUSTOM commands answered with 0
};

struct IonStats {
  size_t handles = 0;       // handles not freed, over all open clients
  size_t live_buffers = 0;  // buffers held by a handle, a descriptor or a mapping
  uint64_t live_bytes = 0;  // their sizes (whole pages); the debug file's total
  size_t syncs = 0;         // ION_IOC_SYNC requests answered
};

class Ion : public Model {
 public:
  explicit Ion(Board& board, IonOptions options = IonOptions());
  ~Ion() override;

  // Recounts what still holds each buffer and rewrites the debug file.
  IonStats Stats();
  // The next request with this number fails with err (before it is looked
  // at); queued per request.
  void FailNext(unsigned long request, int err);

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;
  // dma_buf_mmap_internal: a mapping past the buffer's pages is refused.
  bool Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset, void** result) override;

 private:
  struct Buffer;
  struct Client;
  int DoIoctlLocked(Client& c, unsigned long request, void* arg);
  void RefreshLocked();
  void WriteDebugFileLocked();
  Buffer* BufferByFdLocked(int fd, int* err);

  IonOptions options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::shared_ptr<Buffer>> buffers_;
  std::map<unsigned long, std::vector<int>> failures_;
  size_t syncs_ = 0;
  uint64_t live_bytes_ = 0;
};

}  // namespace board
}  // namespace plovo
