// Pen-to-panel latency on the virtual board with instant display updates:
// from the moment a pen report (SYN_REPORT) is written to the digitizer
// until the display engine receives the update request whose area covers
// that point. Handwriting (strokes of 100 reports along a smooth curve) at a
// fixed report rate; prints median, p99 and worst, and the same figures for
// a baseline of two bare thread hand-overs measured in the same run. With
// --sweep it doubles the rate until the queue grows, and prints the highest
// rate without a backlog.
//
//   inkscribe_latency_bench [--reports N] [--rate R] [--sweep]
//
// Defaults: 10000 reports at 500/s (20 s). A routine run: --reports 2000.
#include <android/log.h>
#include <linux/input.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "gui/Surface.h"
#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/inkscribe.h"
#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/disp.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/ion.h"
#include "internal.h"

namespace {

using plovo::board::InputDevice;

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The display engine, stamping each update request as it arrives.
class TimedDisplay : public plovo::board::DisplayEngine {
 public:
  using DisplayEngine::DisplayEngine;
  struct Stamp {
    int64_t ns;
    plovo::kernel::disp_area area;
  };
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override {
    if (request == plovo::kernel::DISP_EINK_UPDATE_AREA && arg != nullptr) {
      const int64_t t = NowNs();
      plovo::kernel::disp_eink_update_args args;
      memcpy(&args, arg, sizeof(args));
      Stamp s{t, {}};
      memcpy(&s.area, reinterpret_cast<const void*>(args.area), sizeof(s.area));
      std::lock_guard<std::mutex> lock(mu_);
      stamps_.push_back(s);
    }
    return DisplayEngine::Ioctl(fd, request, arg, result);
  }
  std::vector<Stamp> stamps() {
    std::lock_guard<std::mutex> lock(mu_);
    return stamps_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    stamps_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Stamp> stamps_;
};

struct Written {
  int64_t ns;
  int x, y;
};

struct Result {
  std::vector<double> latency_us;  // per report; < 0: never covered
  double write_us = 0;             // median time of the digitizer write itself
  double median = 0, p99 = 0, worst = 0;
  double first_tenth_median = 0, last_tenth_median = 0;
  size_t missing = 0;
};

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

constexpr int kPanelW = 1404, kPanelH = 1872;
const android::Rect kArea(100, 100, 1300, 1700);

// Handwriting: strokes of 100 reports along a Lissajous curve across the
// area, each point distinct from the last.
std::vector<std::array<int, 2>> Curve(int n) {
  std::vector<std::array<int, 2>> pts;
  for (int i = 0; i < n; ++i) {
    const double t = i * 0.013;
    const int x = 700 + static_cast<int>(500 * sin(3 * t + i * 1e-4));
    const int y = 900 + static_cast<int>(700 * sin(2 * t));
    if (!pts.empty() && pts.back()[0] == x && pts.back()[1] == y) {
      pts.push_back({x + 1, y});
    } else {
      pts.push_back({x, y});
    }
  }
  return pts;
}

// Calls report(i) for i = 0 .. reports - 1, each at its own tick of a
// steady rate starting 1 ms from now; stops early when report returns false.
template <typename F>
void Paced(int reports, int rate, F report) {
  const int64_t period = 1000000000LL / rate;
  int64_t next = NowNs() + 1000000;
  for (int i = 0; i < reports; ++i) {
    struct timespec ts = {static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    next += period;
    if (!report(i)) break;
  }
}

Result Run(plovo::board::Board& board, InputDevice& pen, TimedDisplay& disp, int reports, int rate) {
  disp.Clear();
  const std::vector<std::array<int, 2>> pts = Curve(reports);
  std::vector<Written> written;
  written.reserve(static_cast<size_t>(reports));
  std::vector<double> write_us;
  Paced(reports, rate, [&](int i) {
    const int x = pts[static_cast<size_t>(i)][0], y = pts[static_cast<size_t>(i)][1];
    const int p = 1000 + (i * 37) % 3000;
    const int64_t t = NowNs();
    if (i % 100 == 0) {
      pen.Report({{EV_KEY, BTN_TOOL_PEN, 1},
                  {EV_ABS, ABS_X, x},
                  {EV_ABS, ABS_Y, y},
                  {EV_ABS, ABS_PRESSURE, p},
                  {EV_KEY, BTN_TOUCH, 1},
                  {EV_SYN, SYN_REPORT, 0}});
      // A pen-down draws nothing yet: its point is covered by the first move.
      written.push_back({t, x, y});
    } else {
      pen.Report({{EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}, {EV_ABS, ABS_PRESSURE, p}, {EV_SYN, SYN_REPORT, 0}});
      written.push_back({t, x, y});
    }
    write_us.push_back((NowNs() - t) / 1000.0);
    if (i % 100 == 99 || i == reports - 1) {
      pen.Report({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
    }
    return true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<TimedDisplay::Stamp> stamps = disp.stamps();
  Result r;
  size_t from = 0;
  for (const Written& w : written) {
    while (from < stamps.size() && stamps[from].ns < w.ns) ++from;
    double lat = -1;
    for (size_t k = from; k < stamps.size(); ++k) {
      const auto& a = stamps[k].area;
      if (a.left <= w.x && w.x <= a.right && a.top <= w.y && w.y <= a.bottom) {
        lat = (stamps[k].ns - w.ns) / 1000.0;
        break;
      }
    }
    r.latency_us.push_back(lat);
  }
  std::vector<double> ok, first, last;
  const size_t n = r.latency_us.size();
  for (size_t i = 0; i < n; ++i) {
    const double l = r.latency_us[i];
    if (l < 0) {
      ++r.missing;
      continue;
    }
    ok.push_back(l);
    if (i < n / 10) first.push_back(l);
    if (i >= n - n / 10) last.push_back(l);
  }
  r.write_us = Quantile(write_us, 0.5);
  r.median = Quantile(ok, 0.5);
  r.p99 = Quantile(ok, 0.99);
  r.worst = ok.empty() ? 0 : *std::max_element(ok.begin(), ok.end());
  r.first_tenth_median = Quantile(first, 0.5);
  r.last_tenth_median = Quantile(last, 0.5);
  (void)board;
  return r;
}

void Print(const char* what, int reports, int rate, const Result& r) {
  printf("%s: %d reports at %d/s: median %.1f us, p99 %.1f us, worst %.1f us, uncovered %zu, "
         "median first/last tenth %.1f/%.1f us, digitizer write %.1f us\n",
         what, reports, rate, r.median, r.p99, r.worst, r.missing, r.first_tenth_median, r.last_tenth_median,
         r.write_us);
  fflush(stdout);
}

// The same hand-over without the library, as the baseline of the run: a
// report written to a socket wakes a reader in epoll_wait, which passes it
// to a second thread (real-time when the process may have it) under a mutex
// and condition variable, as the reader passes points to the draw thread.
// What the library adds to a report's latency is its latency over this.
Result Floor(int reports, int rate) {
  Result r;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return r;
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev = {};
  ev.events = EPOLLIN;
  epoll_ctl(ep, EPOLL_CTL_ADD, sv[1], &ev);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> handed;  // written stamps the reader passed on
  std::vector<int64_t> seen;    // when the second thread woke for each
  bool done = false;
  std::thread second([&] {
    sched_param sp = {};
    sp.sched_priority = 99;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // as the draw thread, when allowed
    std::unique_lock<std::mutex> lock(mu);
    size_t taken = 0;
    for (;;) {
      cv.wait(lock, [&] { return done || taken < handed.size(); });
      const int64_t t = NowNs();
      while (taken < handed.size()) {
        ++taken;
        seen.push_back(t);
      }
      if (done) break;
    }
  });
  std::thread reader([&] {
    for (;;) {
      epoll_event got;
      if (epoll_wait(ep, &got, 1, -1) != 1) continue;
      int64_t stamp;
      if (read(sv[1], &stamp, sizeof(stamp)) != sizeof(stamp) || stamp < 0) break;
      std::lock_guard<std::mutex> lock(mu);
      handed.push_back(stamp);
      cv.notify_one();
    }
  });
  Paced(reports, rate, [&](int) {
    const int64_t t = NowNs();
    return write(sv[0], &t, sizeof(t)) == sizeof(t);
  });
  const int64_t end = -1;
  if (write(sv[0], &end, sizeof(end)) != sizeof(end)) perror("floor: write");
  reader.join();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_one();
  }
  second.join();
  close(ep);
  close(sv[0]);
  close(sv[1]);
  for (size_t i = 0; i < seen.size(); ++i) r.latency_us.push_back((seen[i] - handed[i]) / 1000.0);
  r.median = Quantile(r.latency_us, 0.5);
  r.p99 = Quantile(r.latency_us, 0.99);
  r.worst = r.latency_us.empty() ? 0 : *std::max_element(r.latency_us.begin(), r.latency_us.end());
  return r;
}

// The draw thread's own work for one pen report, without any wake-up: the
// path building and drawing of one move and the display requests, on this
// thread, with the reader's handling of the report's four events first.
double DrawCycleUs(plovo::board::Board& board, int n) {
  android::Surface surface;
  android::HandWriteHandler h(&surface, kArea, nullptr, nullptr);
  const int w = kArea.width(), ht = kArea.height();
  std::vector<uint32_t> argb_memory(static_cast<size_t>(w) * ht);
  std::vector<uint8_t> gray_memory(static_cast<size_t>(w) * ht, 0xFF);
  SkBitmap argb, gray;
  argb.installPixels(SkImageInfo::Make(w, ht, kRGBA_8888_SkColorType, kPremul_SkAlphaType), argb_memory.data(),
                     static_cast<size_t>(w) * 4);
  gray.installPixels(SkImageInfo::Make(w, ht, kGray_8_SkColorType, kOpaque_SkAlphaType), gray_memory.data(),
                     static_cast<size_t>(w));
  SkCanvas argb_canvas(argb), gray_canvas(gray);
  h.setArgbCanvas(&argb_canvas, &argb);
  h.displayDeviceInit();
  h.draw_ctl = init_draw_thread(&h, h.layout);
  h.report_ctl = init_input_report_thread(&h);
  h.draw_mutex = h.draw_ctl->mutex;
  h.draw_cond = h.draw_ctl->cond;
  h.report_mutex = h.report_ctl->mutex;
  h.report_cond = h.report_ctl->cond;
  h.setGray8Canvas(&gray_canvas, &gray);
  inkscribe::ReaderBindHandler(&h);
  // Without an ION buffer the engine refuses the update (after the point the
  // latency is measured to); its error line is not part of the cost.
  __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
  const std::vector<std::array<int, 2>> pts = Curve(n);
  std::vector<double> us;
  SkPath path;
  std::list<int> widths;
  android::Rect dirty;
  int width = 1;
  draw_mode mode = DRAW_MODE_PEN;
  int32_t frames = 0;
  inkscribe::ReaderHandleEvent(EV_KEY, BTN_TOUCH, 1);
  for (int i = 0; i < n; ++i) {
    const int64_t t = NowNs();
    inkscribe::ReaderHandleEvent(EV_ABS, ABS_X, pts[static_cast<size_t>(i)][0]);
    inkscribe::ReaderHandleEvent(EV_ABS, ABS_Y, pts[static_cast<size_t>(i)][1]);
    inkscribe::ReaderHandleEvent(EV_ABS, ABS_PRESSURE, 2000);
    inkscribe::ReaderHandleEvent(EV_SYN, SYN_REPORT, 0);
    path.reset();
    widths.clear();
    dirty = android::Rect::EMPTY_RECT;
    h.draw_get_path_data_cb(&widths, &path, &dirty, &width, &mode);
    inkscribe::DrawBatch(&h, &path, &widths, dirty, width, mode, &frames);
    us.push_back((NowNs() - t) / 1000.0);
    h.report_input_event_cb();
  }
  inkscribe::ReaderHandleEvent(EV_KEY, BTN_TOUCH, 0);
  inkscribe::ReaderHandleEvent(EV_SYN, SYN_REPORT, 0);
  inkscribe::ReaderBindHandler(nullptr);
  deinit_draw_thread();
  deinit_input_report_thread();
  h.draw_ctl = h.report_ctl = nullptr;
  h.draw_mutex = h.report_mutex = nullptr;
  h.setArgbCanvas(nullptr, nullptr);
  h.setGray8Canvas(nullptr, nullptr);
  (void)board;
  return Quantile(us, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  int reports = 10000, rate = 500;
  bool sweep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reports" && i + 1 < argc) {
      reports = atoi(argv[++i]);
    } else if (a == "--rate" && i + 1 < argc) {
      rate = atoi(argv[++i]);
    } else if (a == "--sweep") {
      sweep = true;
    } else {
      fprintf(stderr, "usage: %s [--reports N] [--rate R] [--sweep]\n", argv[0]);
      return 2;
    }
  }
  if (reports < 1 || rate < 1) return 2;

  plovo::board::Profile profile;
  plovo::board::Board board(profile);
  board.Add<plovo::board::Ion>();
  TimedDisplay& disp = board.Add<TimedDisplay>();
  board.Add<plovo::board::FramebufferModel>();
  board.Add<plovo::board::ComposerModel>();
  board.MakeDirs("/mnt");
  board.Add<InputDevice>(plovo::board::InputDeviceSpec::TouchPanel(profile));
  InputDevice& pen = board.Add<InputDevice>(plovo::board::InputDeviceSpec::PenDigitizer(profile, "event1"), false);
  pen.Plug();

  android::Surface surface;
  android::HandWriteHandler handler(&surface, kArea, nullptr, nullptr);
  const int w = kArea.width(), h = kArea.height();
  std::vector<uint32_t> argb_memory(static_cast<size_t>(w) * h);
  SkBitmap argb;
  argb.installPixels(SkImageInfo::Make(w, h, kRGBA_8888_SkColorType, kPremul_SkAlphaType), argb_memory.data(),
                     static_cast<size_t>(w) * 4);
  SkCanvas argb_canvas(argb);
  handler.setArgbCanvas(&argb_canvas, &argb);
  if (handler.start() != 0) {
    fprintf(stderr, "start failed\n");
    return 1;
  }
  SkBitmap gray, bg;
  gray.installPixels(SkImageInfo::Make(w, h, kGray_8_SkColorType, kOpaque_SkAlphaType), handler.getGray8Buffer(),
                     static_cast<size_t>(w));
  bg.installPixels(SkImageInfo::Make(w, h, kRGBA_8888_SkColorType, kPremul_SkAlphaType), handler.getBgBuffer(),
                   static_cast<size_t>(w) * 4);
  SkCanvas gray_canvas(gray), bg_canvas(bg);
  handler.setGray8Canvas(&gray_canvas, &gray);
  handler.setBgCanvas(&bg_canvas, &bg);

  Run(board, pen, disp, 200, rate);  // warm-up: pages touched, caches filled
  const Result r = Run(board, pen, disp, reports, rate);
  Print("latency", reports, rate, r);
  const Result f = Floor(reports, rate);
  printf("baseline, the same two thread hand-overs without the library: median %.1f us, p99 %.1f us, "
         "worst %.1f us\n",
         f.median, f.p99, f.worst);
  printf("library over baseline: median %.2fx (+%.1f us), p99 %.2fx (+%.1f us)\n", r.median / f.median,
         r.median - f.median, r.p99 / f.p99, r.p99 - f.p99);
  fflush(stdout);

  if (sweep) {
    int best = 0;
    for (int rr = 500; rr <= 64000; rr *= 2) {
      const int n = std::max(2000, rr);  // about a second or more at each rate
      const Result s = Run(board, pen, disp, n, rr);
      Print("sweep", n, rr, s);
      // The queue grows when later reports wait longer than early ones (or
      // are never shown at all).
      const bool backlog = s.missing > static_cast<size_t>(n / 100) ||
                           s.last_tenth_median > 2.0 * s.first_tenth_median + 50.0;
      if (backlog) break;
      best = rr;
    }
    printf("highest rate without backlog: %d reports/s\n", best);
  }
  handler.stop();
  handler.setArgbCanvas(nullptr, nullptr);
  handler.setGray8Canvas(nullptr, nullptr);
  handler.setBgCanvas(nullptr, nullptr);
  printf("draw thread's own work per report (reader events, path, drawing, display requests; no wake-up): "
         "median %.1f us\n",
         DrawCycleUs(board, 2000));
  return 0;
}
