// ION buffers shared with the display engine: the module-wide device
// descriptor, allocation and export, release, cache synchronisation, and the
// handler's three buffers (gray8, background, blend).
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "internal.h"
#include "plovo/devio.h"
#include "plovo/kernel/ion.h"

using plovo::kernel::ion_allocation_data;
using plovo::kernel::ion_custom_data;
using plovo::kernel::ion_fd_data;
using plovo::kernel::ion_handle_data;

namespace {

constexpr uint32_t kIonAlign = 4096;
// Heap ids 2 and 4 of the device's kernel.
constexpr uint32_t kIonHeapMask = 0x14;
constexpr uint32_t kIonHeapType = 0x10;
constexpr uint32_t kIonCustomDump = 9;

}  // namespace

int ion_fd = -1;

namespace {

// Handlers sharing the module-wide descriptor. Every constructor calls
// ion_init and every destructor ion_deinit: without the count a second
// handler would open (and leak) a second descriptor, and the first handler's
// destructor would close the one the second still allocates from. Handlers
// are created and deleted on client threads, hence the lock.
std::mutex g_ion_mu;
int g_ion_users = 0;

}  // namespace

void ion_init() {
  std::lock_guard<std::mutex> lock(g_ion_mu);
  ++g_ion_users;
  if (ion_fd >= 0) return;
  ion_fd = plovo::DevOpen(plovo::kernel::kIonPath, O_RDWR);
  if (ion_fd >= 0) {
    INK_LOGV("[ion]: ion_fd %d\n", ion_fd);
  } else {
    INK_LOGE("[ion] err: open %s dev failed\n", plovo::kernel::kIonPath);
  }
}

void ion_deinit() {
  std::lock_guard<std::mutex> lock(g_ion_mu);
  if (g_ion_users > 0) --g_ion_users;
  if (g_ion_users > 0) return;
  // Only an open descriptor is closed (closing "unless it is 0" would close
  // -1, or descriptor 0 that belongs to someone else); it is forgotten so a
  // later call does not close a number reused since.
  if (ion_fd > 0) close(ion_fd);
  ion_fd = -1;
}

int ion_memory_request(buffer_info_t* b) {
  ion_allocation_data alloc{};
  alloc.len = b->len;
  alloc.align = kIonAlign;
  alloc.heap_id_mask = kIonHeapMask;
  alloc.flags = 0;
  INK_LOGV("[ion]: ION_HEAP_TYPE %x, alloc_data.heap_id_mask 0x%x\n", kIonHeapType, kIonHeapMask);
  int ret = plovo::DevIoctl(ion_fd, plovo::kernel::ION_IOC_ALLOC, &alloc);
  if (ret != 0) {
    INK_LOGE("[ion]: ION_IOC_ALLOC err, ret %d, handle %p\n", ret,
             reinterpret_cast<void*>(static_cast<intptr_t>(alloc.handle)));
    return ret;
  }
  INK_LOGV("[ion]: ION_IOC_ALLOC succes, handle %p\n", reinterpret_cast<void*>(static_cast<intptr_t>(alloc.handle)));

  ion_fd_data map{};
  map.handle = alloc.handle;
  map.fd = -1;
  ret = plovo::DevIoctl(ion_fd, plovo::kernel::ION_IOC_MAP, &map);
  if (ret != 0) {
    INK_LOGE("[ion]: ION_IOC_MAP err, ret %d, dmabuf fd 0x%08x\n", ret, static_cast<unsigned>(map.fd));
    // The handle would otherwise stay allocated until the device is closed:
    // nothing records it, so nothing else could free it.
    ion_handle_data h{alloc.handle};
    plovo::DevIoctl(ion_fd, plovo::kernel::ION_IOC_FREE, &h);
    return ret;
  }
  INK_LOGV("[ion]: ION_IOC_MAP success, get dmabuf fd 0x%08x\n", static_cast<unsigned>(map.fd));
  b->fd = map.fd;
  b->alloc_data[0] = alloc.len;
  b->alloc_data[1] = alloc.align;
  b->alloc_data[2] = alloc.heap_id_mask;
  b->alloc_data[3] = alloc.flags;
  b->handle = alloc.handle;
  return 0;
}

int ion_memory_release(buffer_info_t* b) {
  if (ion_fd < 0) return -1;
  INK_LOGV("[ion]: ion_fd %d\n", ion_fd);
  INK_LOGV("[ion]: close dmabuf fd %d\n", b->fd);
  if (b->fd >= 0) close(b->fd);
  b->fd = -1;
  ion_handle_data h{b->handle};
  const int ret = plovo::DevIoctl(ion_fd, plovo::kernel::ION_IOC_FREE, &h);
  if (ret != 0) {
    INK_LOGE("[ion]: ION_IOC_FREE err, ret %d\n", ret);
    return -1;
  }
  INK_LOGV("[ion]: handle %p ION_IOC_FREE done\n", reinterpret_cast<void*>(static_cast<intptr_t>(b->handle)));
  return 0;
}

