// The virtual board: a device tree under a temporary root plus models of the
// kernel drivers behind it, answering through the device-access seam. Test,
// benchmark and simulator code only; no deliverable links against it.
#pragma once

#include <sys/types.h>
#include <stdint.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plovo/devio.h"

namespace plovo {
namespace board {

// What the board looks like. Models read what concerns them.
struct Profile {
  // Panel (the EPD framebuffer and the display engine share it). The EPD
  // controller fetches whole 32-pixel groups and 128-row bands, so its driver
  // sizes the virtual screen to the aligned panel, two pages high; rows of
  // frame memory are therefore 1408 pixels apart, not 1404.
  uint32_t xres = 1404;
  uint32_t yres = 1872;
  uint32_t xres_virtual = 1408;
  uint32_t yres_virtual = 1920 * 2;
  uint32_t bits_per_pixel = 16;
  uint32_t line_length = 1408 * 2;  // bytes per row of frame memory
  uint32_t yoffset = 0;             // visible page starts at yoffset * line_length
  uint32_t rotate = 0;              // FB_ROTATE_*, as FBIOGET_VSCREENINFO reports it
  // Automatic update mode runs on the framebuffer core's deferred I/O: the
  // first write into the frame memory after the last refresh schedules the
  // next one this long after it (milliseconds). The public driver waits a
  // second; a device kernel may wait less. PLOVO_BOARD_DEFERRED_IO_MS in the
  // environment sets the default, so whole suites run under either.
  uint32_t deferred_io_ms = DefaultDeferredIoMs();
  // When the driver reads the frame memory for an update: at the request
  // (kSnapshot, older drivers) or when the update is processed, updates
  // queued meanwhile merging into it (kQueueAndMerge, the 4.x default).
  // PLOVO_BOARD_UPDATE_SCHEME ("snapshot" or "queue_and_merge") sets the
  // default.
  enum class UpdateScheme { kSnapshot, kQueueAndMerge };
  UpdateScheme update_scheme = DefaultUpdateScheme();
  // Under kQueueAndMerge, how long an update waits in the queue before the
  // driver processes it (microseconds): its work item and the controller.
  uint32_t update_queue_us = 2000;
  static uint32_t DefaultDeferredIoMs();
  static UpdateScheme DefaultUpdateScheme();

  // Pen digitizer ranges (ABS_X, ABS_Y, ABS_PRESSURE maxima; minima are 0).
  int32_t pen_max_x = 20967;
  int32_t pen_max_y = 15725;
  int32_t pen_max_pressure = 4095;

  // How long the panel takes to show a refresh, by waveform class, in ms:
  // A2-like (fast black and white), DU-like (direct update), GC16-like
  // (16 grey levels; also GC4 and the driver's automatic choice) and a full
  // initialisation. Honoured, times refresh_time_scale, when a client waits
  // for the update to complete; a scale of 0 completes updates at once.
  uint32_t refresh_ms_a2 = 120;
  uint32_t refresh_ms_du = 260;
  uint32_t refresh_ms_gc16 = 450;
  uint32_t refresh_ms_init = 2000;
  double refresh_time_scale = 0;
  // Nominal refresh time of an mxcfb waveform number (unscaled).
  uint32_t RefreshMs(uint32_t waveform) const;

  // A small panel for fast tests: w x h, single page, line_length = 2w.
  static Profile Small(uint32_t w, uint32_t h);
  // A w x h panel as the EPD driver sizes it: virtual width aligned to 32
  // pixels, height to 128 rows, two pages; rows are line_length apart.
  static Profile Epd(uint32_t w, uint32_t h);
};

// Simulated e-paper: 8-bit grey, what the panel shows after updates.
class PanelImage {
 public:
  PanelImage(uint32_t width, uint32_t height);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint8_t At(uint32_t x, uint32_t y) const;
  void Set(uint32_t x, uint32_t y, uint8_t v);
  // Copy of all pixels, row by row.
  std::vector<uint8_t> Snapshot() const;
  void Fill(uint8_t v);
  // 8-bit grey PNG; false on I/O error.
  bool WritePng(const std::string& path) const;
  // Models hold this while they write a rectangle so readers see whole updates.
  std::mutex& mutex() const { return mu_; }
  uint8_t* row(uint32_t y) { return &pixels_[static_cast<size_t>(y) * width_]; }

 private:
  uint32_t width_, height_;
  mutable std::mutex mu_;
  std::vector<uint8_t> pixels_;
};

// One request a model received, for assertions.
struct JournalEntry {
  std::string device;             // e.g. "fb0", "disp", "ion", "event1", "i2c-1"
  std::string request;            // e.g. "MXCFB_SEND_UPDATE", "open", "write"
  std::vector<uint8_t> data;      // argument bytes as received
  int result = 0;                 // what the call returned
};

// The entry of an open a model answered: the open flags as the caller passed
// them (a native int in data), so tests can tell a read-write open from a
// read-only one.
JournalEntry OpenEntry(const std::string& device, int flags, int result);
// The flags an OpenEntry recorded; -1 for an entry without them.
int OpenFlags(const JournalEntry& e);

class Journal {
 public:
  void Add(JournalEntry e);
  // Add(OpenEntry(...)), without building the entry when none is kept.
  void AddOpen(const std::string& device, int flags, int result);
  std::vector<JournalEntry> Entries() const;
  std::vector<JournalEntry> Entries(const std::string& device, const std::string& request) const;
  // Forgets the entries; the room they took is kept for the next ones.
  void Clear();

