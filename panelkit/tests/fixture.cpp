/*
 * Gives the tests a board whose library state starts each time from first-load values, plus
 * readers over what the board saw. A Rig resets the module's globals and properties on
 * construction and again on destruction, sends the library's sleep requests into one static list,
 * and can add the framebuffer model. Sent, Waits and Count read the board journal for requests on
 * "fb0" and turn their payloads back into driver structs. Record, Describe and SameBytes build and
 * compare expected update records byte for byte. GuardedMapping must be made after fb_init has set
 * fbmem, and fb_terminate must run before it is destroyed.
 */
#include "fixture.h"

#include <android/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "panelkit_internal.h"
#include "plovo/properties.h"

namespace panelkit_test {
namespace {

// The Rig constructor installs this as the library's sleep hook, so each value the library passes
// lands in Rig::sleeps() in call order.
void RecordSleep(unsigned usecs) { Rig::sleeps().push_back(usecs); }

// Called from both the constructor and the destructor, so a test that stops early still leaves
// clean state for the next one; an open framebuffer is terminated first so its mapping is gone
// before the globals it used are reset.
void ResetModule() {
  if (fbmem != nullptr) fb_terminate(-1);
  if (picture_file != nullptr) {
    fclose(picture_file);
    picture_file = nullptr;
  }
  forced_update_mode = 0;
  marker_val = 1;
  _gamma = 0.0f;
  current_whiteness_threshold = 255;
  g_white_threshold = 256;
  memset(g_gamma_lut, 0, sizeof(g_gamma_lut));
  applied_gamma = 0.0f;
  applied_whiteness_threshold = 255;
  dump_index = 0;
  // Clearing both properties keeps a gamma or threshold set by one test from reaching the next.
  plovo::ClearProperty("sys.gamma_correction");
  plovo::ClearProperty("persist.sys.whiteness_threshold");
}

}  // namespace

// A function-local static, so it exists before any rig and outlives each one; every Rig
// constructor clears it, so it holds only the sleeps since the latest rig was made.
std::vector<unsigned>& Rig::sleeps() {
  static std::vector<unsigned> s;
  return s;
}

// The reset runs before the hook goes in, so any sleep the teardown asks for is not recorded; fb
// stays null when with_framebuffer is false.
Rig::Rig(const plovo::board::Profile& profile, bool with_framebuffer) : board(profile) {
  ResetModule();
  sleeps().clear();
  panelkit::SetSleepForTest(RecordSleep);
  if (with_framebuffer) fb = &board.Add<plovo::board::FramebufferModel>();
}

Rig::~Rig() {
  ResetModule();
  panelkit::SetSleepForTest(nullptr);
}

// Each record is first filled with 0xEE, so a journal payload shorter than the struct leaves a
// visible pattern in its tail, and SameBytes against a zeroed Record fails instead of matching by
// chance.
std::vector<epd::epd_update_data> Rig::Sent() const {
  std::vector<epd::epd_update_data> out;
  for (const auto& e : const_cast<Rig*>(this)->board.journal().Entries("fb0", "MXCFB_SEND_UPDATE")) {
    epd::epd_update_data u;
    memset(&u, 0xEE, sizeof(u));
    memcpy(&u, e.data.data(), std::min(e.data.size(), sizeof(u)));
    out.push_back(u);
  }
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> Rig::Waits() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& e :
       const_cast<Rig*>(this)->board.journal().Entries("fb0", "MXCFB_WAIT_FOR_UPDATE_COMPLETE")) {
    epd::epd_marker_data m;
    memcpy(&m, e.data.data(), sizeof(m));
    out.emplace_back(m.update_marker, m.collision_result);
  }
  return out;
}

// Counts every journal entry on "fb0" whose request name equals the given one, whatever its
// payload.
size_t Rig::Count(const std::string& request) const {
  return const_cast<Rig*>(this)->board.journal().Entries("fb0", request).size();
}

// An exact match on priority, tag and the whole text, trailing newline included; substring checks
// go through log.Contains instead.
bool Rig::Logged(int priority, const std::string& tag, const std::string& text) const {
  for (const auto& l : log.Lines()) {
    if (l.priority == priority && l.tag == tag && l.text == text) return true;
  }
  return false;
}

// The memset zeroes padding and the reserved bytes too, so SameBytes can compare this against a
// driver record field by field and byte by byte.
epd::epd_update_data Record(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                            uint32_t waveform, uint32_t update_mode, uint32_t marker,
                            uint32_t flags) {
  epd::epd_update_data u;
  memset(&u, 0, sizeof(u));
  u.left = left;
  u.top = top;
  u.width = width;
  u.height = height;
  u.waveform_mode = waveform;
  u.update_mode = update_mode;
  u.update_marker = marker;
  u.temp = epd::EPD_TEMP_USE_AMBIENT;
  u.flags = flags;
  return u;
}

// Output longer than 255 characters is cut by snprintf; the reserved bytes are summed up as a
// single zero or NOT ZERO word.
std::string Describe(const epd::epd_update_data& u) {
  char buf[256];
  bool reserved_zero = true;
  for (uint8_t b : u.reserved) reserved_zero = reserved_zero && b == 0;
  snprintf(buf, sizeof(buf),
           "{left %u top %u width %u height %u waveform %u update_mode %u marker %u temp 0x%x "
           "flags 0x%x reserved %s}",
           u.left, u.top, u.width, u.height, u.waveform_mode, u.update_mode, u.update_marker,
           static_cast<unsigned>(u.temp), u.flags, reserved_zero ? "zero" : "NOT ZERO");
  return buf;
}

// Compares padding and reserved bytes as well, so both records need every byte set, as Record and
// Sent do.
bool SameBytes(const epd::epd_update_data& a, const epd::epd_update_data& b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

// When fb_init fails, neither update nor fb_terminate is called.
void Refresh(uint32_t mode) {
  const int fd = fb_init();
  if (fd < 0) return;
  update(mode, fd);
  fb_terminate(fd);
}

GuardedMapping::GuardedMapping(int fd) {
  const size_t len = panelkit::MappedLength();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Reserves the mapping rounded up to whole pages plus one extra PROT_NONE page; for 20480 bytes
  // and 4096-byte pages it reserves 24576 and the guard begins at offset 20480.
  const size_t rounded = (len + page - 1) / page * page;
  void* area = mmap(nullptr, rounded + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED || len == 0) return;
  // MAP_FIXED places the framebuffer over the start of the reservation, leaving only the final
  // page inaccessible.
  void* m = mmap(area, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  if (m == MAP_FAILED) {
    munmap(area, rounded + page);
    return;
  }
  // Same pages, new place: what the library wrote so far stays visible.
  munmap(fbmem, len);
  // From here the library reads and writes through the new address, and fb_terminate releases it
  // there.
  fbmem = static_cast<uint16_t*>(m);
  guard_ = static_cast<uint8_t*>(area) + rounded;
  guard_len_ = page;
}

// Only the guard page is unmapped here; the framebuffer part belongs to the library through fbmem.
GuardedMapping::~GuardedMapping() {
  if (guard_ != nullptr) munmap(guard_, guard_len_);
}

}  // namespace panelkit_test
