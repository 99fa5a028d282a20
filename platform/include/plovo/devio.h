// The device-access seam: every fixed system path and every device open,
// ioctl, event read and bus write of the libraries goes through here. On the device (no PLOVO_ROOT, no
// backend attached) these are the plain system calls on the plain paths.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace plovo {

// Prefixes PLOVO_ROOT, when it is set, to an absolute system path.
std::string ResolvePath(const char* path);

// Like ResolvePath, into a caller buffer (for code that must not allocate).
// Returns buf, or nullptr (errno ENAMETOOLONG) when the result does not fit.
const char* ResolvePath(const char* path, char* buf, size_t len);

// open(2) of a fixed system path, resolved first. When a backend is attached
// and claims the path, its answer is returned instead.
int DevOpen(const char* path, int flags, mode_t mode = 0);

// ioctl(2), or the attached backend's answer for descriptors it owns.
int DevIoctl(int fd, unsigned long request, void* arg);

// read(2) of a device descriptor (the pen readers' event reads), or the
// attached backend's answer for descriptors it owns. Retried on EINTR.
ssize_t DevRead(int fd, void* buf, size_t count);

// write(2) of a device descriptor (a bus transfer on an i2c-dev node), or the
// attached backend's answer for descriptors it owns. Retried on EINTR.
ssize_t DevWrite(int fd, const void* buf, size_t count);

// mmap(2) of a device descriptor whose driver checks the length (a dma-buf
// from ION), or the attached backend's refusal for descriptors it knows.
void* DevMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);

// What a board model implements to stand in for kernel drivers. Each call
// returns true when the backend answered (result and errno set as the
// syscall would), false to let the call through to the kernel.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
                    int* result) = 0;
  virtual bool Ioctl(int fd, unsigned long request, void* arg, int* result) = 0;
  // Read of a descriptor the backend owns; false lets the real read(2) run.
  virtual bool Read(int fd, void* buf, size_t count, ssize_t* result) { return false; }
  // Write to a descriptor the backend owns; false lets the real write(2) run.
  virtual bool Write(int fd, const void* buf, size_t count, ssize_t* result) { return false; }
  // Mapping of a descriptor; true with *result MAP_FAILED and errno set to
  // refuse it, false to let the real mmap(2) run.
  virtual bool Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset, void** result) {
    return false;
  }
};

// Attaches a backend for the whole process (nullptr detaches). The backend
// must stay alive until every call that may have seen it has returned.
void AttachDeviceBackend(DeviceBackend* backend);
DeviceBackend* AttachedDeviceBackend();

}  // namespace plovo
