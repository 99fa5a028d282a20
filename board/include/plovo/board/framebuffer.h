// EPD framebuffer "/dev/graphics/fb0": frame memory that maps, the two
// screen-information requests and the mxcfb update requests, with updates
// copied from the visible page onto the board's panel image, read at the
// request or when the update is processed as the profile's update scheme
// says. In automatic update mode, pages written into the memory reach the
// panel by themselves after the profile's deferred-I/O delay.
//
// The driver learns of written pages by their write faults; the model finds
// them by comparing the memory with what it held at its last look, a few
// times per delay (less often when a look costs much), from the first open
// of the node on. A page written with the values it already held is
// therefore not seen as written.
#pragma once

#include <stdint.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "epd/mxcfb.h"
#include "plovo/board/board.h"

namespace plovo {
namespace board {

class FramebufferModel : public Model {
 public:
  explicit FramebufferModel(Board& board);
  ~FramebufferModel() override;

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;

  // Frame memory as the board sees it (the same pages the libraries map).
  uint16_t* frame() { return frame_; }
  size_t frame_bytes() const { return frame_bytes_; }
  // First pixel of the visible page.
  uint16_t* visible();

  // Time an update of this waveform takes before its marker completes.
  void SetUpdateTime(uint32_t waveform_mode, std::chrono::microseconds t);
  // The next n MXCFB_SEND_UPDATE requests are refused with err.
  void RefuseNextUpdates(int n, int err = EBUSY);
  // The next request with this number fails with err (any request).
  void FailNext(unsigned long request, int err);

  // The lists of updates are kept only while the board's journal keeps its
  // entries (Journal::Keep): a soak would otherwise grow them for ever.
  std::vector<epd::epd_update_data> Updates() const;  // accepted ones, in order
  // The updates as the driver drew them, merged ones as one, in order.
  std::vector<epd::epd_update_data> Processed() const;
  int refused_updates() const;
  bool has_gamma() const;
  std::array<uint8_t, 256> gamma() const;
  int gamma_sets() const;
  int auto_update_mode() const;  // -1 until set
  // Refreshes made by deferred I/O in automatic update mode, in order.
  std::vector<epd::epd_update_data> AutoUpdates() const;
  int auto_refreshes() const;  // counted whether kept or not
  // One flag per panel row: the row was the last of a span of written rows
  // that deferred I/O refreshed without it, and no update has drawn it
  // across the panel's width since. What was written there may be missing
  // from the panel through no fault of the writer.
  std::vector<bool> RowsLeftOut() const;
  // Called with every update once the panel shows it (a request, merged
  // ones as one, or a deferred-I/O refresh), on the thread that drew it but
  // outside the model's lock; nullptr removes it, waiting for a call under
  // way to return.
  void SetDrawnObserver(std::function<void(const epd::epd_update_data&)> observer);
  // Waits until no update waits in the driver's queue (all were read from
  // the frame memory and drawn); false after timeout.
  bool WaitProcessed(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Driver-side grey level of one RGB565 pixel (before gamma and flags).
  static uint8_t Grey(uint16_t rgb565);

 private:
  struct Queued {
    epd::epd_update_data u;
    std::vector<uint32_t> markers;
  };
  int SendUpdate(const epd::epd_update_data& u);
  // An update the driver checked: drawn now (snapshot) or queued.
  void SubmitLocked(const epd::epd_update_data& u, const uint8_t* memory);
  int WaitForMarker(epd::epd_marker_data* m);
  // Draws the rectangle of the visible page onto the panel; rows holds the
  // frame memory from row first_row on (line_length apart, rows counted from
  // the visible page). Caller holds mu_.
  void Apply(const epd::epd_update_data& u, const uint8_t* rows, uint32_t first_row);
  // Hands what Apply drew to the observer, with mu_ let go meanwhile.
  void NotifyDrawn(std::unique_lock<std::mutex>& lock);
  void QueueLoop();
  void DeferredIoLoop();
  // A copy of part of the frame memory, through the driver's view.
  bool ReadMemory(std::vector<uint8_t>* out, size_t offset, size_t len) const;

  std::string path_;
  std::string shm_path_;  // backing file of the frame memory, if in /dev/shm
  uint16_t* frame_ = nullptr;
  const uint8_t* driver_view_ = nullptr;  // a second mapping, read by the model's threads
  size_t frame_bytes_ = 0;

  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::map<uint32_t, std::chrono::steady_clock::time_point> markers_;
  std::map<uint32_t, std::chrono::microseconds> update_time_;
  int refuse_left_ = 0;
  int refuse_errno_ = EBUSY;
  int refused_ = 0;
  std::map<unsigned long, int> fail_next_;
  std::vector<epd::epd_update_data> updates_;
  std::vector<epd::epd_update_data> processed_;
  bool has_gamma_ = false;
  std::array<uint8_t, 256> gamma_{};
  int gamma_sets_ = 0;
  int auto_update_ = -1;
  bool stop_ = false;
  // The driver's update queue (kQueueAndMerge).
  std::vector<Queued> queue_;
  bool processing_ = false;
  std::thread queue_worker_;
  std::condition_variable queue_cv_;
  // Deferred I/O: its thread lives as long as the model, so that the threads
  // a library starts can be told from the board's; it looks at the memory
  // only once the node was opened.
  std::thread scanner_;
  std::condition_variable scan_cv_;
  bool watching_ = false;
  std::vector<uint8_t> defio_start_;  // the memory when deferred I/O began
  std::vector<epd::epd_update_data> auto_updates_;
  int auto_refreshes_ = 0;
  std::vector<bool> left_out_;
  // Drawn updates not yet handed to the observer.
  std::vector<epd::epd_update_data> drawn_;
  bool observed_ = false;
  std::mutex observer_mu_;
  std::function<void(const epd::epd_update_data&)> observer_;
};

}  // namespace board
}  // namespace plovo
