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
// Deferred I/O tracks the memory in pages of the device's size.
constexpr size_t kPageSize = 4096;

enum class Merge { kOk, kFail, kBlock };

// epdc_submit_merge: b joins a when their flags agree (or their rectangles
// are the same) and the rectangles touch; differing modes become a full
// update and differing waveforms "auto", whether or not the merge happens.
Merge MergeInto(epd::epd_update_data* a, const epd::epd_update_data& b) {
  const bool same_rect = a->left == b.left && a->top == b.top && a->width == b.width && a->height == b.height;
  if (a->flags != b.flags && !same_rect) return Merge::kBlock;
  if (a->update_mode != b.update_mode) a->update_mode = epd::EPD_UPDATE_MODE_FULL;
  if (a->waveform_mode != b.waveform_mode) a->waveform_mode = kWaveformAuto;
  if (a->left > b.left + b.width || b.left > a->left + a->width || a->top > b.top + b.height ||
      b.top > a->top + a->height) {
    return Merge::kFail;
  }
  const uint32_t left = std::min(a->left, b.left);
  const uint32_t top = std::min(a->top, b.top);
  const uint32_t right = std::max(a->left + a->width, b.left + b.width);
  const uint32_t bottom = std::max(a->top + a->height, b.top + b.height);
  a->left = left;
  a->top = top;
  a->width = right - left;
  a->height = bottom - top;
  a->flags = b.flags;
  return Merge::kOk;
}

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
    // The driver's own view, read only and read only by its threads: no
    // code writes through these addresses, so reading them never races a
    // writer at the language level, and it needs no descriptor of ours.
    void* v = mmap(nullptr, frame_bytes_, PROT_READ, MAP_SHARED, fd, 0);
    if (v == MAP_FAILED) abort();
    driver_view_ = static_cast<const uint8_t*>(v);
  }
  close(fd);
  left_out_.assign(p.yres, false);
  if (p.update_scheme == Profile::UpdateScheme::kQueueAndMerge) {
    queue_worker_ = std::thread(&FramebufferModel::QueueLoop, this);
  }
  if (frame_bytes_ > 0) scanner_ = std::thread(&FramebufferModel::DeferredIoLoop, this);
}

FramebufferModel::~FramebufferModel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  scan_cv_.notify_all();
  queue_cv_.notify_all();
  done_cv_.notify_all();
  if (scanner_.joinable()) scanner_.join();
  if (queue_worker_.joinable()) queue_worker_.join();
  if (frame_ != nullptr) munmap(frame_, frame_bytes_);
  if (driver_view_ != nullptr) munmap(const_cast<uint8_t*>(driver_view_), frame_bytes_);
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
  if (fd >= 0) {
    board_.OwnFd(fd, this);
    std::lock_guard<std::mutex> lock(mu_);
    // The memory as it is before the open returns: whatever the opener
    // writes from now on is seen as written.
    if (!watching_ && ReadMemory(&defio_start_, 0, frame_bytes_)) {
      watching_ = true;
      scan_cv_.notify_all();
    }
  }
  board_.journal().AddOpen("fb0", flags, fd);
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

void FramebufferModel::Apply(const epd::epd_update_data& u, const uint8_t* rows, uint32_t first_row) {
  const Profile& p = board_.profile();
  if (rows == nullptr) return;
  // The rectangle passed the driver's 32-bit check, so it may wrap: only
  // the part on the panel (in exact arithmetic) is drawn.
  // (A profile with rows shorter than the panel is cut to its rows.)
  const uint64_t right = std::min<uint64_t>(static_cast<uint64_t>(u.left) + u.width,
                                            std::min<uint64_t>(p.xres, p.line_length / 2));
  const uint64_t bottom = std::min<uint64_t>(static_cast<uint64_t>(u.top) + u.height, p.yres);
  PanelImage& panel = board_.panel();
  std::lock_guard<std::mutex> lock(panel.mutex());
  for (uint64_t y = u.top; y < bottom; ++y) {
    const uint16_t* src =
        reinterpret_cast<const uint16_t*>(rows + static_cast<size_t>(y - first_row) * p.line_length);
    uint8_t* dst = panel.row(static_cast<uint32_t>(y));
    for (uint64_t x = u.left; x < right; ++x) {
      uint8_t g = Grey(src[x]);
      if ((u.flags & epd::EPD_FLAG_USE_GAMMA) && has_gamma_) g = gamma_[g];
      if (u.flags & epd::EPD_FLAG_FORCE_MONOCHROME) g = g < 128 ? 0 : 255;
      if (u.flags & epd::EPD_FLAG_ENABLE_INVERSION) g = static_cast<uint8_t>(255 - g);
      dst[x] = g;
    }
  }
  if (u.left == 0 && right >= p.xres) {
    for (uint64_t y = u.top; y < bottom; ++y) left_out_[static_cast<size_t>(y)] = false;
  }
  if (observed_) drawn_.push_back(u);
}

