#include "plovo/board/framebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

namespace plovo {
namespace board {
namespace {

template <class T>
std::vector<uint8_t> Bytes(const T* p, size_t n = sizeof(T)) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// The driver gives up waiting on a marker after this long, like the real one.
constexpr auto kMarkerTimeout = std::chrono::seconds(5);
// Highest waveform number the driver takes besides "auto" (257).
constexpr uint32_t kWaveformAuto = 257;

}  // namespace

FramebufferModel::FramebufferModel(Board& board) : Model(board) {
  const Profile& p = board.profile();
  frame_bytes_ = static_cast<size_t>(p.xres_virtual) * p.yres_virtual * (p.bits_per_pixel / 8);
  board.MakeDirs("/dev/graphics");
  path_ = board.Path("/dev/graphics/fb0");
  // Frame memory is RAM on the device: keep it in shared memory with the
  // node a link to it, so writes never wait on a disk file's writeback
  // (which costs a write fault per page after every flush). Without
  // /dev/shm the node itself holds the memory.
  int fd = -1;
  char shm[] = "/dev/shm/plovo-fb0-XXXXXX";
  fd = mkstemp(shm);
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (symlink(shm, path_.c_str()) == 0) {
      shm_path_ = shm;
    } else {
      close(fd);
      unlink(shm);
      fd = -1;
    }
  }
  if (fd < 0) fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(frame_bytes_)) != 0) abort();
  // A profile without frame memory (a zero virtual size) models a driver
  // whose memory cannot be mapped: the node opens, nothing maps.
  if (frame_bytes_ > 0) {
    void* m = mmap(nullptr, frame_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) abort();
    frame_ = static_cast<uint16_t*>(m);
  }
  close(fd);
}

FramebufferModel::~FramebufferModel() {
  if (frame_ != nullptr) munmap(frame_, frame_bytes_);
  if (!shm_path_.empty()) unlink(shm_path_.c_str());
}

uint16_t* FramebufferModel::visible() {
  const Profile& p = board_.profile();
  return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(frame_) +
                                     static_cast<size_t>(p.yoffset) * p.line_length);
}

bool FramebufferModel::Open(const char* system_path, const char* resolved_path, int flags,
                            mode_t mode, int* result) {
  if (strcmp(system_path, epd::kFramebufferPath) != 0) return false;
  // The node exists only while the model does; a test that removed it sees
  // the open fail as on a board without the device.
  int fd = open(resolved_path, flags & ~(O_CREAT | O_TRUNC));
  int err = errno;
  if (fd >= 0) board_.OwnFd(fd, this);
  board_.journal().Add(OpenEntry("fb0", flags, fd));
  errno = err;
  *result = fd;
  return true;
}

uint8_t FramebufferModel::Grey(uint16_t c) {
  // Expand each channel to 8 bits the way a 565 panel controller replicates
  // the high bits, then take BT.601 luma.
  const uint32_t r = ((c >> 11) & 0x1F) * 255 / 31;
  const uint32_t g = ((c >> 5) & 0x3F) * 255 / 63;
  const uint32_t b = (c & 0x1F) * 255 / 31;
  return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

void FramebufferModel::Apply(const epd::epd_update_data& u) {
  const Profile& p = board_.profile();
  if (frame_ == nullptr) return;
  const uint8_t* page = reinterpret_cast<const uint8_t*>(visible());
  PanelImage& panel = board_.panel();
  std::lock_guard<std::mutex> lock(panel.mutex());
  for (uint32_t y = u.top; y < u.top + u.height; ++y) {
    const uint16_t* src = reinterpret_cast<const uint16_t*>(page + static_cast<size_t>(y) * p.line_length);
    uint8_t* dst = panel.row(y);
    for (uint32_t x = u.left; x < u.left + u.width; ++x) {
      uint8_t g = Grey(src[x]);
      if ((u.flags & epd::EPD_FLAG_USE_GAMMA) && has_gamma_) g = gamma_[g];
      if (u.flags & epd::EPD_FLAG_FORCE_MONOCHROME) g = g < 128 ? 0 : 255;
      if (u.flags & epd::EPD_FLAG_ENABLE_INVERSION) g = static_cast<uint8_t>(255 - g);
      dst[x] = g;
    }
  }
}

int FramebufferModel::SendUpdate(const epd::epd_update_data& u) {
  const Profile& p = board_.profile();
  std::unique_lock<std::mutex> lock(mu_);
  if (refuse_left_ > 0) {
    --refuse_left_;
    ++refused_;
    errno = refuse_errno_;
    return -1;
  }
  // The driver checks the rectangle against the panel with unsigned sums,
  // refuses unknown waveform and update modes, and never touches memory
  // outside the visible page.
  const uint64_t right = static_cast<uint64_t>(u.left) + u.width;
  const uint64_t bottom = static_cast<uint64_t>(u.top) + u.height;
  if (right > p.xres || bottom > p.yres || (u.waveform_mode > 255 && u.waveform_mode != kWaveformAuto) ||
      u.update_mode > epd::EPD_UPDATE_MODE_FULL) {
    ++refused_;
    errno = EINVAL;
    return -1;
  }
  updates_.push_back(u);
  Apply(u);
  if (u.update_marker != 0) {
    auto it = update_time_.find(u.waveform_mode);
    // Without a time set for the waveform, the profile's panel time applies.
    auto t = it != update_time_.end() ? it->second
                                      : std::chrono::microseconds(static_cast<int64_t>(
                                            p.RefreshMs(u.waveform_mode) * 1000.0 * p.refresh_time_scale));
    markers_[u.update_marker] = std::chrono::steady_clock::now() + t;
  }
  return 0;
}

int FramebufferModel::WaitForMarker(epd::epd_marker_data* m) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = markers_.find(m->update_marker);
  if (m->update_marker == 0 || it == markers_.end()) {
    errno = EINVAL;
    return -1;
  }
  const auto done = it->second;
  const auto now = std::chrono::steady_clock::now();
  if (done - now > kMarkerTimeout) {
    lock.unlock();
    std::this_thread::sleep_for(kMarkerTimeout);
    errno = ETIMEDOUT;
    return -1;
  }
  markers_.erase(it);
  lock.unlock();
  std::this_thread::sleep_until(done);
  m->collision_result = 0;
  return 0;
}

