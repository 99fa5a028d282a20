/*
 * Wraps a single Board in a C interface. plovo_board_create claims the process-wide slot in
 * g_alive and builds the board. plovo_board_add attaches the "input", "ion" or "disp" models at
 * most once each, and the handle keeps pointers to them so later calls can find them. The
 * remaining calls inject input, read back the journal, write files into the board, and read the
 * panel or ion statistics. plovo_board_destroy frees the handle and releases the slot. Failures
 * come back as negative errno values; input calls give -ENODEV until "input" has been added.
 */
#include "plovo/board/capi.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "plovo/board/board.h"
#include "plovo/board/disp.h"
#include "plovo/board/evdev.h"
#include "plovo/board/ion.h"

using plovo::board::Board;

// Handle behind the C API. added holds the model names already attached, so a repeat add is
// refused. inputs maps each input node name to its device. ion and disp stay null until their
// model is added.
struct plovo_board {
  std::unique_ptr<Board> board;
  std::set<std::string> added;
  std::map<std::string, plovo::board::InputDevice*> inputs;
  plovo::board::Ion* ion = nullptr;
  plovo::board::DisplayEngine* disp = nullptr;
};

namespace {
// The seam has one attach point per process, so one board at a time.
std::atomic<bool> g_alive{false};

// Truncates to len - 1 bytes and always terminates the string; for example, "composer" with len 4
// becomes "com". A null buffer or zero len writes nothing.
void CopyString(const std::string& s, char* out, size_t len) {
  if (out == nullptr || len == 0) return;
  const size_t n = std::min(s.size(), len - 1);
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

// Null arguments and unknown node names both give nullptr, which the callers turn into -ENODEV.
plovo::board::InputDevice* Input(plovo_board* b, const char* node) {
  if (b == nullptr || node == nullptr) return nullptr;
  auto it = b->inputs.find(node);
  return it == b->inputs.end() ? nullptr : it->second;
}
}  // namespace

extern "C" {

plovo_board* plovo_board_create(uint32_t width, uint32_t height) {
  bool expected = false;
  // The exchange succeeds only while no board is alive, so a second create returns nullptr until
  // the first is destroyed.
  if (!g_alive.compare_exchange_strong(expected, true)) return nullptr;
  auto* b = new plovo_board;
  // A zero width or height selects the default Profile; otherwise Small sizes the board to the
  // given dimensions.
  b->board = std::make_unique<Board>(width == 0 || height == 0 ? plovo::board::Profile()
                                                               : plovo::board::Profile::Small(width, height));
  return b;
}

void plovo_board_destroy(plovo_board* board) {
  if (board == nullptr) return;
  delete board;
  // The slot is released only after the board is deleted, so a new create cannot overlap the old
  // board's teardown.
  g_alive = false;
}

const char* plovo_board_root(const plovo_board* board) {
  // The returned pointer stays valid only as long as the board does.
  return board == nullptr ? nullptr : board->board->root().c_str();
}

int plovo_board_add(plovo_board* b, const char* model) {
  if (b == nullptr || model == nullptr) return -EINVAL;
  const std::string name = model;
  // A duplicate gives -EEXIST. An unknown name gives -EINVAL and is not recorded in added.
  if (b->added.count(name) != 0) return -EEXIST;
  if (name == "input") {
    auto in = plovo::board::AddStandardInput(*b->board);
    // Touch, pen and keys are registered under the node names from their specs;
    // plovo_board_pen_stroke looks up "event1" in this map.
    for (auto* d : {&in.touch, &in.pen, &in.keys}) b->inputs[d->spec().node] = d;
  } else if (name == "ion") {
    b->ion = &b->board->Add<plovo::board::Ion>();
  } else if (name == "disp") {
    b->disp = &b->board->Add<plovo::board::DisplayEngine>();
  } else {
    return -EINVAL;
  }
  b->added.insert(name);
  return 0;
}

int plovo_board_input_plug(plovo_board* b, const char* node, int plugged) {
  auto* d = Input(b, node);
  if (d == nullptr) return -ENODEV;
  if (plugged != 0) d->Plug(); else d->Unplug();
  return 0;
}

int plovo_board_input_write(plovo_board* b, const char* node, const int32_t* triples, size_t count,
                            int64_t time_us) {
  auto* d = Input(b, node);
  if (d == nullptr) return -ENODEV;
  // A null array is accepted only with count 0, which writes an empty batch.
  if (triples == nullptr && count != 0) return -EINVAL;
  std::vector<plovo::board::InputEventData> events;
  for (size_t i = 0; i < count; ++i) {
    // Triple i occupies triples[3i..3i+2]. The first two values are narrowed to uint16_t, and
    // every event shares time_us; for example, count 2 reads six ints.
    events.push_back({static_cast<uint16_t>(triples[3 * i]), static_cast<uint16_t>(triples[3 * i + 1]),
                      triples[3 * i + 2], time_us});
  }
  d->Write(events);
  return 0;
}

int plovo_board_pen_stroke(plovo_board* b, int rubber, const int32_t* xs, const int32_t* ys,
                           const int32_t* pressures, const int64_t* times_us, size_t count,
                           int panel_units) {
  auto* d = Input(b, "event1");
  if (d == nullptr) return -ENODEV;
  // Unlike plovo_board_input_write, an empty stroke is rejected here.
  if (count == 0 || xs == nullptr || ys == nullptr || pressures == nullptr) return -EINVAL;
  plovo::board::Stroke s;
  s.tool = rubber != 0 ? plovo::board::PenTool::kRubber : plovo::board::PenTool::kPen;
  s.panel_units = panel_units != 0;
  for (size_t i = 0; i < count; ++i) {
    // times_us is optional; when it is null, every point gets -1.
    s.points.push_back({xs[i], ys[i], pressures[i], times_us != nullptr ? times_us[i] : -1});
  }
  d->WriteStroke(s);
  return 0;
}

size_t plovo_board_journal_size(plovo_board* b) {
  return b == nullptr ? 0 : b->board->journal().Entries().size();
}

size_t plovo_board_journal_count(plovo_board* b, const char* device, const char* request) {
  if (b == nullptr) return 0;
  // A null filter is passed on as an empty string.
  return b->board->journal().Entries(device != nullptr ? device : "", request != nullptr ? request : "").size();
}

int plovo_board_journal_entry(plovo_board* b, size_t index, char* device, size_t device_len,
                              char* request, size_t request_len, int* result, uint8_t* data,
                              size_t data_len, size_t* data_size) {
  if (b == nullptr) return -EINVAL;
  auto entries = b->board->journal().Entries();
  // The index is into the unfiltered list, so it ranges over plovo_board_journal_size.
  if (index >= entries.size()) return -ERANGE;
  const auto& e = entries[index];
  CopyString(e.device, device, device_len);
  CopyString(e.request, request, request_len);
  if (result != nullptr) *result = e.result;
  // At most data_len bytes are copied, but data_size reports the full size so the caller can retry
  // with a bigger buffer; for example, a 10-byte entry with data_len 4 copies 4 and reports 10.
  if (data != nullptr) memcpy(data, e.data.data(), std::min(data_len, e.data.size()));
  if (data_size != nullptr) *data_size = e.data.size();
  return 0;
}

void plovo_board_journal_clear(plovo_board* b) {
  if (b != nullptr) b->board->journal().Clear();
}

int plovo_board_write_file(plovo_board* b, const char* path, const char* content, size_t len, uint32_t mode) {
  if (b == nullptr || path == nullptr || (content == nullptr && len != 0)) return -EINVAL;
  // Null content with len 0 writes an empty file. A false result from WriteFile becomes -EIO.
  return b->board->WriteFile(path, std::string(content != nullptr ? content : "", len), mode) ? 0 : -EIO;
}

int plovo_board_panel_pixel(plovo_board* b, uint32_t x, uint32_t y) {
  if (b == nullptr || x >= b->board->panel().width() || y >= b->board->panel().height()) return -EINVAL;
  return b->board->panel().At(x, y);
}

int plovo_board_write_png(plovo_board* b, const char* host_path) {
  if (b == nullptr || host_path == nullptr) return -EINVAL;
  return b->board->panel().WritePng(host_path) ? 0 : -EIO;
}

int64_t plovo_board_ion_live_bytes(plovo_board* b) {
  // Returns -ENODEV until "ion" has been added.
  if (b == nullptr || b->ion == nullptr) return -ENODEV;
  return static_cast<int64_t>(b->ion->Stats().live_bytes);
}

}  // extern "C"
