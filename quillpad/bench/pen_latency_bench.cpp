// From a pen report written to the digitizer until the segment's pixels are
// in the framebuffer memory, through the whole engine on the virtual board
// (default panel): 10,000 reports at 500 per second, each to a point no
// earlier segment touched, timed until that point's pixel turns black in the
// mapped page. Counters: median, p99 and worst in microseconds.
//
// Also the cost of one report's processing on the calling thread, with
// debug logging filtered out (as on a production device) and with it on
// (lines formatted and handed to a logger that drops them).
#define LOG_TAG "quillpad_bench"

#include <string.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <android/log.h>
#include <benchmark/benchmark.h>

#include "SkImageInfo.h"
#include "input_pen.h"
#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPowerState = "/sys/class/graphics/fb0/power_state";

void DropLine(const struct __android_logger_data*, const char*) {}

// Debug logging on (every line formatted, then dropped) or filtered out.
class DebugLogging {
 public:
  explicit DebugLogging(bool on) : saved_(__android_log_get_minimum_priority()) {
    if (on) __android_log_set_logger(DropLine);
    __android_log_set_minimum_priority(on ? ANDROID_LOG_VERBOSE : ANDROID_LOG_INFO);
  }
  ~DebugLogging() {
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(saved_);
  }

 private:
  int saved_;
};

// Serpentine over the panel, points 4 pixels apart and rows 6 apart: with a
// 3-pixel pen each new point's pixel is untouched by earlier segments (the
// row joints are 4 pixels from the next point as well).
std::vector<cursor_t> Path(int n, int width) {
  std::vector<cursor_t> pts;
  const int per_row = (width - 8) / 4;
  for (int i = 0; i < n; ++i) {
    const int row = i / per_row, k = i % per_row;
    const int x = row % 2 == 0 ? 4 + 4 * k : 4 + 4 * (per_row - 1 - k);
    pts.push_back(cursor_t{x, 10 + 6 * row});
  }
  return pts;
}

