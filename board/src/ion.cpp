// Models an ION allocator device at kIonPath. Each open becomes a Client identified by a memfd of
// its own, and ioctls on it allocate, free, export, import and sync Buffers that are themselves
// backed by memfds. Clients hold buffers through numbered handles, while buffers_ keeps every live
// buffer until RefreshLocked, reading /proc/self through proc_refs, finds that no handle, no extra
// descriptor and no mapping still refers to it. Public entry points take mu_, and methods ending
// in Locked expect it held. After changes the CMA heap debug file is rebuilt from the client and
// buffer lists.
#define LOG_TAG "plovo-board-ion"

#include "plovo/board/ion.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <log/log.h>

#include <algorithm>

#include "proc_refs.h"

namespace plovo {
namespace board {

using namespace plovo::kernel;

namespace {
constexpr uint64_t kPageSize = 4096;

// The same names label journal entries; Known depends on the default being exactly "unknown".
const char* RequestName(unsigned long request) {
  switch (request) {
    case ION_IOC_ALLOC: return "ION_IOC_ALLOC";
    case ION_IOC_FREE: return "ION_IOC_FREE";
    case ION_IOC_MAP: return "ION_IOC_MAP";
    case ION_IOC_SHARE: return "ION_IOC_SHARE";
    case ION_IOC_IMPORT: return "ION_IOC_IMPORT";
    case ION_IOC_CUSTOM: return "ION_IOC_CUSTOM";
    case ION_IOC_SYNC: return "ION_IOC_SYNC";
    default: return "unknown";
  }
}

// True only for the seven requests named in RequestName.
bool Known(unsigned long request) { return strcmp(RequestName(request), "unknown") != 0; }
}  // namespace

// Shared by buffers_ and by every client handle on it; the memfd closes when the last shared_ptr
// is dropped.
struct Ion::Buffer {
  int memfd = -1;  // the buffer's memory; our own reference
  // Device and inode of memfd, which every dup made by MAP or SHARE also reports, so exported
  // descriptors and their mappings count against this buffer.
  FileId id;
  uint64_t size = 0;
  std::string owner;  // client that allocated it, for the debug file
  ~Buffer() {
    if (memfd >= 0) close(memfd);
  }
};

// id is the identity of the memfd handed out by Open; handles maps handle numbers, starting at 1,
// to buffers.
struct Ion::Client {
  FileId id;
  std::string name;
  std::map<ion_user_handle_t, std::shared_ptr<Buffer>> handles;
};

// Creates an empty device node, then a debug file with no clients and no buffers.
Ion::Ion(Board& board, IonOptions options) : Model(board), options_(std::move(options)) {
  board_.WriteFile(kIonPath, "", 0664);
  std::lock_guard<std::mutex> lock(mu_);
  WriteDebugFileLocked();
}

Ion::~Ion() = default;

// Errnos queue per request and are used in order; Ioctl takes the front one before looking up the
// client, so a queued failure is spent even on a descriptor that is not a client.
void Ion::FailNext(unsigned long request, int err) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[request].push_back(err);
}

// Refreshes first so closed clients and dropped buffers are not counted; handles are summed per
// client, so one buffer imported into two clients counts twice.
IonStats Ion::Stats() {
  std::lock_guard<std::mutex> lock(mu_);
  RefreshLocked();
  IonStats s;
  for (const auto& c : clients_) s.handles += c->handles.size();
  s.live_buffers = buffers_.size();
  s.live_bytes = live_bytes_;
  s.syncs = syncs_;
  return s;
}

// fds and maps are keyed by FileId; if either read fails nothing is removed, but the totals and
// the debug file are still recomputed.
void Ion::RefreshLocked() {
  std::map<FileId, int> fds, maps;
  if (CountDescriptors(&fds) && CountMappings(&maps)) {
    // A client whose descriptor is closed is destroyed with its handles, as
    // the kernel does at release.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const std::unique_ptr<Client>& c) { return fds[c->id] == 0; }),
                   clients_.end());
    // Built after the client sweep, so handles of destroyed clients no longer keep their buffers
    // alive.
    std::map<const Buffer*, bool> held;
    for (const auto& c : clients_) {
      for (const auto& h : c->handles) held[h.second.get()] = true;
    }
    // With a handle freed but an exported fd still open, fds for the buffer is 2 and it stays;
    // once it goes, dropping the last shared_ptr closes its memfd.
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                                  [&](const std::shared_ptr<Buffer>& b) {
                                    // Our own descriptor is one of the count.
                                    return !held[b.get()] && fds[b->id] <= 1 && maps[b->id] == 0;
                                  }),
                   buffers_.end());
  } else {
    ALOGE("cannot read /proc/self: %s; keeping every buffer", strerror(errno));
  }
  // Recomputed from scratch, so it matches buffers_ whether or not the sweep ran.
  live_bytes_ = 0;
  for (const auto& b : buffers_) live_bytes_ += b->size;
  WriteDebugFileLocked();
}