  // A run that never looks at the entries (a long soak) keeps none: with
  // keep off, Add only counts opens, and the models keep no other records of
  // their requests either. On by default.
  void Keep(bool keep);
  bool keeping() const { return keep_.load(std::memory_order_relaxed); }
  // Opens answered for device since the board was built, kept or not, and
  // not reset by Clear (a re-open is seen without a record per request).
  uint64_t Opens(const std::string& device) const;

 private:
  void CountOpenLocked(const std::string& device);
  mutable std::mutex mu_;
  std::atomic<bool> keep_{true};
  std::vector<JournalEntry> entries_;
  std::map<std::string, uint64_t> opens_;  // one node per device, not per request
};

class Board;

// A model of one kernel driver. Return true from Open/Ioctl to answer (set
// *result and errno as the syscall would), false to let the call through.
class Model {
 public:
  explicit Model(Board& board) : board_(board) {}
  virtual ~Model() = default;
  virtual bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
                    int* result) {
    return false;
  }
  // Called only for descriptors this model registered with Board::OwnFd.
  virtual bool Ioctl(int fd, unsigned long request, void* arg, int* result) { return false; }
  // Called only for descriptors this model registered with Board::OwnFd.
  virtual bool Read(int fd, void* buf, size_t count, ssize_t* result) { return false; }
  // Called only for descriptors this model registered with Board::OwnFd.
  virtual bool Write(int fd, const void* buf, size_t count, ssize_t* result) { return false; }
  // Asked of every model for any descriptor a library maps through the
  // seam (a model may know descriptors it did not register, such as the
  // dma-bufs it exported).
  virtual bool Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset, void** result) {
    return false;
  }
  // Called by Board::Add once the board answers for the model: only from
  // here on may the model make its nodes appear in the tree, so a reader
  // that sees a node (a directory scan, inotify) can use it at once.
  virtual void Added() {}

 protected:
  Board& board_;
};

class Board : public DeviceBackend {
 public:
  explicit Board(const Profile& profile = Profile());
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const Profile& profile() const { return profile_; }
  const std::string& root() const { return root_; }
  // Host path of a system path under this board's root.
  std::string Path(const std::string& system_path) const;

  Journal& journal() { return journal_; }
  PanelImage& panel() { return panel_; }

  // Adds a model; the board owns it and destroys models in reverse order.
  template <class M, class... Args>
  M& Add(Args&&... args) {
    auto m = std::make_unique<M>(*this, std::forward<Args>(args)...);
    M& ref = *m;
    {
      std::lock_guard<std::mutex> lock(mu_);
      models_.push_back(std::move(m));
    }
    ref.Added();
    return ref;
  }

  // Records that fd (opened by model) is answered by that model. The file's
  // identity is kept too, so a descriptor number reused by an unrelated open
  // after the library closed ours is not mistaken for the device, and a
  // duplicate of the descriptor is answered by the same model.
  void OwnFd(int fd, Model* model);
  void DisownFd(int fd);

  // File helpers relative to the root (parents are created).
  bool WriteFile(const std::string& system_path, const std::string& content, mode_t mode = 0644);
  bool ReadFile(const std::string& system_path, std::string* out) const;
  bool MakeDirs(const std::string& system_path);
  bool Remove(const std::string& system_path);
  bool Chmod(const std::string& system_path, mode_t mode);

  // DeviceBackend
  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;
  bool Read(int fd, void* buf, size_t count, ssize_t* result) override;
  bool Write(int fd, const void* buf, size_t count, ssize_t* result) override;
  bool Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset, void** result) override;

 private:
  Model* OwnerOf(int fd);
  struct Owned {
    Model* model;
    dev_t dev;
    ino_t ino;
  };
  Profile profile_;
  std::string root_;
  std::string saved_root_;
  bool had_saved_root_ = false;
  Journal journal_;
  PanelImage panel_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Model>> models_;
  // The models as they are now, taken under the lock and asked outside it
  // (a model's answer may call back into the board). Opens and mappings
  // happen on the libraries' own threads: a board this size allocates
  // nothing for them.
  struct ModelList {
    std::array<Model*, 24> fixed{};
    std::vector<Model*> more;
    size_t n = 0;
    Model* at(size_t i) const { return i < fixed.size() ? fixed[i] : more[i - fixed.size()]; }
  };
  ModelList Models() const;
  void SetOwnerLocked(int fd, const Owned& o);
  void EraseOwnerLocked(std::map<int, Owned>::iterator it);
  std::map<int, Owned> owned_;
  // Entries of closed descriptors, for the next opens (room made at start).
  std::vector<std::map<int, Owned>::node_type> spare_owned_;
};

}  // namespace board
}  // namespace plovo
