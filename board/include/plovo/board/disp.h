// The sunxi display engine "/dev/disp" as the handwriting library drives it:
// e-ink area updates that show the enabled layers of the block's entries (a
// rectangle of each one's Y8 buffer) on the panel image, the wait for the
// engine, and the gray8 background switch.
//
// An update reads every entry the block names (at most 16). Each enabled
// entry must be a buffer layer (mode 0) of Y8 input (format 10) whose
// descriptor is open, whose buffer holds its plane 0 (size[0].width bytes a
// row, size[0].height rows) and whose crop (32.32 fixed-point words) starts
// on the plane and is at least one pixel; otherwise the whole block is
// refused (EBADF for the descriptor, EINVAL for the rest) and nothing is
// shown. The engine is modelled without scaling: the window shows the crop
// one pixel for one, in z-order. With the output rotation at 0 the crop's
// top-left corner is at the window's; turned by 90, 180 or 270 (the way the
// platform sets it to match the UI orientation) the window shows the plane
// turned with it, in the same frame the handwriting library turns pen points
// into (see SetOutputRotation).
//
// An update is copied when it is requested and finishes `update_duration`
// later (or, while updates are held, not before they are released); the wait
// request blocks until every update so far has finished. The gray8
// background is kept as state only: the panel shows what the updates put on
// it.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "plovo/board/board.h"
#include "plovo/kernel/sunxi_display.h"

namespace plovo {
namespace board {

// One accepted update request.
struct DispUpdate {
  kernel::disp_area area;             // as sent: right and bottom inclusive
  uint32_t update_mode;
  kernel::disp_layer_config2 layer0;  // entry 0 as it was at the request
  std::vector<kernel::disp_layer_config2> layers;  // every entry the block named
  std::chrono::steady_clock::time_point received;  // when the request arrived
};

struct DispGray8Background {
  bool started = false;      // a DISP_GRAY8_BG_START was accepted
  bool enabled = false;      // last switch: start's enable byte or DISP_GRAY8_BG_ENABLE
  int fd = -1;               // descriptor number the start named
  kernel::disp_area area{};  // x0, y0, x1, y1, inclusive
};

class DisplayEngine : public Model {
 public:
  explicit DisplayEngine(Board& board);
  ~DisplayEngine() override;

  // Kept only while the board's journal keeps its entries (Journal::Keep).
  std::vector<DispUpdate> updates() const;
  // Forgets the updates kept so far (a long run keeps memory flat).
  void ClearUpdates();
  size_t waits_completed() const;
  DispGray8Background gray8_background() const;

  // How long an update takes to finish (0 by default).
  void SetUpdateDuration(std::chrono::microseconds duration);
  // While held no update finishes, so waits block until ReleaseUpdates.
  void HoldUpdates();
  void ReleaseUpdates();
  // Waits blocked right now (lets a test see that a wait really blocks).
  size_t blocked_waiters() const;
  // The next request with this number fails with err; queued per request.
  void FailNext(unsigned long request, int err);
  // Turns the output: 0, 90, 180 or 270 degrees (else -EINVAL, unchanged).
  // With the window's far edges R = x + width and B = y + height, panel pixel
  // (x, y) shows plane pixel (crop x + u, crop y + v) where (u, v) is
  //   0: (x - window x, y - window y)   90: (y - window y, R - x)
  //   180: (R - x, B - y)               270: (B - y, x - window x)
  // and pixels that fall off the plane are left as they are. Set by whoever
  // sets the orientation; 0 at power-on.
  int SetOutputRotation(int degrees);
  int output_rotation() const;

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;

 private:
  int UpdateLocked(const kernel::disp_eink_update_args& args, std::vector<uint8_t>* journal);
  int ShowLocked(const kernel::disp_area& area, const kernel::disp_layer_config2& layer);
  int WaitLocked(std::unique_lock<std::mutex>& lock, const kernel::disp_eink_update_args& args,
                 std::vector<uint8_t>* journal);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DispUpdate> updates_;
  std::vector<uint8_t> plane_;  // ShowLocked's rows of the Y8 plane
  size_t waits_completed_ = 0;
  size_t blocked_ = 0;
  bool held_ = false;
  bool closing_ = false;
  int rotation_ = 0;
  std::chrono::microseconds duration_{0};
  std::chrono::steady_clock::time_point done_at_{};
  DispGray8Background background_;
  std::map<unsigned long, std::vector<int>> failures_;
};

}  // namespace board
}  // namespace plovo
