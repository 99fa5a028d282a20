#define LOG_TAG "plovo-board-disp"

#include "plovo/board/disp.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log/log.h>

#include <algorithm>

#include "plovo/board/trace.h"

namespace plovo {
namespace board {

using namespace plovo::kernel;

namespace {
const char* RequestName(unsigned long request) {
  switch (request) {
    case DISP_EINK_UPDATE_AREA: return "DISP_EINK_UPDATE_AREA";
    case DISP_GRAY8_BG_START: return "DISP_GRAY8_BG_START";
    case DISP_GRAY8_BG_ENABLE: return "DISP_GRAY8_BG_ENABLE";
    case DISP_EINK_WAIT_UPDATE: return "DISP_EINK_WAIT_UPDATE";
    default: return "unknown";
  }
}

// out is null when the journal keeps nothing.
void Append(std::vector<uint8_t>* out, const void* p, size_t n) {
  if (out == nullptr) return;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}
}  // namespace

DisplayEngine::DisplayEngine(Board& board) : Model(board) {
  board_.WriteFile(kDispPath, "", 0660);
  // Pen updates use the fast black-and-white waveform.
  const Profile& p = board.profile();
  duration_ = std::chrono::microseconds(static_cast<int64_t>(p.refresh_ms_a2 * 1000.0 * p.refresh_time_scale));
  // Room for the largest area there is, made now: the engine's working
  // memory is the kernel's, and growing it on an updating thread would show
  // in the process as the pen library's.
  plane_.assign(static_cast<size_t>(board.panel().width()) * board.panel().height(), 0);
}

DisplayEngine::~DisplayEngine() {
  // A wait still blocked would outlive us: wake it and let it leave first.
  std::unique_lock<std::mutex> lock(mu_);
  closing_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return blocked_ == 0; });
}

void DisplayEngine::ClearUpdates() {
  std::lock_guard<std::mutex> lock(mu_);
  // The room stays: the next stroke's updates fill it again, rather than
  // the vector growing anew on the drawing thread every time.
  updates_.clear();
}

std::vector<DispUpdate> DisplayEngine::updates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return updates_;
}

size_t DisplayEngine::waits_completed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waits_completed_;
}

DispGray8Background DisplayEngine::gray8_background() const {
  std::lock_guard<std::mutex> lock(mu_);
  return background_;
}

void DisplayEngine::SetUpdateDuration(std::chrono::microseconds duration) {
  std::lock_guard<std::mutex> lock(mu_);
  duration_ = duration;
}

void DisplayEngine::HoldUpdates() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void DisplayEngine::ReleaseUpdates() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = false;
  cv_.notify_all();
}

size_t DisplayEngine::blocked_waiters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return blocked_;
}

void DisplayEngine::FailNext(unsigned long request, int err) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[request].push_back(err);
}

bool DisplayEngine::Open(const char* system_path, const char* resolved_path, int flags, mode_t,
                         int* result) {
  if (strcmp(system_path, kDispPath) != 0) return false;
  // The node itself is the descriptor: the engine keeps no per-open state.
  const int fd = TEMP_FAILURE_RETRY(open(resolved_path, flags & ~(O_CREAT | O_TRUNC | O_EXCL)));
  const int err = errno;
  if (fd >= 0) board_.OwnFd(fd, this);
  board_.journal().AddOpen("disp", flags, fd >= 0 ? fd : -err);
  *result = fd;
  if (fd < 0) errno = err;
  return true;
}