void FramebufferModel::NotifyDrawn(std::unique_lock<std::mutex>& lock) {
  if (drawn_.empty()) return;
  std::vector<epd::epd_update_data> drawn;
  drawn.swap(drawn_);
  lock.unlock();
  {
    std::lock_guard<std::mutex> o(observer_mu_);
    if (observer_) {
      for (const auto& u : drawn) observer_(u);
    }
  }
  lock.lock();
}

void FramebufferModel::SetDrawnObserver(std::function<void(const epd::epd_update_data&)> observer) {
  std::lock_guard<std::mutex> o(observer_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    observed_ = observer != nullptr;
    if (!observed_) drawn_.clear();
  }
  observer_ = std::move(observer);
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
  if (board_.journal().keeping()) updates_.push_back(u);
  // Markers of finished updates are forgotten, as the driver's list drops
  // them once they complete.
  const auto now = std::chrono::steady_clock::now();
  for (auto it = markers_.begin(); it != markers_.end();) {
    it = it->second <= now ? markers_.erase(it) : std::next(it);
  }
  if (BoardTracing()) {
    // The request as the driver takes it; the panel is done the waveform's
    // time after it (under queue-and-merge, counted from the submit).
    auto it = update_time_.find(u.waveform_mode);
    const auto t = it != update_time_.end() ? it->second
                                            : std::chrono::microseconds(static_cast<int64_t>(
                                                  p.RefreshMs(u.waveform_mode) * 1000.0 * p.refresh_time_scale));
    BoardEvent e;
    e.kind = BoardEvent::kUpdateRequest;
    e.device = "fb0";
    e.t = now;
    e.done = now + t;
    e.left = static_cast<int32_t>(u.left), e.top = static_cast<int32_t>(u.top);
    e.right = static_cast<int32_t>(u.left + u.width) - 1, e.bottom = static_cast<int32_t>(u.top + u.height) - 1;
    BoardTrace(e);
  }
  SubmitLocked(u, reinterpret_cast<const uint8_t*>(visible()));
  NotifyDrawn(lock);
  return 0;
}

void FramebufferModel::SubmitLocked(const epd::epd_update_data& u, const uint8_t* memory) {
  const Profile& p = board_.profile();
  auto finish = [&](const epd::epd_update_data& done, const std::vector<uint32_t>& markers) {
    auto it = update_time_.find(done.waveform_mode);
    // Without a time set for the waveform, the profile's panel time applies.
    auto t = it != update_time_.end() ? it->second
                                      : std::chrono::microseconds(static_cast<int64_t>(
                                            p.RefreshMs(done.waveform_mode) * 1000.0 * p.refresh_time_scale));
    const auto at = std::chrono::steady_clock::now() + t;
    for (uint32_t m : markers) markers_[m] = at;
  };
  std::vector<uint32_t> markers;
  if (u.update_marker != 0) markers.push_back(u.update_marker);
  if (p.update_scheme == Profile::UpdateScheme::kSnapshot) {
    if (board_.journal().keeping()) processed_.push_back(u);
    Apply(u, memory, 0);
    finish(u, markers);
    return;
  }
  // Read when processed: until then the marker is known but not finished.
  for (uint32_t m : markers) markers_[m] = std::chrono::steady_clock::time_point::max();
  queue_.push_back(Queued{u, markers});
  queue_cv_.notify_all();
}

