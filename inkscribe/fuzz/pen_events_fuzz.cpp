// Arbitrary input event sequences (any type, code and value, SYN_DROPPED
// anywhere, absurd ranges) through the reader's event handling into the
// draw thread's path building and drawing, on the fuzzer's thread.
//
// Input: a 12-byte header, then 8-byte events (type u16, code u16, value
// s32, little-endian). Header: rotation choice, pen type, maximum width,
// stroke width, rubber width, draw mode, rubber enabled, batch length, and
// max_pressure (s32). The writing area is fixed; the layers are small.
#include <android/log.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <list>
#include <memory>
#include <string>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/inkscribe.h"
#include "internal.h"
#include "plovo/properties.h"

namespace {

constexpr int kW = 48;
constexpr int kH = 40;
const char* const kRotations[] = {"0", "90", "180", "270", "45", "-90"};

struct Layers {
  Layers() {
    argb_memory.assign(static_cast<size_t>(kW) * kH, 0);
    gray_memory.assign(static_cast<size_t>(kW) * kH, 0xFF);
    argb.installPixels(SkImageInfo::Make(kW, kH, kRGBA_8888_SkColorType, kPremul_SkAlphaType),
                       argb_memory.data(), kW * 4);
    gray.installPixels(SkImageInfo::Make(kW, kH, kGray_8_SkColorType, kOpaque_SkAlphaType), gray_memory.data(), kW);
    argb_canvas = std::make_unique<SkCanvas>(argb);
    gray_canvas = std::make_unique<SkCanvas>(gray);
  }
  std::vector<uint32_t> argb_memory;
  std::vector<uint8_t> gray_memory;
  SkBitmap argb, gray;
  std::unique_ptr<SkCanvas> argb_canvas, gray_canvas;
};

bool Queued(pthread_mutex_t* mu, point_queue* q) {
  pthread_mutex_lock(mu);
  const bool any = !inkscribe::queue_empty(q);
  pthread_mutex_unlock(mu);
  return any;
}

template <class T>
T Read(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    // Stopping the renderer writes its snapshots under "/mnt": keep them
    // out of the host's.
    static char root[] = "/tmp/inkscribe-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr) abort();
    setenv("PLOVO_ROOT", root, 1);
    mkdir((std::string(root) + "/mnt").c_str(), 0755);
    return true;
  }();
  (void)once;
  if (size < 12) return 0;

  plovo::SetProperty("persist.sys.orientation", kRotations[data[0] % 6]);
  draw_set_pen_type(data[1] % 4);
  draw_set_max_strokewidth(data[2]);
  draw_set_rubber_width(data[4]);
  const int batch = 1 + data[7] % 16;
  max_pressure = Read<int32_t>(data + 8);

  // No surface: frames end at the display output's first check.
  android::HandWriteHandler handler(nullptr, android::Rect(4, 6, 44, 36), nullptr, nullptr);
  handler.draw_ctl = init_draw_thread(&handler, handler.layout);
  handler.report_ctl = init_input_report_thread(&handler);
  if (handler.draw_ctl == nullptr || handler.report_ctl == nullptr) abort();
  handler.draw_mutex = handler.draw_ctl->mutex;
  handler.draw_cond = handler.draw_ctl->cond;
  handler.report_mutex = handler.report_ctl->mutex;
  handler.report_cond = handler.report_ctl->cond;
  Layers layers;
  handler.setArgbCanvas(layers.argb_canvas.get(), &layers.argb);
  handler.setGray8Canvas(layers.gray_canvas.get(), &layers.gray);
  draw_set_stroke_width(data[3]);
  handler.set_draw_mode(static_cast<draw_mode>(data[5] % 4));
  handler.setRubberEnabled((data[6] & 1) != 0);
  inkscribe::ReaderResetPenState();
  inkscribe::ResetStrokeState();
  inkscribe::ReaderBindHandler(&handler);

  SkPath path;
  std::list<int> widths;
  android::Rect dirty;
  int width = 1;
  draw_mode mode = DRAW_MODE_NONE;
  int32_t frames = 0;
  auto cycle = [&] {
    // The draw thread's cycles, as long as points wait (an empty queue
    // would make the path building wait for more).
    while (Queued(handler.draw_mutex, &handler.draw_queue)) {
      path.reset();
      dirty = android::Rect::EMPTY_RECT;
      widths.clear();
      handler.draw_get_path_data_cb(&widths, &path, &dirty, &width, &mode);
      inkscribe::DrawBatch(&handler, &path, &widths, dirty, width, mode, &frames);
    }
    if (Queued(handler.report_mutex, &handler.report_queue)) handler.report_input_event_cb();
  };

  int n = 0;
  for (size_t at = 12; at + 8 <= size; at += 8) {
    inkscribe::ReaderHandleEvent(Read<uint16_t>(data + at), Read<uint16_t>(data + at + 2),
                                 Read<int32_t>(data + at + 4));
    if (++n % batch == 0) cycle();
  }
  cycle();

  inkscribe::ReaderBindHandler(nullptr);
  deinit_draw_thread();
  deinit_input_report_thread();
  handler.draw_ctl = handler.report_ctl = nullptr;
  handler.draw_mutex = handler.report_mutex = nullptr;
  handler.setArgbCanvas(nullptr, nullptr);
  handler.setGray8Canvas(nullptr, nullptr);
  return 0;
}
