// libquillpad as the Java framework drives it, through qor.draw.nDrawHelper
// in the embedded VM: stroke width, start, drawing region, paint and pressure
// settings, then the pen, then stop. The library draws into the frame memory
// and its draw thread names each dirty rectangle it takes ("send update");
// the composer, released, would refresh those rectangles, so the simulator
// does that in its place and the ink reaches the panel.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "jvm.h"
#include "plovo/board/framebuffer.h"
#include "scenario_pen.h"
#include "sim.h"

namespace sim {
namespace {

constexpr int kStrokeWidth = 3;
constexpr int kMaxPressureWidth = 5;

// The class's native methods, static or on an instance, as the class
// declares them.
struct DrawHelper {
  Jvm* jvm = nullptr;
  jclass cls = nullptr;
  jobject obj = nullptr;

  jmethodID Find(const char* name, const char* sig) {
    JNIEnv* env = jvm->env();
    jmethodID m = env->GetStaticMethodID(cls, name, sig);
    if (m != nullptr) return m;
    env->ExceptionClear();
    m = env->GetMethodID(cls, name, sig);
    if (m == nullptr) env->ExceptionClear();
    return m;
  }
  // Calls name with the int arguments (an int array first when arr is set);
  // false with *error when the method is missing or threw.
  bool Call(const char* name, std::vector<jint> args, std::string* error, jintArray arr = nullptr) {
    JNIEnv* env = jvm->env();
    std::string sig = "(";
    if (arr != nullptr) sig += "[I";
    for (size_t i = 0; i < args.size(); ++i) sig += "I";
    sig += ")";
    jmethodID m = Find(name, (sig + "I").c_str());
    bool returns_int = m != nullptr;
    if (m == nullptr) m = Find(name, (sig + "V").c_str());
    if (m == nullptr) {
      *error = std::string("qor.draw.nDrawHelper has no method ") + name + sig;
      return false;
    }
    jvalue v[4] = {};
    size_t k = 0;
    if (arr != nullptr) v[k++].l = arr;
    for (jint a : args) v[k++].i = a;
    const bool is_static = obj == nullptr;
    if (returns_int) {
      if (is_static) env->CallStaticIntMethodA(cls, m, v);
      else env->CallIntMethodA(obj, m, v);
    } else {
      if (is_static) env->CallStaticVoidMethodA(cls, m, v);
      else env->CallVoidMethodA(obj, m, v);
    }
    return !jvm->TakeException(error);
  }
};

// Rectangles the draw thread names, handed to the refresher.
class UpdateWatch {
 public:
  void Add(double t_ms, int l, int t, int w, int h) {
    std::lock_guard<std::mutex> lock(mu_);
    stamps_.push_back({t_ms, l, t, l + w - 1, t + h - 1});
    pending_.push_back(stamps_.back());
    last_ms_ = t_ms;
    cv_.notify_all();
  }
  // The next rectangle and its index; the refresher is busy with it until
  // it asks for the next one.
  bool Next(UpdateStamp* u, size_t* index) {
    std::unique_lock<std::mutex> lock(mu_);
    busy_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return false;
    *u = pending_.front();
    pending_.pop_front();
    *index = taken_++;
    busy_ = true;
    return true;
  }
  // When the panel has shown the update that refreshed rectangle index.
  void SetDone(size_t index, double done_ms) {
    std::lock_guard<std::mutex> lock(mu_);
    if (index < stamps_.size()) stamps_[index].done_ms = done_ms;
  }
  // Until every rectangle named so far has been sent to the panel.
  void WaitDrained() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(3), [&] { return pending_.empty() && !busy_; });
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  double last_ms() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_ms_;
  }
  std::vector<UpdateStamp> stamps() {
    std::lock_guard<std::mutex> lock(mu_);
    return stamps_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<UpdateStamp> pending_;
  std::vector<UpdateStamp> stamps_;
  double last_ms_ = 0;
  bool stop_ = false;
  bool busy_ = false;
  size_t taken_ = 0;
};

// The visible page's grey levels inside area, as the driver sees them.
std::vector<uint8_t> FrameLayer(Context& ctx, const PanelRect& area) {
  const auto& p = ctx.board->profile();
  const int w = area.right - area.left, h = area.bottom - area.top;
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  const uint16_t* frame = ctx.fb->visible();
  for (int y = 0; y < h; ++y) {
    const uint16_t* row = frame + static_cast<size_t>(area.top + y) * (p.line_length / 2) + area.left;
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = plovo::board::FramebufferModel::Grey(row[x]);
  }
  return out;
}

bool WriteLayer(const std::vector<uint8_t>& px, const PanelRect& area, const std::string& path) {
  const uint32_t w = static_cast<uint32_t>(area.right - area.left), h = static_cast<uint32_t>(area.bottom - area.top);
  plovo::board::PanelImage layer(w, h);
  for (uint32_t y = 0; y < h; ++y) std::copy(px.begin() + y * w, px.begin() + (y + 1) * w, layer.row(y));
  return WritePanelPng(layer, path);
}

}  // namespace