int ion_sync_fd(int ion, int fd) {
  ion_fd_data data{};
  data.handle = 0;
  data.fd = fd;
  const int ret = plovo::DevIoctl(ion, plovo::kernel::ION_IOC_SYNC, &data);
  if (ret < 0) {
    const int err = errno;
    INK_LOGE("ioctl %x failed with code %d: %s\n", static_cast<unsigned>(plovo::kernel::ION_IOC_SYNC), ret,
             strerror(err));
    return -err;
  }
  return ret;
}

void syncGray8Buffer(int fd) {
  if (fd >= 1) ion_sync_fd(ion_fd, fd);
}

void ion_dump() {
  if (ion_fd < 0) return;
  ion_custom_data custom{kIonCustomDump, 0};
  const int ret = plovo::DevIoctl(ion_fd, plovo::kernel::ION_IOC_CUSTOM, &custom);
  if (ret != 0) INK_LOGE("[ion]: ION_IOC_CUSTOM err, ret %d\n", ret);
}

namespace android {

namespace {

// Allocates, exports and maps one buffer of len bytes; on any failure the
// buffer is left unmapped (addr null) and released.
void AllocBuffer(buffer_info_t* b, const char* who, SkIRect bounds, uint32_t bytes_per_pixel) {
  const int64_t w = static_cast<int64_t>(bounds.fRight) - bounds.fLeft;
  const int64_t h = static_cast<int64_t>(bounds.fBottom) - bounds.fTop;
  const int64_t len = w * h * bytes_per_pixel;
  INK_LOGV("[%s] bounds=(%d, %d),size=%d", who, static_cast<int>(w), static_cast<int>(h), static_cast<int>(len));
  b->fd = -1;
  b->addr = nullptr;
  // A bitmap without area (or one too large for the device's 32-bit length)
  // cannot be mapped: the kernel would refuse length 0 anyway, but a wrapped
  // length would map a buffer smaller than the bitmap drawn into it.
  if (w <= 0 || h <= 0 || len > static_cast<int64_t>(UINT32_MAX)) {
    b->len = 0;
    INK_LOGE("[%s]: mmap err, ret %p\n", who, MAP_FAILED);
    return;
  }
  b->len = static_cast<uint32_t>(len);
  ion_memory_request(b);
  void* addr = MAP_FAILED;
  if (b->fd >= 0) addr = plovo::DevMmap(nullptr, b->len, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
  if (addr == MAP_FAILED) {
    INK_LOGE("[%s]: mmap err, ret %p\n", who, addr);
    if (b->fd >= 0) ion_memory_release(b);
    b->fd = -1;
    b->addr = nullptr;
    return;
  }
  b->addr = addr;
  INK_LOGV("[%s],alloc buffer success:map_addr %p, fd %d\n", who, addr, b->fd);
}

void FreeBuffer(buffer_info_t* b, const char* who, const char* name) {
  INK_LOGV("[%s]%s.fd=%d", who, name, b->fd);
  if (b->addr != nullptr) {
    munmap(b->addr, b->len);
    ion_memory_release(b);
    b->addr = nullptr;
  }
}

}  // namespace

void HandWriteHandler::allocGray8Buffer(SkIRect bounds) {
  AllocBuffer(&gray8_buffer, "allocGray8Buffer", bounds, 1);
  if (gray8_buffer.addr != nullptr) startGray8Background(bounds.fRight - bounds.fLeft, bounds.fBottom - bounds.fTop);
}

void HandWriteHandler::allocBgBuffer(SkIRect bounds) { AllocBuffer(&bg_buffer, "allocBgBuffer", bounds, 4); }

void HandWriteHandler::allocBlendBuffer(SkIRect bounds) { AllocBuffer(&blend_buffer, "allocBlendBuffer", bounds, 4); }

void HandWriteHandler::freeGray8Buffer() { FreeBuffer(&gray8_buffer, "freeGray8Buffer", "gray8_buffer"); }

void HandWriteHandler::freeBgBuffer() { FreeBuffer(&bg_buffer, "freeBgBuffer", "bg_buffer"); }

void HandWriteHandler::freeBlendBuffer() { FreeBuffer(&blend_buffer, "freeBlendBuffer", "blend_buffer"); }

void* HandWriteHandler::getGray8Buffer() { return gray8_buffer.addr; }

void* HandWriteHandler::getBgBuffer() { return bg_buffer.addr; }

int HandWriteHandler::setY8Buffer(int fd) {
  layer_configs[0].y8_fd = fd;
  layer_configs[0].enable = 1;
  syncGray8Buffer(fd);
  return 0;
}

}  // namespace android