void FramebufferModel::QueueLoop() {
  // epdc_submit_work_func: the oldest queued update takes in the later ones
  // it can merge with (stopping at one it must not pass), then the frame
  // memory under the merged rectangle is read and drawn.
  const Profile& p = board_.profile();
  std::vector<uint8_t> rows;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (queue_.empty()) {
      queue_cv_.wait(lock);
      continue;
    }
    processing_ = true;
    queue_cv_.wait_for(lock, std::chrono::microseconds(p.update_queue_us), [&] { return stop_; });
    if (stop_) break;
    Queued a = queue_.front();
    queue_.erase(queue_.begin());
    for (auto it = queue_.begin(); it != queue_.end();) {
      const Merge m = MergeInto(&a.u, it->u);
      if (m == Merge::kBlock) break;
      if (m == Merge::kFail) {
        ++it;
        continue;
      }
      a.markers.insert(a.markers.end(), it->markers.begin(), it->markers.end());
      it = queue_.erase(it);
    }
    if (board_.journal().keeping()) processed_.push_back(a.u);
    const uint64_t top = a.u.top;
    const uint64_t bottom = std::min<uint64_t>(top + a.u.height, p.yres);
    if (top < bottom &&
        ReadMemory(&rows, static_cast<size_t>(p.yoffset + top) * p.line_length,
                   static_cast<size_t>(bottom - top) * p.line_length)) {
      Apply(a.u, rows.data(), static_cast<uint32_t>(top));
    }
    auto it = update_time_.find(a.u.waveform_mode);
    auto t = it != update_time_.end() ? it->second
                                      : std::chrono::microseconds(static_cast<int64_t>(
                                            p.RefreshMs(a.u.waveform_mode) * 1000.0 * p.refresh_time_scale));
    const auto at = std::chrono::steady_clock::now() + t;
    for (uint32_t m : a.markers) {
      auto mk = markers_.find(m);
      if (mk != markers_.end()) mk->second = at;  // a wait may have consumed it
    }
    NotifyDrawn(lock);
    processing_ = false;
    done_cv_.notify_all();
  }
}

bool FramebufferModel::WaitProcessed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return done_cv_.wait_for(lock, timeout, [&] { return stop_ || (queue_.empty() && !processing_); });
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
  const auto start = std::chrono::steady_clock::now();
  // A marker still queued finishes once its update is processed.
  const auto never = std::chrono::steady_clock::time_point::max();
  done_cv_.wait_until(lock, start + kMarkerTimeout, [&] {
    auto q = markers_.find(m->update_marker);
    return stop_ || q == markers_.end() || q->second != never;
  });
  auto it = markers_.find(m->update_marker);
  if (it != markers_.end() && it->second == never) {
    markers_.erase(it);
    errno = ETIMEDOUT;
    return -1;
  }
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