void RunQuillpadSession(Context& ctx, ScenarioResult& r) {
  const PenInput* input = PenInputFor(ctx, "quillpad");
  if (input == nullptr) {
    r.skipped = true;
    r.skip_reason = "no pen input prepared";
    return;
  }
  DrawHelper dh;
  dh.jvm = ctx.jvm;
  std::string error;
  dh.cls = ctx.jvm->Class("qor/draw/nDrawHelper", &error);
  if (dh.cls == nullptr) {
    r.skipped = true;
    r.skip_reason = "libquillpad not available: " + error;
    return;
  }
  const auto& p = ctx.board->profile();
  const PanelRect area = PenArea(ctx.options, p, "quillpad");
  ClearPanel(ctx);
  r.lines.push_back("- pen input: " + input->source + " (" + input->ranges + ")");
  StartTrace(ctx, "quillpad");

  UpdateWatch watch;
  SetLogObserver([&](const char* tag, const char* msg) {
    const char* s = strstr(msg, " send update (");
    int l, t, w, h;
    if (s != nullptr && sscanf(s, " send update (%d %d %d %d)", &l, &t, &w, &h) == 4 && w > 0 && h > 0) {
      watch.Add(NowMs(), l, t, w, h);
    }
  });
  // The released composer's refresh of each rectangle the library drew.
  std::thread refresher([&] {
    pthread_setname_np(pthread_self(), "sim composer");  // as the trace shows it
    const int fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR);
    UpdateStamp u;
    size_t index = 0;
    uint32_t marker = 0;
    while (watch.Next(&u, &index)) {
      if (fd < 0) continue;
      epd::epd_update_data d{};
      d.left = static_cast<uint32_t>(std::max(0, u.left));
      d.top = static_cast<uint32_t>(std::max(0, u.top));
      d.width = static_cast<uint32_t>(std::min<int>(u.right + 1, static_cast<int>(p.xres)) - static_cast<int>(d.left));
      d.height = static_cast<uint32_t>(std::min<int>(u.bottom + 1, static_cast<int>(p.yres)) - static_cast<int>(d.top));
      d.waveform_mode = 4;  // A2, as pen ink is shown
      d.update_mode = epd::EPD_UPDATE_MODE_PARTIAL;
      d.update_marker = ++marker;
      const auto sent = TraceClock::now();
      TraceUpdate t;
      if (plovo::DevIoctl(fd, epd::MXCFB_SEND_UPDATE, &d) == 0 && ctx.trace != nullptr &&
          ctx.trace->LastUpdateOfThisThread(&t) && t.t >= sent) {
        watch.SetDone(index, NowMsAt(t.done));
      }
    }
    if (fd >= 0) close(fd);
  });

  // The library prints its draw thread's progress on standard output; it
  // goes to a log of the run, not over the simulator's summary.
  fflush(stdout);
  const int saved_out = dup(1);
  const int out_log = open(ctx.OutPath("quillpad.stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_log >= 0) dup2(out_log, 1);
  bool started = r.Time("NDrawSetStrokeWidth(3) before the start", [&](std::string* e) {
    return dh.Call("NDrawSetStrokeWidth", {kStrokeWidth}, e);
  });
  started = started && r.Time("NDrawSkia2FBInit", [&](std::string* e) { return dh.Call("NDrawSkia2FBInit", {}, e); });
  if (started) {
    r.Time("NDrawSetDrawRegion(writing area)", [&](std::string* e) {
      JNIEnv* env = ctx.jvm->env();
      jintArray a = env->NewIntArray(4);
      // The framework names regions in its own coordinates, a quarter turn
      // from the panel's; the library turns them back (x, y) -> (y, H - x).
      const int H = static_cast<int>(p.yres);
      const jint q[4] = {H - area.bottom, area.left, H - area.top, area.right};
      env->SetIntArrayRegion(a, 0, 4, q);
      const bool ok = dh.Call("NDrawSetDrawRegion", {}, e, a);
      env->DeleteLocalRef(a);
      return ok;
    });
    r.Time("NDrawSetPaintColor(black)", [&](std::string* e) {
      return dh.Call("NDrawSetPaintColor", {static_cast<jint>(0xFF000000u)}, e);
    });
    r.Time("NDrawSetPenType(1)", [&](std::string* e) { return dh.Call("NDrawSetPenType", {1}, e); });
    r.Time("NDrawSetMaxStrokeWidthWhenUsingPressure(5) after the start", [&](std::string* e) {
      return dh.Call("NDrawSetMaxStrokeWidthWhenUsingPressure", {kMaxPressureWidth}, e);
    });
    // The engine's start erases the page black; the composer, not held
    // until the pen comes down, draws the application's (white) page over
    // it again before the hand gets there.
    WhitePage(ctx);
    // The input thread finds the digitizer when it starts; a moment for it
    // to open and poll the devices before the pen comes near.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<PenSample> samples;
  std::vector<ReportStamp> reports;
  SessionPixels pixels;
  pixels.area = area;
  if (started) {
    reports = ReplaySession(ctx, "quillpad", input->recording, ctx.pen, area, &samples);
    // Until the draw thread has named the last rectangle (quiet for 150 ms).
    const double until = NowMs() + 3000;
    while (NowMs() < until && NowMs() - std::max(watch.last_ms(), reports.empty() ? 0 : reports.back().t_ms) < 150) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The drawing as the library left it in the frame memory, before its
    // stop lets go of the page, and the panel once the last update is done.
    watch.WaitDrained();
    WaitForPanel(ctx);
    pixels.panel = ctx.board->panel().Snapshot();
    pixels.drawn = FrameLayer(ctx, area);
    r.Expect("drawing layer written", WriteLayer(pixels.drawn, area, ctx.OutPath("quillpad_layer.png")));
    r.Time("NDrawSkia2FBUnInit", [&](std::string* e) { return dh.Call("NDrawSkia2FBUnInit", {}, e); });
  }
  watch.Stop();
  refresher.join();
  SetLogObserver(nullptr);
  fflush(stdout);
  if (saved_out >= 0) {
    dup2(saved_out, 1);
    close(saved_out);
  }
  if (out_log >= 0) close(out_log);
  const TraceLog trace = StopTrace(ctx);
  if (!started) return;
  FinishSession(ctx, r, "quillpad", AsReplayed(*ctx.pen, input->recording), reports, watch.stamps(), pixels, trace,
                *ctx.pen);
}

}  // namespace sim
