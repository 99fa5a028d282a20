/*
 * Drives the handwriting handler in tests. PenClient builds a HandWriteHandler for a rectangle,
 * hands it an ARGB canvas, and starts it. After a successful start it wraps the handler's gray8
 * and background buffers in Skia layers. Its static Callback records or counts what the handler
 * reports, under a mutex that WaitPoints waits on. Pen writes evdev batches to a virtual
 * digitizer.
 */
#include "pen_fixture.h"

#include <linux/input.h>

#include <thread>

#include "inkscribe/inkscribe.h"

namespace inkscribe_test {

using plovo::board::InputEventData;

PenClient::PenClient(Rig& rig, android::Rect rect, std::function<void()> configure) {
  // The static Callback gets this as its cookie, so every report reaches this client.
  handler_ = std::make_unique<android::HandWriteHandler>(&surface_, rect, &PenClient::Callback, this);
  const int w = rect.width();
  const int h = rect.height();
  argb_ = std::make_unique<Layer>(w, h, kRGBA_8888_SkColorType);
  handler_->setArgbCanvas(argb_->canvas.get(), &argb_->bitmap);
  // The grey paint is global state, so it is reset before configure can change it.
  SkSetGreyPaint(1);  // solid black, whatever an earlier test left
  if (configure) configure();
  // If start fails, gray8_ and bg_ stay empty.
  if (handler_->start() != 0) return;
  // The client wraps the handler's ION memory in its own bitmaps.
  if (void* g = handler_->getGray8Buffer()) {
    // Gray8 rows are one byte per pixel, so the stride is w: 120 for a 120-wide rectangle.
    gray8_ = std::make_unique<Layer>(w, h, kGray_8_SkColorType, g, static_cast<size_t>(w));
    handler_->setGray8Canvas(gray8_->canvas.get(), &gray8_->bitmap);
  }
  if (void* b = handler_->getBgBuffer()) {
    // RGBA rows are four bytes per pixel: a width of 120 gives a stride of 480.
    bg_ = std::make_unique<Layer>(w, h, kRGBA_8888_SkColorType, b, static_cast<size_t>(w) * 4);
    handler_->setBgCanvas(bg_->canvas.get(), &bg_->bitmap);
  }
}

PenClient::~PenClient() {
  handler_->stop();
  handler_.reset();
  ForgetRendererLayers();
}

void PenClient::Callback(int code, void* cookie, void* data) {
  PenClient* self = static_cast<PenClient*>(cookie);
  Heard h{code, {}, 0};
  if (code == CALLBACK_INPUT_POINT) {
    // Only point reports are delayed; mode reports are never slowed.
    const int64_t d = self->delay_us_;
    if (d > 0) std::this_thread::sleep_for(std::chrono::microseconds(d));
    h.point = *static_cast<input_point_t*>(data);
  } else {
    // Any code other than a point is read as an int mode word.
    h.mode = *static_cast<int*>(data);
  }
  // The count grows before the keep check, so heard_count still rises when recording is off.
  self->heard_count_.fetch_add(1);
  if (!self->keep_heard_) return;
  std::lock_guard<std::mutex> lock(self->mu_);
  self->heard_.push_back(h);
  // Notifying under the lock wakes WaitPoints, which recounts the points on each wake.
  self->cv_.notify_all();
}

std::vector<Heard> PenClient::heard() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heard_;
}

std::vector<input_point_t> PenClient::points() const {
  std::vector<input_point_t> out;
  for (const Heard& h : heard()) {
    if (h.code == CALLBACK_INPUT_POINT) out.push_back(h.point);
  }
  return out;
}

bool PenClient::WaitPoints(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t k = 0;
    for (const Heard& h : heard_) k += h.code == CALLBACK_INPUT_POINT ? 1 : 0;
    return k >= n;
  });
}

bool PenClient::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The predicate is tested before the deadline, so polling may overrun by up to 2 ms.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Pen::Down(int x, int y, int p, bool rubber) {
  dev_.Report({{EV_KEY, static_cast<uint16_t>(rubber ? BTN_TOOL_RUBBER : BTN_TOOL_PEN), 1},
               {EV_ABS, ABS_X, x},
               {EV_ABS, ABS_Y, y},
               {EV_ABS, ABS_PRESSURE, p},
               {EV_KEY, BTN_TOUCH, 1},
               {EV_SYN, SYN_REPORT, 0}});
}

void Pen::Move(int x, int y, int p) {
  dev_.Report({{EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}, {EV_ABS, ABS_PRESSURE, p}, {EV_SYN, SYN_REPORT, 0}});
}

void Pen::Up(bool rubber) {
  // The pen-up takes two SYN batches: touch and pressure end first, then the tool leaves
  // proximity.
  dev_.Report({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
  dev_.Report({{EV_KEY, static_cast<uint16_t>(rubber ? BTN_TOOL_RUBBER : BTN_TOOL_PEN), 0}, {EV_SYN, SYN_REPORT, 0}});
}

void Pen::Stroke(const std::vector<std::array<int, 2>>& pts, int p, bool rubber) {
  // pts must not be empty.
  Down(pts[0][0], pts[0][1], p, rubber);
  for (size_t i = 1; i < pts.size(); ++i) Move(pts[i][0], pts[i][1], p);
  Up(rubber);
}

plovo::board::InputDeviceSpec PenSpec(const plovo::board::Profile& profile, const std::string& node) {
  return plovo::board::InputDeviceSpec::PenDigitizer(profile, node);
}

}  // namespace inkscribe_test