bool FramebufferModel::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  const Profile& p = board_.profile();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto f = fail_next_.find(request);
    if (f != fail_next_.end()) {
      errno = f->second;
      fail_next_.erase(f);
      *result = -1;
      board_.journal().Add({"fb0", "fail", Bytes(&request), -1});
      return true;
    }
  }
  if (arg == nullptr) {
    errno = EFAULT;
    *result = -1;
    return true;
  }
  switch (request) {
    case FBIOGET_FSCREENINFO: {
      fb_fix_screeninfo fix;
      memset(&fix, 0, sizeof(fix));
      strncpy(fix.id, "epdc-fb", sizeof(fix.id) - 1);
      fix.smem_len = static_cast<uint32_t>(frame_bytes_);
      fix.type = FB_TYPE_PACKED_PIXELS;
      fix.visual = FB_VISUAL_TRUECOLOR;
      fix.ypanstep = 1;
      fix.line_length = p.line_length;
      memcpy(arg, &fix, sizeof(fix));
      *result = 0;
      board_.journal().Add({"fb0", "FBIOGET_FSCREENINFO", {}, 0});
      return true;
    }
    case FBIOGET_VSCREENINFO: {
      fb_var_screeninfo var;
      memset(&var, 0, sizeof(var));
      var.xres = p.xres;
      var.yres = p.yres;
      var.xres_virtual = p.xres_virtual;
      var.yres_virtual = p.yres_virtual;
      var.yoffset = p.yoffset;
      var.bits_per_pixel = p.bits_per_pixel;
      var.red = {11, 5, 0};
      var.green = {5, 6, 0};
      var.blue = {0, 5, 0};
      memcpy(arg, &var, sizeof(var));
      *result = 0;
      board_.journal().Add({"fb0", "FBIOGET_VSCREENINFO", {}, 0});
      return true;
    }
    case epd::MXCFB_SET_AUTO_UPDATE_MODE: {
      uint32_t v;
      memcpy(&v, arg, sizeof(v));
      if (v > 1) {
        errno = EINVAL;
        *result = -1;
      } else {
        std::lock_guard<std::mutex> lock(mu_);
        auto_update_ = static_cast<int>(v);
        *result = 0;
      }
      board_.journal().Add({"fb0", "MXCFB_SET_AUTO_UPDATE_MODE", Bytes(&v), *result});
      return true;
    }
    case epd::MXCFB_SEND_UPDATE: {
      epd::epd_update_data u;
      memcpy(&u, arg, sizeof(u));
      *result = SendUpdate(u);
      const int err = errno;
      board_.journal().Add({"fb0", "MXCFB_SEND_UPDATE", Bytes(&u), *result});
      errno = err;
      return true;
    }
    case epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE: {
      epd::epd_marker_data m;
      memcpy(&m, arg, sizeof(m));
      board_.journal().Add({"fb0", "MXCFB_WAIT_FOR_UPDATE_COMPLETE", Bytes(&m), 0});
      *result = WaitForMarker(&m);
      if (*result == 0) memcpy(arg, &m, sizeof(m));
      return true;
    }
    case epd::MXCFB_SET_GAMMA: {
      std::array<uint8_t, 256> table;
      memcpy(table.data(), arg, table.size());
      {
        std::lock_guard<std::mutex> lock(mu_);
        gamma_ = table;
        has_gamma_ = true;
        ++gamma_sets_;
      }
      *result = 0;
      board_.journal().Add({"fb0", "MXCFB_SET_GAMMA", Bytes(table.data(), table.size()), 0});
      return true;
    }
    default:
      errno = ENOTTY;
      *result = -1;
      board_.journal().Add({"fb0", "unknown", Bytes(&request), -1});
      return true;
  }
}

void FramebufferModel::SetUpdateTime(uint32_t waveform_mode, std::chrono::microseconds t) {
  std::lock_guard<std::mutex> lock(mu_);
  update_time_[waveform_mode] = t;
}

void FramebufferModel::RefuseNextUpdates(int n, int err) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_left_ = n;
  refuse_errno_ = err;
}

void FramebufferModel::FailNext(unsigned long request, int err) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_next_[request] = err;
}

std::vector<epd::epd_update_data> FramebufferModel::Updates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return updates_;
}

int FramebufferModel::refused_updates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

bool FramebufferModel::has_gamma() const {
  std::lock_guard<std::mutex> lock(mu_);
  return has_gamma_;
}

std::array<uint8_t, 256> FramebufferModel::gamma() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gamma_;
}

int FramebufferModel::gamma_sets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gamma_sets_;
}

int FramebufferModel::auto_update_mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return auto_update_;
}

}  // namespace board
}  // namespace plovo