void Ion::WriteDebugFileLocked() {
  // The kernel's heap debug file: one line per client, the orphaned part
  // (buffers held only by descriptors or mappings), then the totals.
  std::string out;
  char line[128];
  // Every column is 16 characters wide, right-aligned.
  snprintf(line, sizeof(line), "%16s %16s %16s\n", "client", "pid", "size");
  out += line;
  out += "----------------------------------------------------\n";
  uint64_t in_handles = 0;
  std::map<const Buffer*, bool> counted;
  for (const auto& c : clients_) {
    uint64_t size = 0;
    for (const auto& h : c->handles) size += h.second->size;
    // Clients holding no handles get no line.
    if (size == 0) continue;
    snprintf(line, sizeof(line), "%16s %16d %16" PRIu64 "\n", c->name.c_str(), static_cast<int>(getpid()),
             size);
    out += line;
    for (const auto& h : c->handles) {
      // counted makes a buffer held by several clients add to in_handles only once, so the totals
      // do not double-count it.
      if (!counted[h.second.get()]) in_handles += h.second->size;
      counted[h.second.get()] = true;
    }
  }
  out += "----------------------------------------------------\n";
  out += "orphaned allocations (info is from last known client):\n";
  // Orphaned means still in buffers_ but under no remaining handle; owner is the client that
  // allocated it.
  for (const auto& b : buffers_) {
    if (counted[b.get()]) continue;
    snprintf(line, sizeof(line), "%16s %16d %16" PRIu64 " %d %d\n", b->owner.c_str(),
             static_cast<int>(getpid()), b->size, 0, 1);
    out += line;
  }
  out += "----------------------------------------------------\n";
  // For example, 12288 live bytes with 8192 under handles prints 4096 orphaned.
  snprintf(line, sizeof(line), "%16s %16" PRIu64 "\n", "total orphaned", live_bytes_ - in_handles);
  out += line;
  snprintf(line, sizeof(line), "%16s %16" PRIu64 "\n", "total ", live_bytes_);
  out += line;
  out += "----------------------------------------------------\n";
  // Written aside and renamed so a reader never sees half a file.
  const std::string tmp = std::string(kIonCmaHeapDebugPath) + ".new";
  if (!board_.WriteFile(tmp, out, 0444) ||
      rename(board_.Path(tmp).c_str(), board_.Path(kIonCmaHeapDebugPath).c_str()) != 0) {
    // errno is whatever the failing step, write or rename, left.
    ALOGE("cannot write %s: %s", kIonCmaHeapDebugPath, strerror(errno));
  }
}

