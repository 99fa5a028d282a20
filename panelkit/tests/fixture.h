// What the in-process tests of libpanelkit share: a board with the EPD
// framebuffer, captured log lines, recorded sleeps and the module put back
// to its first-load state.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "epd/mxcfb.h"
#include "plovo/board/board.h"
#include "plovo/board/framebuffer.h"
#include "plovo/testing/log_capture.h"

namespace panelkit_test {

class Rig {
 public:
  explicit Rig(const plovo::board::Profile& profile, bool with_framebuffer = true);
  ~Rig();

  plovo::board::Board board;
  plovo::board::FramebufferModel* fb = nullptr;
  plovo::testing::LogCapture log;

  // Every MXCFB_SEND_UPDATE the driver received, accepted or not.
  std::vector<epd::epd_update_data> Sent() const;
  // Markers of the MXCFB_WAIT_FOR_UPDATE_COMPLETE requests, with the word
  // that followed each (the record's temp).
  std::vector<std::pair<uint32_t, uint32_t>> Waits() const;
  size_t Count(const std::string& request) const;
  bool Logged(int priority, const std::string& tag, const std::string& text) const;

  // Sleeps the library asked for since the rig was made.
  static std::vector<unsigned>& sleeps();
};

// Full-update record as the library builds it.
epd::epd_update_data Record(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                            uint32_t waveform, uint32_t update_mode, uint32_t marker,
                            uint32_t flags);
std::string Describe(const epd::epd_update_data& u);
bool SameBytes(const epd::epd_update_data& a, const epd::epd_update_data& b);

// fb_init, update(mode), fb_terminate.
void Refresh(uint32_t mode);

// Moves the library's current mapping to an address followed by an
// inaccessible page, so a read or write past its end faults at once instead
// of landing in a neighbouring mapping. Meant for mappings of whole pages.
class GuardedMapping {
 public:
  explicit GuardedMapping(int fd);
  ~GuardedMapping();
  bool ok() const { return guard_ != nullptr; }

 private:
  void* guard_ = nullptr;
  size_t guard_len_ = 0;
};

}  // namespace panelkit_test
