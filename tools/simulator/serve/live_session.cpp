// The two pen libraries as the writing page runs them, in the same calling
// order as the simulator's own pen sessions (scenario_inkscribe.cpp,
// scenario_quillpad.cpp) but open-ended: the pen comes from the page until
// the page goes.
#include "live_session.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "jvm.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "scenario_pen.h"

#ifdef PLOVO_SIM_HAVE_INKSCRIBE
#include "inkscribe/HandWriteHandler.h"
#endif

namespace sim {
namespace serve {
namespace {

#ifdef PLOVO_SIM_HAVE_INKSCRIBE

// Adds one to the std::atomic<int> the cookie points to (points_) for each callback whose code is
// 0; any other code adds nothing.
void OnPenEvent(int code, void* cookie, void* data) {
  static_cast<std::atomic<int>*>(cookie)->fetch_add(code == 0 ? 1 : 0);
}

// Runs libinkscribe on the panel's own digitizer inside its writing area, drawing into Skia
// bitmaps it hands the handler.
class InkscribeSession : public LiveSession {
 public:
  explicit InkscribeSession(Context& ctx) : ctx_(ctx), area_(PenArea(ctx.options, ctx.board->profile(), "inkscribe")) {}
  ~InkscribeSession() override { Stop(); }

  // The ARGB bitmap is owned by the session and cleared white before the handler exists; the gray8
  // and background buffers are asked for only after start() succeeds.
  bool Start(const PenSettings& s, std::string* error) override {
    const int w = area_.right - area_.left, h = area_.bottom - area_.top;
    argb_.allocN32Pixels(w, h);
    argb_canvas_.reset(new SkCanvas(argb_));
    argb_canvas_->clear(SK_ColorWHITE);
    handler_.reset(new android::HandWriteHandler(
        &surface_, android::Rect(area_.left, area_.top, area_.right, area_.bottom), OnPenEvent, &points_));
    handler_->setArgbCanvas(argb_canvas_.get(), &argb_);
    handler_->set_stroke_width(s.width);
    handler_->setPenType(s.pen_type);
    // The handler is dropped with started_ still false, so a later Stop does not call stop() on
    // it.
    if (handler_->start() != 0) {
      *error = "libinkscribe: start failed";
      handler_.reset();
      return false;
    }
    started_ = true;
    void* g = handler_->getGray8Buffer();
    void* b = handler_->getBgBuffer();
    if (g == nullptr || b == nullptr) {
      *error = "libinkscribe: no gray8 or background buffer after start";
      // started_ is already true here, so Stop calls the handler's stop() before freeing
      // everything.
      Stop();
      return false;
    }
    // installPixels wraps the handler's memory rather than copying it: one byte per gray8 pixel
    // and four per N32 pixel, so an area 400 wide gives rows of 400 and 1600 bytes.
    gray8_.installPixels(SkImageInfo::Make(w, h, kGray_8_SkColorType, kOpaque_SkAlphaType), g, static_cast<size_t>(w));
    bg_.installPixels(SkImageInfo::MakeN32Premul(w, h), b, static_cast<size_t>(w) * 4);
    gray8_canvas_.reset(new SkCanvas(gray8_));
    bg_canvas_.reset(new SkCanvas(bg_));
    handler_->setGray8Canvas(gray8_canvas_.get(), &gray8_);
    handler_->setBgCanvas(bg_canvas_.get(), &bg_);
    handler_->setPaintColor(static_cast<int>(0xFF000000u));
    return true;
  }

  // Can be called any number of times: once handler_ is null it returns at once. The canvases over
  // the handler's buffers are reset before the handler itself.
  void Stop() override {
    if (handler_ == nullptr) return;
    if (started_) handler_->stop();
    started_ = false;
    gray8_canvas_.reset();
    bg_canvas_.reset();
    handler_.reset();
    argb_canvas_.reset();
  }

  // Needs a successful Start, since handler_ is dereferenced unchecked.
  bool SetPenType(int type, std::string*) override {
    handler_->setPenType(type);
    return true;
  }
  // Sets the pressure maximum to the width itself, unlike Start's path in QuillpadSession, which
  // maps 3 to 5.
  bool SetWidth(int width, std::string*) override {
    handler_->set_stroke_width(width);
    handler_->setMaxStrokeWidthWhenUsingPressure(width);
    return true;
  }
  // libinkscribe reads panel_pen, while QuillpadSession reads ctx_.pen.
  plovo::board::InputDevice* device() const override { return ctx_.panel_pen; }
  PanelRect area() const override { return area_; }