bool DisplayEngine::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  std::unique_lock<std::mutex> lock(mu_);
  // Nothing is built for a journal that keeps nothing: these requests come
  // on the library's own threads, many a second.
  const bool keep = board_.journal().keeping();
  std::vector<uint8_t> data;
  std::vector<uint8_t>* rec = keep ? &data : nullptr;
  int r = 0;
  auto failure = failures_.find(request);
  if (failure != failures_.end() && !failure->second.empty()) {
    r = -failure->second.front();
    failure->second.erase(failure->second.begin());
  } else if (request == DISP_EINK_UPDATE_AREA || request == DISP_EINK_WAIT_UPDATE) {
    if (arg == nullptr) {
      r = -EFAULT;
    } else {
      disp_eink_update_args args;
      memcpy(&args, arg, sizeof(args));
      r = request == DISP_EINK_UPDATE_AREA ? UpdateLocked(args, rec) : WaitLocked(lock, args, rec);
    }
  } else if (request == DISP_GRAY8_BG_START) {
    if (arg == nullptr) {
      r = -EFAULT;
    } else {
      disp_gray8_background bg;
      memcpy(&bg, arg, sizeof(bg));
      Append(rec, &bg, sizeof(bg));
      struct stat st;
      const Profile& p = board_.profile();
      if (bg.enable != 0 && fstat(bg.fd, &st) != 0) {
        r = -EBADF;
      } else if (bg.x0 < 0 || bg.y0 < 0 || bg.x0 > bg.x1 || bg.y0 > bg.y1 ||
                 bg.x1 >= static_cast<int32_t>(p.xres) || bg.y1 >= static_cast<int32_t>(p.yres)) {
        r = -EINVAL;
      } else {
        background_.started = true;
        background_.enabled = bg.enable != 0;
        background_.fd = bg.fd;
        background_.area = disp_area{bg.x0, bg.y0, bg.x1, bg.y1};
      }
    }
  } else if (request == DISP_GRAY8_BG_ENABLE) {
    if (arg == nullptr) {
      r = -EFAULT;
    } else {
      const uint8_t on = *static_cast<const uint8_t*>(arg);
      Append(rec, &on, 1);
      background_.enabled = on != 0;
    }
  } else {
    r = -ENOTTY;
  }
  if (keep) board_.journal().Add(JournalEntry{"disp", RequestName(request), std::move(data), r});
  *result = r < 0 ? -1 : r;
  if (r < 0) errno = -r;
  return true;
}

namespace {
constexpr int64_t kFixedOne = int64_t{1} << 32;  // 1.0 in the crop's 32.32 words

// Whether the engine can show this enabled entry: a buffer layer of Y8
// input whose buffer holds its plane, with a crop that lies on the plane.
int CheckLayer(const disp_layer_config2& l, struct stat* st) {
  if (l.mode != 0 || l.format != DISP_FORMAT_8BIT_GRAY) return -EINVAL;
  if (fstat(l.y8_fd, st) != 0) return -EBADF;
  const uint64_t stride = l.size[0].width, rows = l.size[0].height;
  if (stride == 0 || rows == 0 || static_cast<uint64_t>(st->st_size) < stride * rows) return -EINVAL;
  if (l.crop.x < 0 || l.crop.y < 0 || l.crop.width < kFixedOne || l.crop.height < kFixedOne ||
      (l.crop.x >> 32) >= static_cast<int64_t>(stride) || (l.crop.y >> 32) >= static_cast<int64_t>(rows)) {
    return -EINVAL;
  }
  if (l.screen_win_width == 0 || l.screen_win_height == 0) return -EINVAL;
  return 0;
}
}  // namespace