bool Ion::Open(const char* system_path, const char*, int flags, mode_t, int* result) {
  // Returning false leaves other paths to the caller.
  if (strcmp(system_path, kIonPath) != 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Drops clients whose descriptors were closed since the last call before adding this one.
  RefreshLocked();
  // Each open is a client with handles of its own, so it needs an identity
  // of its own: a memfd, whose inode is unique.
  int fd = memfd_create("ion-client", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
  // Saved at once so that later calls cannot change the errno returned on failure.
  const int err = errno;
  if (fd >= 0) {
    auto c = std::make_unique<Client>();
    IdentifyFd(fd, &c->id);
    char name[32];
    // The name comes from the descriptor number; it appears in the debug file and as the owner of
    // the client's buffers.
    snprintf(name, sizeof(name), "client-%d", fd);
    c->name = name;
    clients_.push_back(std::move(c));
    board_.OwnFd(fd, this);
  }
  // The journal gets either the descriptor or the negative errno.
  board_.journal().AddOpen("ion", flags, fd >= 0 ? fd : -err);
  *result = fd;
  if (fd < 0) errno = err;
  return true;
}

bool Ion::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  std::lock_guard<std::mutex> lock(mu_);
  FileId id;
  Client* client = nullptr;
  // A descriptor is a client only if its inode matches a client's memfd; anything else leaves
  // client null and gives EBADF.
  if (IdentifyFd(fd, &id)) {
    for (auto& c : clients_) {
      if (c->id == id) client = c.get();
    }
  }
  // The pen path syncs a buffer in every batch: nothing is built for a
  // journal that keeps nothing.
  const bool keep = board_.journal().keeping();
  std::vector<uint8_t> data;
  if (keep && Known(request) && arg != nullptr) {
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    // Copies the argument before the request runs, sized by the request code, and only for known
    // requests.
    data.assign(p, p + _IOC_SIZE(request));
  }
  int r;
  auto failure = failures_.find(request);
  // A queued failure is reported before the client check and before the request itself.
  if (failure != failures_.end() && !failure->second.empty()) {
    r = -failure->second.front();
    failure->second.erase(failure->second.begin());
  } else if (client == nullptr) {
    r = -EBADF;
  } else {
    r = DoIoctlLocked(*client, request, arg);
  }
  if (keep) board_.journal().Add(JournalEntry{"ion", RequestName(request), std::move(data), r});
  *result = r < 0 ? -1 : r;
  if (r < 0) errno = -r;
  return true;
}

Ion::Buffer* Ion::BufferByFdLocked(int fd, int* err) {
  FileId id;
  // A closed descriptor gives EBADF.
  if (!IdentifyFd(fd, &id)) {
    *err = -EBADF;
    return nullptr;
  }
  for (auto& b : buffers_) {
    // Matched by inode, so the buffer's memfd and any of its exported dups all resolve to it.
    if (b->id == id) return b.get();
  }
  *err = -EINVAL;  // open, but not one of ours
  return nullptr;
}

int Ion::DoIoctlLocked(Client& c, unsigned long request, void* arg) {
  // Unknown requests fail with ENOTTY before the argument is checked.
  if (!Known(request)) return -ENOTTY;
  if (arg == nullptr) return -EFAULT;
  switch (request) {
    case ION_IOC_ALLOC: {
      ion_allocation_data d;
      memcpy(&d, arg, sizeof(d));
      // Rounds the length up to whole pages: 5000 becomes 8192, and 0 stays 0 and is refused.
      const uint64_t size = (static_cast<uint64_t>(d.len) + kPageSize - 1) / kPageSize * kPageSize;
      if (size == 0) return -EINVAL;
      // The requested heaps must include at least one of the configured ones.
      if ((d.heap_id_mask & options_.heap_mask) == 0) return -ENODEV;
      // Refreshing first keeps buffers that are already gone out of the capacity check; with
      // capacity 8192 and 4096 live, a request for 8192 makes 12288 and fails.
      RefreshLocked();
      if (live_bytes_ + size > options_.capacity) return -ENOMEM;
      auto b = std::make_shared<Buffer>();
      b->memfd = memfd_create("ion-buffer", MFD_CLOEXEC);
      if (b->memfd < 0 || ftruncate(b->memfd, static_cast<off_t>(size)) != 0 || !IdentifyFd(b->memfd, &b->id)) {
        ALOGE("cannot back an allocation of %" PRIu64 " bytes: %s", size, strerror(errno));
        // b is dropped here, and its destructor closes any memfd it opened.
        return -ENOMEM;
      }
      b->size = size;
      b->owner = c.name;
      // Takes the smallest number not in use, so freed handle numbers are reused.
      ion_user_handle_t h = 1;
      while (c.handles.count(h) != 0) ++h;
      c.handles[h] = b;
      buffers_.push_back(std::move(b));
      d.handle = h;
      memcpy(arg, &d, sizeof(d));
      // Updates the totals and the debug file with the new buffer.
      RefreshLocked();
      return 0;
    }
    case ION_IOC_FREE: {
      ion_handle_data d;
      memcpy(&d, arg, sizeof(d));
      // Drops only this client's reference; the buffer lives on while other handles, exports or
      // mappings refer to it, as the refresh decides.
      if (c.handles.erase(d.handle) == 0) return -EINVAL;
      RefreshLocked();
      return 0;
    }
    // MAP and SHARE are answered the same way.
    case ION_IOC_MAP:
    case ION_IOC_SHARE: {
      ion_fd_data d;
      memcpy(&d, arg, sizeof(d));
      auto it = c.handles.find(d.handle);
      if (it == c.handles.end()) return -EINVAL;
      // Every export is a new descriptor of the same buffer, close-on-exec.
      const int fd = fcntl(it->second->memfd, F_DUPFD_CLOEXEC, 0);
      // Reports the errno from the failed dup.
      if (fd < 0) return -errno;
      d.fd = fd;
      memcpy(arg, &d, sizeof(d));
      RefreshLocked();
      return 0;
    }
    case ION_IOC_IMPORT: {
      ion_fd_data d;
      memcpy(&d, arg, sizeof(d));
      int err = 0;
      Buffer* b = BufferByFdLocked(d.fd, &err);
      // err is -EBADF for a closed descriptor and -EINVAL for one that is not a buffer.
      if (b == nullptr) return err;
      // A buffer this client already holds comes back under its handle.
      ion_user_handle_t found = 0;
      for (const auto& h : c.handles) {
        if (h.second.get() == b) found = h.first;
      }
      // Handles start at 1, so 0 means this client does not yet hold the buffer.
      if (found == 0) {
        found = 1;
        while (c.handles.count(found) != 0) ++found;
        // Takes the shared_ptr from buffers_ so the new handle shares ownership of the buffer.
        for (auto& sp : buffers_) {
          if (sp.get() == b) c.handles[found] = sp;
        }
      }
      d.handle = found;
      memcpy(arg, &d, sizeof(d));
      RefreshLocked();
      return 0;
    }
    case ION_IOC_SYNC: {
      ion_fd_data d;
      memcpy(&d, arg, sizeof(d));
      int err = 0;
      // Only checks that the descriptor is one of the buffers and counts the sync; the client need
      // not hold a handle on it.
      if (BufferByFdLocked(d.fd, &err) == nullptr) return err;
      ++syncs_;
      return 0;
    }
    case ION_IOC_CUSTOM: {
      ion_custom_data d;
      memcpy(&d, arg, sizeof(d));
      const auto& cmds = options_.custom_commands;
      // Succeeds only for commands listed in the options.
      return std::find(cmds.begin(), cmds.end(), d.cmd) != cmds.end() ? 0 : -EINVAL;
    }
  }
  // Every known request returns from its case above.
  return -ENOTTY;
}

bool Ion::Mmap(void*, size_t len, int, int, int fd, off_t offset, void** result) {
  std::lock_guard<std::mutex> lock(mu_);
  int err = 0;
  const Buffer* b = BufferByFdLocked(fd, &err);
  // Returning false lets the real mmap run on the memfd, and the mapping it makes is later counted
  // by CountMappings.
  if (b == nullptr) return false;  // not one of our buffers: the plain mmap answers
  // The mmap core has already refused a zero length or an unaligned offset;
  // dma_buf_mmap_internal then compares in pages.
  if (len == 0 || offset < 0 || offset % static_cast<off_t>(kPageSize) != 0) return false;
  const uint64_t pages = (static_cast<uint64_t>(len) + kPageSize - 1) / kPageSize;
  // With an 8192-byte buffer (2 pages), offset 4096 and length 5000 give 1 + 2 = 3 pages, over 2,
  // so EINVAL; a request that fits returns false and is mapped.
  if (static_cast<uint64_t>(offset) / kPageSize + pages > b->size / kPageSize) {
    *result = MAP_FAILED;
    errno = EINVAL;
    return true;
  }
  return false;
}

}  // namespace board
}  // namespace plovo
