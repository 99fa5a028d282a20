// EPD framebuffer "/dev/graphics/fb0": frame memory that maps, the two
// screen-information requests and the mxcfb update requests, with updates
// copied from the visible page onto the board's panel image. In automatic
// update mode, rows written into the memory reach the panel by themselves
// after the profile's deferred-I/O delay.
#pragma once

#include <stdint.h>

#include <array>
#include <chrono>
#include <condition_variable>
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

  std::vector<epd::epd_update_data> Updates() const;  // accepted ones, in order
  int refused_updates() const;
  bool has_gamma() const;
  std::array<uint8_t, 256> gamma() const;
  int gamma_sets() const;
  int auto_update_mode() const;  // -1 until set
  // Refreshes made by deferred I/O in automatic update mode.
  int auto_refreshes() const;

  // Driver-side grey level of one RGB565 pixel (before gamma and flags).
  static uint8_t Grey(uint16_t rgb565);

 private:
  int SendUpdate(const epd::epd_update_data& u);
  int WaitForMarker(epd::epd_marker_data* m);
  // Draws the rectangle of page (the visible page, rows line_length apart)
  // onto the panel; caller holds mu_.
  void Apply(const epd::epd_update_data& u, const uint8_t* page);
  void ScanLoop();
  bool ReadPage(std::vector<uint8_t>* out) const;

  std::string path_;
  std::string shm_path_;  // backing file of the frame memory, if in /dev/shm
  uint16_t* frame_ = nullptr;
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
  bool has_gamma_ = false;
  std::array<uint8_t, 256> gamma_{};
  int gamma_sets_ = 0;
  int auto_update_ = -1;
  // Deferred I/O of the automatic update mode.
  std::thread scanner_;
  std::condition_variable scan_cv_;
  bool stop_ = false;
  std::vector<uint8_t> shadow_;  // the visible page at the last scan
  int auto_refreshes_ = 0;
};

}  // namespace board
}  // namespace plovo