int DisplayEngine::UpdateLocked(const disp_eink_update_args& args, std::vector<uint8_t>* journal) {
  const auto received = std::chrono::steady_clock::now();
  if (args.area == 0 || args.layers == 0) return -EFAULT;
  disp_area a;
  memcpy(&a, reinterpret_cast<const void*>(args.area), sizeof(a));
  const uint32_t mode = static_cast<uint32_t>(args.update_mode);
  Append(journal, &a, sizeof(a));
  Append(journal, &mode, sizeof(mode));
  // The journal keeps entry 0, the one the handwriting library fills.
  Append(journal, reinterpret_cast<const void*>(args.layers), sizeof(disp_layer_config2));
  if (args.layer_count == 0 || args.layer_count > DISP_LAYER_CONFIG_COUNT) return -EINVAL;
  // Every entry the block names is read, as the engine copies the array in.
  const size_t count = args.layer_count;
  disp_layer_config2 layers[DISP_LAYER_CONFIG_COUNT];
  memcpy(layers, reinterpret_cast<const void*>(args.layers), count * sizeof(disp_layer_config2));
  const Profile& p = board_.profile();
  if (a.left < 0 || a.top < 0 || a.left > a.right || a.top > a.bottom ||
      a.right >= static_cast<int32_t>(p.xres) || a.bottom >= static_cast<int32_t>(p.yres)) {
    return -EINVAL;
  }
  // A block with an enabled entry the engine cannot use is refused whole,
  // before anything reaches the panel.
  const disp_layer_config2* shown[DISP_LAYER_CONFIG_COUNT];
  size_t n_shown = 0;
  for (size_t i = 0; i < count; ++i) {
    const disp_layer_config2& l = layers[i];
    if (l.enable == 0) continue;
    struct stat st;
    const int r = CheckLayer(l, &st);
    if (r != 0) return r;
    shown[n_shown++] = &l;
  }
  // In z order, equal orders as listed; an insertion sort, since
  // std::stable_sort takes a buffer from the heap in every update.
  for (size_t i = 1; i < n_shown; ++i) {
    const disp_layer_config2* l = shown[i];
    size_t k = i;
    for (; k > 0 && shown[k - 1]->zorder > l->zorder; --k) shown[k] = shown[k - 1];
    shown[k] = l;
  }
  for (size_t i = 0; i < n_shown; ++i) {
    const disp_layer_config2* l = shown[i];
    const int r = ShowLocked(a, *l);
    if (r != 0) return r;
  }
  if (journal != nullptr) {
    updates_.push_back(DispUpdate{a, mode, layers[0], std::vector<disp_layer_config2>(layers, layers + count), received});
  }
  done_at_ = std::chrono::steady_clock::now() + duration_;
  if (BoardTracing()) {
    BoardEvent e;
    e.kind = BoardEvent::kUpdateRequest;
    e.device = "disp";
    e.t = received;
    e.done = done_at_;
    e.left = a.left, e.top = a.top, e.right = a.right, e.bottom = a.bottom;
    BoardTrace(e);
  }
  return 0;
}

int DisplayEngine::SetOutputRotation(int degrees) {
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return -EINVAL;
  std::lock_guard<std::mutex> lock(mu_);
  rotation_ = degrees;
  return 0;
}

int DisplayEngine::output_rotation() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rotation_;
}

namespace {
// Where panel pixel (x, y) of a window {wx, wy, ww, wh} falls in the layer's
// own (view) frame when the output is turned by rotation degrees. R and B are
// the window's far edges, exclusive, as the writing area's layout has them;
// so at 90 and 270 the window's first column (row) maps one past the plane
// and the plane's first row (column) lies under the edge just outside the
// window. That is the frame pen points are turned into, so ink lands under
// the pen.
void ViewOf(int rotation, int64_t wx, int64_t wy, int64_t ww, int64_t wh, int64_t x, int64_t y, int64_t* u,
            int64_t* v) {
  const int64_t R = wx + ww, B = wy + wh;
  switch (rotation) {
    case 90: *u = y - wy; *v = R - x; break;
    case 180: *u = R - x; *v = B - y; break;
    case 270: *u = B - y; *v = x - wx; break;
    default: *u = x - wx; *v = y - wy; break;
  }
}
}  // namespace