 private:
  Context& ctx_;
  const PanelRect area_;
  android::Surface surface_;
  std::atomic<int> points_{0};
  std::unique_ptr<android::HandWriteHandler> handler_;
  bool started_ = false;
  SkBitmap argb_, gray8_, bg_;
  std::unique_ptr<SkCanvas> argb_canvas_, gray8_canvas_, bg_canvas_;
};

#endif  // PLOVO_SIM_HAVE_INKSCRIBE

// Rectangles libquillpad's draw thread names, in order, for the refresher
// that stands in for the released composer.
class RectQueue {
 public:
  void Add(const epd::epd_update_data& d) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(d);
    cv_.notify_all();
  }
  // Blocks until a rectangle is queued or Stop is called. Rectangles still queued after Stop are
  // returned one by one before it answers false, so the refresher sends them before it ends.
  bool Next(epd::epd_update_data* d) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return false;
    *d = pending_.front();
    pending_.pop_front();
    return true;
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<epd::epd_update_data> pending_;
  bool stop_ = false;
};

class QuillpadSession : public LiveSession {
 public:
  QuillpadSession(Context& ctx, jclass cls) : ctx_(ctx), cls_(cls), area_(PenArea(ctx.options, ctx.board->profile(), "quillpad")) {}
  ~QuillpadSession() override { Stop(); }