void FramebufferModel::DeferredIoLoop() {
  // fb_deferred_io_mkwrite and fb_deferred_io_work: the first write of a
  // cycle schedules the work once, after the delay; the work takes the pages
  // written until it runs and, in mxc_epdc_fb_deferred_io, refreshes the
  // rows they span at full width with a full update, if the automatic mode
  // is on when it runs. The span's rows come from the pages' offsets in the
  // memory, the last one clipped to the panel, and the height is y2 - y1, so
  // the span's last row is left out.
  const Profile& p = board_.profile();
  const auto delay = std::chrono::milliseconds(p.deferred_io_ms);
  // A few looks per delay: writes are seen at most a quarter delay late.
  const auto look = std::chrono::milliseconds(std::min<uint32_t>(std::max<uint32_t>(p.deferred_io_ms / 4, 5), 100));
  const size_t pages = (frame_bytes_ + kPageSize - 1) / kPageSize;
  std::vector<bool> dirty(pages, false);
  std::unique_lock<std::mutex> lock(mu_);
  scan_cv_.wait(lock, [&] { return stop_ || watching_; });
  std::vector<uint8_t> shadow;  // the memory at the last look
  shadow.swap(defio_start_);
  bool scheduled = false;
  auto due = std::chrono::steady_clock::time_point::max();
  auto next_look = std::chrono::steady_clock::now() + look;
  while (!stop_) {
    scan_cv_.wait_until(lock, std::min(next_look, due), [&] { return stop_; });
    if (stop_) break;
    lock.unlock();
    // Page by page against the last look, copying only what changed: a
    // look costs one pass over the memory, never a copy of all of it.
    const auto t0 = std::chrono::steady_clock::now();
    bool written = false;
    for (size_t i = 0; i < pages; ++i) {
      const size_t at = i * kPageSize;
      const size_t n = std::min(kPageSize, frame_bytes_ - at);
      if (memcmp(driver_view_ + at, &shadow[at], n) != 0) {
        memcpy(&shadow[at], driver_view_ + at, n);
        dirty[i] = true;
        written = true;
      }
    }
    const auto t = std::chrono::steady_clock::now();
    // A look that costs much (a large memory under a sanitizer or an
    // emulator) is made less often, so the model never takes more than a
    // fifth of a processor: a write is then seen a little later.
    next_look = t + std::max<std::chrono::steady_clock::duration>(look, 4 * (t - t0));
    lock.lock();
    if (written && !scheduled) {
      scheduled = true;
      due = t + delay;
    }
    if (!scheduled || t < due) continue;
    scheduled = false;
    due = std::chrono::steady_clock::time_point::max();
    if (auto_update_ == 1) {
      int64_t miny = INT64_MAX, maxy = 0;
      for (size_t i = 0; i < pages; ++i) {
        if (!dirty[i]) continue;
        const int64_t y1 = static_cast<int64_t>(i * kPageSize / p.line_length);
        const int64_t y2 = std::min<int64_t>(static_cast<int64_t>((i * kPageSize + kPageSize - 1) / p.line_length),
                                             static_cast<int64_t>(p.yres) - 1);
        miny = std::min(miny, y1);
        maxy = std::max(maxy, y2);
      }
      // mxc_epdc_fb_update_pages takes the rows as 16-bit values.
      const uint16_t y1 = static_cast<uint16_t>(miny), y2 = static_cast<uint16_t>(maxy);
      epd::epd_update_data u;
      memset(&u, 0, sizeof(u));
      u.top = y1;
      u.width = p.xres;
      u.height = static_cast<uint32_t>(static_cast<int>(y2) - static_cast<int>(y1));
      u.waveform_mode = kWaveformAuto;
      u.update_mode = epd::EPD_UPDATE_MODE_FULL;
      u.temp = epd::EPD_TEMP_USE_AMBIENT;
      ++auto_refreshes_;
      if (board_.journal().keeping()) auto_updates_.push_back(u);
      // The driver's own check, with its 32-bit sums.
      if (static_cast<uint32_t>(u.top + u.height) <= p.yres) {
        if (y2 < left_out_.size()) left_out_[y2] = true;
        SubmitLocked(u, shadow.data() + static_cast<size_t>(p.yoffset) * p.line_length);
        NotifyDrawn(lock);
      }
    }
    std::fill(dirty.begin(), dirty.end(), false);
  }
}

bool FramebufferModel::ReadMemory(std::vector<uint8_t>* out, size_t offset, size_t len) const {
  if (driver_view_ == nullptr || offset > frame_bytes_ || len > frame_bytes_ - offset) return false;
  out->assign(driver_view_ + offset, driver_view_ + offset + len);
  return true;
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
  if (request == FBIOBLANK) {
    // fb_blank: the argument is the blank level itself; the panel keeps its
    // image whatever the level.
    *result = 0;
    board_.journal().Add({"fb0", "FBIOBLANK", Bytes(&arg), 0});
    return true;
  }
  if (arg == nullptr) {
    errno = EFAULT;
    *result = -1;
    return true;
  }
  switch (request) {
    case FBIOPAN_DISPLAY:
    case FBIOPUT_VSCREENINFO: {
      // fb_pan_display and fb_set_var take valid values; the board keeps
      // its one layout.
      *result = 0;
      board_.journal().Add(
          {"fb0", request == FBIOPAN_DISPLAY ? "FBIOPAN_DISPLAY" : "FBIOPUT_VSCREENINFO", {}, 0});
      return true;
    }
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
        // Deferred I/O looks at the mode only when its work runs.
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
      // mxc_epdc_fb_ioctl answers what it does not know with EINVAL.
      errno = EINVAL;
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

std::vector<epd::epd_update_data> FramebufferModel::Processed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return processed_;
}

std::vector<bool> FramebufferModel::RowsLeftOut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return left_out_;
}

std::vector<epd::epd_update_data> FramebufferModel::AutoUpdates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return auto_updates_;
}

int FramebufferModel::auto_update_mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return auto_update_;
}

}  // namespace board
}  // namespace plovo