int DisplayEngine::ShowLocked(const disp_area& a, const disp_layer_config2& l) {
  // The layer shows its crop of the Y8 plane (rows size[0].width bytes
  // apart) in its screen window, one buffer pixel per panel pixel: panel
  // pixel (x, y) shows buffer (crop x + u, crop y + v), (u, v) being the
  // pixel in the view frame (ViewOf), as far as crop and plane reach. Only
  // the part of the window inside the area changes.
  const int64_t stride = l.size[0].width, rows = l.size[0].height;
  const int64_t cx = l.crop.x >> 32, cy = l.crop.y >> 32;
  const int64_t vw = std::min<int64_t>(l.crop.width >> 32, stride - cx);
  const int64_t vh = std::min<int64_t>(l.crop.height >> 32, rows - cy);
  const int64_t wx = l.screen_win_x, wy = l.screen_win_y;
  const int64_t ww = l.screen_win_width, wh = l.screen_win_height;
  const int64_t x0 = std::max<int64_t>(a.left, wx), y0 = std::max<int64_t>(a.top, wy);
  const int64_t x1 = std::min<int64_t>(a.right, wx + ww - 1), y1 = std::min<int64_t>(a.bottom, wy + wh - 1);
  if (x0 > x1 || y0 > y1) return 0;
  // The view rectangle the panel rectangle maps to (opposite corners map to
  // opposite corners at every rotation), clipped to the plane.
  int64_t ua, va, ub, vb;
  ViewOf(rotation_, wx, wy, ww, wh, x0, y0, &ua, &va);
  ViewOf(rotation_, wx, wy, ww, wh, x1, y1, &ub, &vb);
  const int64_t u0 = std::max<int64_t>(std::min(ua, ub), 0), u1 = std::min<int64_t>(std::max(ua, ub), vw - 1);
  const int64_t v0 = std::max<int64_t>(std::min(va, vb), 0), v1 = std::min<int64_t>(std::max(va, vb), vh - 1);
  if (u0 > u1 || v0 > v1) return 0;
  const size_t n = static_cast<size_t>(u1 - u0 + 1);
  // The area differs from update to update: one buffer kept and reused,
  // not an allocation of the area's size on the caller's thread each time.
  std::vector<uint8_t>& plane = plane_;
  const size_t need = n * static_cast<size_t>(v1 - v0 + 1);
  if (plane.size() < need) plane.resize(need);
  for (int64_t v = v0; v <= v1; ++v) {
    const off_t off = static_cast<off_t>((cy + v) * stride + cx + u0);
    if (pread(l.y8_fd, plane.data() + (v - v0) * n, n, off) != static_cast<ssize_t>(n)) {
      ALOGE("short read of the Y8 buffer at row %lld: %s", static_cast<long long>(cy + v), strerror(errno));
      return -EIO;
    }
  }
  std::lock_guard<std::mutex> panel_lock(board_.panel().mutex());
  for (int64_t y = y0; y <= y1; ++y) {
    uint8_t* dst = board_.panel().row(static_cast<uint32_t>(y));
    for (int64_t x = x0; x <= x1; ++x) {
      int64_t u, v;
      ViewOf(rotation_, wx, wy, ww, wh, x, y, &u, &v);
      if (u < u0 || u > u1 || v < v0 || v > v1) continue;
      dst[x] = plane[static_cast<size_t>((v - v0) * static_cast<int64_t>(n) + (u - u0))];
    }
  }
  return 0;
}

int DisplayEngine::WaitLocked(std::unique_lock<std::mutex>& lock, const disp_eink_update_args& args,
                              std::vector<uint8_t>* journal) {
  if (args.area == 0) return -EFAULT;
  disp_area a;
  memcpy(&a, reinterpret_cast<const void*>(args.area), sizeof(a));
  const uint32_t mode = static_cast<uint32_t>(args.update_mode);
  Append(journal, &a, sizeof(a));
  Append(journal, &mode, sizeof(mode));
  if (args.layers == 0) return -EFAULT;
  if (args.layer_count == 0 || args.layer_count > DISP_LAYER_CONFIG_COUNT) return -EINVAL;
  if (a.left > a.right || a.top > a.bottom) return -EINVAL;
  ++blocked_;
  for (;;) {
    if (closing_) break;
    if (held_) {
      cv_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= done_at_) break;
    cv_.wait_until(lock, done_at_);
  }
  --blocked_;
  if (closing_) {
    cv_.notify_all();
    return -EINTR;
  }
  ++waits_completed_;
  return 0;
}

}  // namespace board
}  // namespace plovo