void BM_ReportToFramebuffer(benchmark::State& state) {
  const bool debug = state.range(0) != 0;
  const int reports = static_cast<int>(state.range(1));
  plovo::board::Board board;
  auto& fb = board.Add<plovo::board::FramebufferModel>();
  board.Add<plovo::board::ComposerModel>();
  auto input = plovo::board::AddStandardInput(board);
  board.WriteFile(kPowerState, "");
  const auto& prof = board.profile();

  std::vector<double> us;
  us.reserve(reports);
  for (auto _ : state) {
    DebugLogging logging(debug);
    NDrawSkia2FBInit();
    NDrawSetStrokeWidth(nullptr, nullptr, 3);
    // The whole panel is one region (Java's rectangle, rotated by code 3).
    int whole[4] = {0, 0, static_cast<int>(prof.yres), static_cast<int>(prof.xres)};
    setActiveRegions(1, whole);
    rotateActiveRegions();
    show_blank_screen();

    const std::vector<cursor_t> path = Path(reports, static_cast<int>(prof.xres));
    const uint8_t* page = reinterpret_cast<const uint8_t*>(fb.frame()) +
                          static_cast<size_t>(prof.yoffset) * prof.line_length;
    auto pixel = [&](const cursor_t& p) {
      // The engine stores the row one lower than the digitizer's value.
      const auto* px = reinterpret_cast<const volatile uint16_t*>(
          page + static_cast<size_t>(p.y + 1) * prof.line_length + 2 * static_cast<size_t>(p.x));
      return *px;
    };
    input.pen.Report({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_SYN, SYN_REPORT, 0}});
    input.pen.Report({{EV_ABS, ABS_X, input.pen.ToDeviceUnits(ABS_X, path[0].x)},
                      {EV_ABS, ABS_Y, input.pen.ToDeviceUnits(ABS_Y, path[0].y)},
                      {EV_ABS, ABS_PRESSURE, 2000},
                      {EV_KEY, BTN_TOUCH, 1},
                      {EV_SYN, SYN_REPORT, 0}});
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    int lost = 0;
    for (size_t i = 1; i < path.size(); ++i) {
      next.tv_nsec += 2000000;  // 500 reports per second
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      const cursor_t p = path[i];
      const auto t0 = Clock::now();
      input.pen.Report({{EV_ABS, ABS_X, input.pen.ToDeviceUnits(ABS_X, p.x)},
                        {EV_ABS, ABS_Y, input.pen.ToDeviceUnits(ABS_Y, p.y)},
                        {EV_SYN, SYN_REPORT, 0}});
      while (pixel(p) != 0) {
        sched_yield();
        if (Clock::now() - t0 > std::chrono::seconds(1)) {
          ++lost;
          break;
        }
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    input.pen.Report({{EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
    NDrawSkia2FBUnInit();
    if (lost > 0) state.SkipWithError("a segment never reached the framebuffer");
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["worst_us"] = us.back();
  state.counters["reports"] = static_cast<double>(us.size());
}
BENCHMARK(BM_ReportToFramebuffer)
    ->ArgNames({"debug_log", "reports"})
    ->Args({0, 10000})
    ->Args({1, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One report (x, y, pressure, report) through process_input on this thread,
// drawn into a bitmap in memory.
void BM_ProcessInputReport(benchmark::State& state) {
  const bool debug = state.range(0) != 0;
  plovo::board::Board board(plovo::board::Profile::Small(1404, 1872));
  board.Add<plovo::board::ComposerModel>();
  const int32_t saved_w = g_screen_width, saved_h = g_screen_height;
  g_screen_width = 1404;
  g_screen_height = 1872;
  Draw d;
  std::vector<uint16_t> pixels(1404 * 1872, 0xFFFF);
  d.fb_bitmap.setInfo(SkImageInfo::Make(1404, 1872, kRGB_565_SkColorType, kPremul_SkAlphaType),
                      1404 * 2);
  d.fb_bitmap.setPixels(pixels.data());
  d.stroke_paint.setStyle(SkPaint::kStroke_Style);
  d.stroke_paint.setStrokeCap(SkPaint::kRound_Cap);
  d.stroke_paint.setStrokeWidth(3);
  d.max_stroke_width = -1;
  input_device_t dev = {};
  dev.abs_x.maximum = 1404;
  dev.abs_y.maximum = 1872;
  dev.abs_pressure.maximum = 4095;
  dev.is_digitizer = true;
  reset_device_slots();
  add_device_slot(-1, "/dev/input", input_device_t{});
  add_device_slot(-1, "/dev/input/event1", dev);
  int whole[4] = {0, 0, 1872, 1404};
  setActiveRegions(1, whole);
  rotateActiveRegions();
  reset_pen_state();
  touch_t touch = {};
  auto ev = [&](uint16_t type, uint16_t code, int32_t value) {
    input_event e = {};
    e.type = type;
    e.code = code;
    e.value = value;
    process_input(&e, &touch, &d, 1);
  };
  DebugLogging logging(debug);
  ev(EV_KEY, BTN_TOUCH, 1);
  int i = 0;
  for (auto _ : state) {
    const int x = 4 + (i % 340) * 4, y = 10 + (i / 340 % 300) * 6;
    ev(EV_ABS, ABS_X, x);
    ev(EV_ABS, ABS_Y, y);
    ev(EV_ABS, ABS_PRESSURE, 2000);
    ev(EV_SYN, SYN_REPORT, 0);
    ++i;
    d.points.clear();  // as the draw thread does after each signal
  }
  setActiveRegions(0, nullptr);
  rotateActiveRegions();
  reset_device_slots();
  reset_pen_state();
  g_screen_width = saved_w;
  g_screen_height = saved_h;
}
BENCHMARK(BM_ProcessInputReport)->ArgName("debug_log")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
