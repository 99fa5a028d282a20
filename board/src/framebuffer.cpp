#include "plovo/board/framebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "plovo/board/trace.h"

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
// The driver's timeouts count in jiffies (HZ = 100 on the device).
constexpr int64_t kJiffyMs = 10;

}  // namespace

FramebufferModel::FramebufferModel(Board& board) : Model(board) {
  const Profile& p = board.profile();
  // The driver's memory holds the virtual screen; a profile whose rows are
  // padded (line_length above 2 * xres_virtual) gets the room its visible
  // page needs, so no profile makes the model read past the memory.
  frame_bytes_ = std::max(static_cast<size_t>(p.xres_virtual) * p.yres_virtual * (p.bits_per_pixel / 8),
                          (static_cast<size_t>(p.yoffset) + p.yres) * p.line_length);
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
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  scan_cv_.notify_all();
  if (scanner_.joinable()) scanner_.join();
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

void FramebufferModel::Apply(const epd::epd_update_data& u, const uint8_t* page) {
  const Profile& p = board_.profile();
  if (page == nullptr) return;
  // The rectangle passed the driver's 32-bit check, so it may wrap: only
  // the part on the panel (in exact arithmetic) is drawn.
  // (A profile with rows shorter than the panel is cut to its rows.)
  const uint64_t right = std::min<uint64_t>(static_cast<uint64_t>(u.left) + u.width,
                                            std::min<uint64_t>(p.xres, p.line_length / 2));
  const uint64_t bottom = std::min<uint64_t>(static_cast<uint64_t>(u.top) + u.height, p.yres);
  PanelImage& panel = board_.panel();
  std::lock_guard<std::mutex> lock(panel.mutex());
  for (uint64_t y = u.top; y < bottom; ++y) {
    const uint16_t* src = reinterpret_cast<const uint16_t*>(page + static_cast<size_t>(y) * p.line_length);
    uint8_t* dst = panel.row(static_cast<uint32_t>(y));
    for (uint64_t x = u.left; x < right; ++x) {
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
  // mxc_epdc_fb_send_single_update: unknown update and waveform modes are
  // refused, and the rectangle is checked with unsigned 32-bit sums, so one
  // whose sum wraps passes (the caller has to protect itself from that).
  if (u.update_mode > epd::EPD_UPDATE_MODE_FULL || (u.waveform_mode > 255 && u.waveform_mode != kWaveformAuto) ||
      static_cast<uint32_t>(u.left + u.width) > p.xres || static_cast<uint32_t>(u.top + u.height) > p.yres) {
    ++refused_;
    errno = EINVAL;
    return -1;
  }
  updates_.push_back(u);
  Apply(u, reinterpret_cast<const uint8_t*>(visible()));
  // Markers of finished updates are forgotten, as the driver's list drops
  // them once they complete.
  const auto now = std::chrono::steady_clock::now();
  for (auto it = markers_.begin(); it != markers_.end();) {
    it = it->second <= now ? markers_.erase(it) : std::next(it);
  }
  auto it = update_time_.find(u.waveform_mode);
  // Without a time set for the waveform, the profile's panel time applies.
  const auto t = it != update_time_.end() ? it->second
                                          : std::chrono::microseconds(static_cast<int64_t>(
                                                p.RefreshMs(u.waveform_mode) * 1000.0 * p.refresh_time_scale));
  if (u.update_marker != 0) markers_[u.update_marker] = std::chrono::steady_clock::now() + t;
  if (BoardTracing()) {
    BoardEvent e;
    e.kind = BoardEvent::kUpdateRequest;
    e.device = "fb0";
    e.t = now;
    e.done = now + t;
    e.left = static_cast<int32_t>(u.left), e.top = static_cast<int32_t>(u.top);
    e.right = static_cast<int32_t>(u.left + u.width) - 1, e.bottom = static_cast<int32_t>(u.top + u.height) - 1;
    BoardTrace(e);
  }
  return 0;
}

int FramebufferModel::WaitForMarker(epd::epd_marker_data* m) {
  // mxc_epdc_fb_wait_update_complete: marker 0 is refused; a marker the
  // driver does not know (finished already, or never queued) answers 0; a
  // wait that ends in time answers the jiffies left of its timeout; one that
  // runs out answers -ETIMEDOUT. The wait consumes the marker either way.
  if (m->update_marker == 0) {
    errno = EINVAL;
    return -1;
  }
  std::unique_lock<std::mutex> lock(mu_);
  auto it = markers_.find(m->update_marker);
  const auto start = std::chrono::steady_clock::now();
  if (it == markers_.end() || it->second <= start) {
    if (it != markers_.end()) markers_.erase(it);
    return 0;
  }
  const auto done = it->second;
  markers_.erase(it);
  lock.unlock();
  if (done - start > kMarkerTimeout) {
    std::this_thread::sleep_for(kMarkerTimeout);
    errno = ETIMEDOUT;
    return -1;
  }
  std::this_thread::sleep_until(done);
  m->collision_result = 0;
  const auto left = kMarkerTimeout - (std::chrono::steady_clock::now() - start);
  const auto jiffies = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() / kJiffyMs;
  return static_cast<int>(std::max<int64_t>(1, jiffies));
}

void FramebufferModel::ScanLoop() {
  // fb_deferred_io: the driver learns of written pages by their faults and,
  // after the delay, mxc_epdc_fb_deferred_io refreshes the written rows at
  // full width (waveform auto, partial, no flags) while the automatic mode
  // is on. The model finds written rows by comparing the visible page with
  // what it held at the last scan.
  const Profile& p = board_.profile();
  const auto delay = std::chrono::milliseconds(p.deferred_io_ms);
  std::vector<uint8_t> now;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (auto_update_ != 1) {
      scan_cv_.wait(lock);
      continue;
    }
    scan_cv_.wait_for(lock, delay);
    if (stop_ || auto_update_ != 1) continue;
    if (!ReadPage(&now)) continue;
    int64_t first = -1, last = -1;
    for (uint32_t y = 0; y < p.yres; ++y) {
      const size_t at = static_cast<size_t>(y) * p.line_length;
      if (memcmp(&now[at], &shadow_[at], std::min<size_t>(p.xres * 2, p.line_length)) != 0) {
        if (first < 0) first = y;
        last = y;
      }
    }
    shadow_.swap(now);
    if (first < 0) continue;
    epd::epd_update_data u;
    memset(&u, 0, sizeof(u));
    u.top = static_cast<uint32_t>(first);
    u.width = p.xres;
    u.height = static_cast<uint32_t>(last - first + 1);
    u.waveform_mode = kWaveformAuto;
    u.update_mode = epd::EPD_UPDATE_MODE_PARTIAL;
    u.temp = epd::EPD_TEMP_USE_AMBIENT;
    Apply(u, shadow_.data());
    ++auto_refreshes_;
  }
}

bool FramebufferModel::ReadPage(std::vector<uint8_t>* out) const {
  const Profile& p = board_.profile();
  out->resize(static_cast<size_t>(p.yres) * p.line_length);
  const off_t at = static_cast<off_t>(p.yoffset) * p.line_length;
  // The deferred-I/O scan reads the memory with pread, not through our
  // mapping, so it never races a writer's mapping at the language level.
  // The descriptor is the scan's own and lives only for the read, so tests
  // that count the libraries' descriptors of the node see none of ours.
  const int fd = open(shm_path_.empty() ? path_.c_str() : shm_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pread(fd, out->data(), out->size(), at) == static_cast<ssize_t>(out->size());
  close(fd);
  return ok;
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
      var.rotate = p.rotate;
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
        // Rows written from now on are what deferred I/O picks up.
        if (v == 1 && auto_update_ != 1 && ReadPage(&shadow_) && !scanner_.joinable()) {
          scanner_ = std::thread(&FramebufferModel::ScanLoop, this);
        }
        auto_update_ = static_cast<int>(v);
        *result = 0;
      }
      scan_cv_.notify_all();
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
      const int err = errno;
      if (m.update_marker != 0) memcpy(arg, &m, sizeof(m));  // copied back as the driver does
      errno = err;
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

int FramebufferModel::auto_refreshes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return auto_refreshes_;
}

int FramebufferModel::auto_update_mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return auto_update_;
}

}  // namespace board
}  // namespace plovo