  // Order: queue, log observer, refresher, stdout redirect, then the library calls, so no
  // rectangle the draw thread names is lost.
  bool Start(const PenSettings& s, std::string* error) override {
    const auto& p = ctx_.board->profile();
    const int xres = static_cast<int>(p.xres), yres = static_cast<int>(p.yres);
    rects_.reset(new RectQueue);
    RectQueue* rects = rects_.get();
    // The lambda keeps a raw pointer to the queue; Stop clears the observer before it resets
    // rects_.
    SetLogObserver([rects, xres, yres](const char*, const char* msg) {
      const char* s = strstr(msg, " send update (");
      int l, t, w, h;
      if (s == nullptr || sscanf(s, " send update (%d %d %d %d)", &l, &t, &w, &h) != 4 || w <= 0 || h <= 0) return;
      epd::epd_update_data d{};
      d.left = static_cast<uint32_t>(std::max(0, l));
      d.top = static_cast<uint32_t>(std::max(0, t));
      if (static_cast<int>(d.left) >= xres || static_cast<int>(d.top) >= yres) return;
      // Clipped to the panel: l = -5, w = 20 gives left 0 and width 15; on a panel 1000 wide, l =
      // 990, w = 20 gives width 10.
      d.width = static_cast<uint32_t>(std::min(l + w, xres) - static_cast<int>(d.left));
      d.height = static_cast<uint32_t>(std::min(t + h, yres) - static_cast<int>(d.top));
      d.waveform_mode = 4;  // A2, as pen ink is shown
      d.update_mode = epd::EPD_UPDATE_MODE_PARTIAL;
      rects->Add(d);
    });
    // Each sent rectangle gets the next marker, 1, 2, 3…; if the framebuffer did not open,
    // rectangles are still taken from the queue but never sent.
    refresher_ = std::thread([rects] {
      const int fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR);
      epd::epd_update_data d;
      uint32_t marker = 0;
      while (rects->Next(&d)) {
        if (fd < 0) continue;
        d.update_marker = ++marker;
        plovo::DevIoctl(fd, epd::MXCFB_SEND_UPDATE, &d);
      }
      if (fd >= 0) close(fd);
    });
    // The library prints its draw thread's progress on standard output: to
    // a log of the run, not over the server's own lines.
    fflush(stdout);
    saved_out_ = dup(1);
    // Opened for appending, so successive sessions add to one log; the descriptor is closed once
    // fd 1 holds a copy of it.
    const int log = open(ctx_.OutPath("quillpad.stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      close(log);
    }
    bool ok = Call("NDrawSetStrokeWidth", {s.width}, error) && Call("NDrawSkia2FBInit", {}, error);
    // True only when both calls succeeded, and only then does Stop call NDrawSkia2FBUnInit.
    running_ = ok;
    if (ok) {
      JNIEnv* env = ctx_.jvm->env();
      jintArray a = env->NewIntArray(4);
      // The framework names regions a quarter turn from the panel's
      // coordinates; the library turns them back (x, y) -> (y, H - x).
      const jint q[4] = {yres - area_.bottom, area_.left, yres - area_.top, area_.right};
      // With top 200, bottom 400, left 100, right 300 and yres 1000, q is {600, 100, 800, 300}.
      env->SetIntArrayRegion(a, 0, 4, q);
      // Stops at the first call that fails, and *error names that one. A width of 3 gives a
      // pressure maximum of 5, the same as the simulator's own session; any other width is used as
      // it stands.
      ok = Call("NDrawSetDrawRegion", {}, error, a) &&
           Call("NDrawSetPaintColor", {static_cast<jint>(0xFF000000u)}, error) &&
           Call("NDrawSetPenType", {s.pen_type}, error) &&
           Call("NDrawSetMaxStrokeWidthWhenUsingPressure", {s.width == 3 ? 5 : s.width}, error);
      env->DeleteLocalRef(a);
      // The engine's start erases the page black; the composer draws the
      // application's white page over it before the pen comes.
      WhitePage(ctx_);
      // A moment for the input thread to open and poll the digitizers.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A failure after init still un-inits the library, joins the refresher and restores stdout.
    if (!ok) Stop();
    return ok;
  }

  // Does nothing before Start or after an earlier Stop.
  void Stop() override {
    if (rects_ == nullptr) return;
    if (running_) {
      std::string ignored;
      // Runs while the observer is still set, so rectangles named during the library's stop are
      // queued and later sent.
      Call("NDrawSkia2FBUnInit", {}, &ignored);
      running_ = false;
    }
    rects_->Stop();
    // The refresher first sends whatever is still queued, then ends.
    refresher_.join();
    SetLogObserver(nullptr);
    rects_.reset();
    fflush(stdout);
    if (saved_out_ >= 0) {
      dup2(saved_out_, 1);
      close(saved_out_);
      // Marks stdout as already restored.
      saved_out_ = -1;
    }
  }

  bool SetPenType(int type, std::string* error) override { return Call("NDrawSetPenType", {type}, error); }
  bool SetWidth(int width, std::string* error) override {
    return Call("NDrawSetStrokeWidth", {width}, error) &&
           Call("NDrawSetMaxStrokeWidthWhenUsingPressure", {width}, error);
  }
  plovo::board::InputDevice* device() const override { return ctx_.pen; }
  PanelRect area() const override { return area_; }

 private:
  // A static native method of qor.draw.nDrawHelper with int arguments (an
  // int array first when arr is set), returning int or nothing.
  bool Call(const char* name, std::vector<jint> args, std::string* error, jintArray arr = nullptr) {
    JNIEnv* env = ctx_.jvm->env();
    std::string sig = "(";
    if (arr != nullptr) sig += "[I";
    for (size_t i = 0; i < args.size(); ++i) sig += "I";
    sig += ")";
    // The int-returning signature is tried first, then the void one. An array-only call such as
    // NDrawSetDrawRegion looks for "([I)I", then "([I)V". The method's int result is discarded,
    // and v holds at most four arguments.
    jmethodID m = env->GetStaticMethodID(cls_, name, (sig + "I").c_str());
    const bool returns_int = m != nullptr;
    if (m == nullptr) {
      env->ExceptionClear();
      m = env->GetStaticMethodID(cls_, name, (sig + "V").c_str());
    }
    if (m == nullptr) {
      env->ExceptionClear();
      *error = std::string("qor.draw.nDrawHelper has no method ") + name + sig;
      return false;
    }
    jvalue v[4] = {};
    size_t k = 0;
    if (arr != nullptr) v[k++].l = arr;
    for (jint a : args) v[k++].i = a;
    if (returns_int) {
      env->CallStaticIntMethodA(cls_, m, v);
    } else {
      env->CallStaticVoidMethodA(cls_, m, v);
    }
    // Only a thrown Java exception counts as failure; *error then holds it.
    return !ctx_.jvm->TakeException(error);
  }

  Context& ctx_;
  jclass cls_;
  const PanelRect area_;
  std::unique_ptr<RectQueue> rects_;
  std::thread refresher_;
  int saved_out_ = -1;
  bool running_ = false;
};

}  // namespace

// Width 3 and pen type 1 for quillpad, pen type 0 for any other library.
PenSettings DefaultSettings(const std::string& library) {
  PenSettings s;
  s.width = 3;
  s.pen_type = library == "quillpad" ? 1 : 0;
  return s;
}

// The session comes back unstarted. libinkscribe needs no Java VM, and any name other than
// "inkscribe" is treated as quillpad.
std::unique_ptr<LiveSession> MakeSession(Context& ctx, const std::string& library, std::string* error) {
  if (library == "inkscribe") {
#ifdef PLOVO_SIM_HAVE_INKSCRIBE
    return std::unique_ptr<LiveSession>(new InkscribeSession(ctx));
#else
    *error = "libinkscribe is not part of this build";
    return nullptr;
#endif
  }
  if (ctx.jvm == nullptr) {
    *error = "the Java VM could not be started: " + ctx.jvm_error;
    return nullptr;
  }
  // Fails through *error when the class is not found, for instance if the library is not loaded.
  jclass cls = ctx.jvm->Class("qor/draw/nDrawHelper", error);
  if (cls == nullptr) return nullptr;
  return std::unique_ptr<LiveSession>(new QuillpadSession(ctx, cls));
}

}  // namespace serve
}  // namespace sim
