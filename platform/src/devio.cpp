// Routes device file operations through an optional attached backend and otherwise to the real
// system calls, with paths placed under PLOVO_ROOT before opening. Each Dev* call loads the
// backend pointer and, when one is attached, asks it first. The backend's true return means it
// answered and its result is returned. False falls through to the kernel call. DevOpen resolves
// the path first and gives the backend both the caller's path and the resolved one.
#define LOG_TAG "plovo-devio"

#include "plovo/devio.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace plovo {
namespace {
// Acquire/release so a backend fully constructed before attach is what every
// later call sees; on the device the pointer is always null and the check is
// one well-predicted branch.
std::atomic<DeviceBackend*> g_backend{nullptr};
}  // namespace

// A null path gives an empty string, and an unset or empty PLOVO_ROOT leaves the path unchanged.
// Trailing slashes are trimmed from the root, and one slash is added only when the path lacks a
// leading one. So "/tmp/r/" with "/dev/ion" gives "/tmp/r/dev/ion", and "/tmp/r" with "sys/x"
// gives "/tmp/r/sys/x".
std::string ResolvePath(const char* path) {
  if (path == nullptr) return std::string();
  const char* root = getenv("PLOVO_ROOT");
  if (root == nullptr || root[0] == '\0') return std::string(path);
  std::string out(root);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (path[0] != '/') out.push_back('/');
  out.append(path);
  return out;
}

// Does the same join without allocating. It fails with EINVAL for a null path or buffer or a zero
// length, and with ENAMETOOLONG when the result and its terminator do not fit. On either failure
// nothing is written to buf.
const char* ResolvePath(const char* path, char* buf, size_t len) {
  if (path == nullptr || buf == nullptr || len == 0) {
    errno = EINVAL;
    return nullptr;
  }
  const char* root = getenv("PLOVO_ROOT");
  if (root == nullptr) root = "";
  size_t rlen = strlen(root);
  while (rlen > 0 && root[rlen - 1] == '/') --rlen;
  // No slash is added under an empty root, so a relative path stays relative rather than gaining a
  // leading "/".
  const bool slash = rlen > 0 && path[0] != '/';
  const size_t plen = strlen(path);
  if (rlen + (slash ? 1 : 0) + plen + 1 > len) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(buf, root, rlen);
  size_t at = rlen;
  if (slash) buf[at++] = '/';
  // Copies plen + 1 bytes so the terminator comes along.
  memcpy(buf + at, path, plen + 1);
  return buf;
}

int DevOpen(const char* path, int flags, mode_t mode) {
  // A path whose resolved form needs more than 4096 bytes fails here with ENAMETOOLONG, before the
  // backend or open sees it.
  char resolved[4096];
  if (ResolvePath(path, resolved, sizeof(resolved)) == nullptr) return -1;
  DeviceBackend* backend = g_backend.load(std::memory_order_acquire);
  if (__builtin_expect(backend != nullptr, 0)) {
    int result = -1;
    // The backend gets the unrooted system path to decide whether it models the device, and the
    // resolved path for any real file it opens.
    if (backend->Open(path, resolved, flags, mode, &result)) return result;
  }
  return TEMP_FAILURE_RETRY(open(resolved, flags, mode));
}

int DevIoctl(int fd, unsigned long request, void* arg) {
  DeviceBackend* backend = g_backend.load(std::memory_order_acquire);
  if (__builtin_expect(backend != nullptr, 0)) {
    int result = -1;
    if (backend->Ioctl(fd, request, arg, &result)) return result;
  }
  // Unlike open, read and write, ioctl is not retried on EINTR.
  return ioctl(fd, request, arg);
}

ssize_t DevRead(int fd, void* buf, size_t count) {
  DeviceBackend* backend = g_backend.load(std::memory_order_acquire);
  if (__builtin_expect(backend != nullptr, 0)) {
    ssize_t result = -1;
    if (backend->Read(fd, buf, count, &result)) return result;
  }
  return TEMP_FAILURE_RETRY(read(fd, buf, count));
}

ssize_t DevWrite(int fd, const void* buf, size_t count) {
  DeviceBackend* backend = g_backend.load(std::memory_order_acquire);
  if (__builtin_expect(backend != nullptr, 0)) {
    ssize_t result = -1;
    if (backend->Write(fd, buf, count, &result)) return result;
  }
  return TEMP_FAILURE_RETRY(write(fd, buf, count));
}

void* DevMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  DeviceBackend* backend = g_backend.load(std::memory_order_acquire);
  if (__builtin_expect(backend != nullptr, 0)) {
    void* result = MAP_FAILED;
    if (backend->Mmap(addr, len, prot, flags, fd, offset, &result)) return result;
  }
  return mmap(addr, len, prot, flags, fd, offset);
}

// A null pointer detaches. The backend is not owned, so it has to stay alive for as long as it is
// attached.
void AttachDeviceBackend(DeviceBackend* backend) {
  g_backend.store(backend, std::memory_order_release);
}

DeviceBackend* AttachedDeviceBackend() { return g_backend.load(std::memory_order_acquire); }

}  // namespace plovo
