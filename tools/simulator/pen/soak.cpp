#include "soak.h"

#include <linux/input.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "plovo/board/board.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

size_t AllMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  size_t n = 0;
  while (std::getline(maps, line)) ++n;
  return n;
}

bool WaitOpened(PenLibrary& lib, const std::string& node, uint64_t before) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (lib.board().journal().Opens(node) <= before) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

SoakResult RunSoak(const std::string& library, PenLibrary& lib, const SessionConfig& c, const SoakPlan& plan) {
  SoakResult out;
  out.library = library;
  plovo::board::InputDevice& dev = lib.device("event1");
  // The soak looks at no request the board answers, only at how many opens
  // it saw: the board keeps no records of them, which would otherwise be
  // allocated on the library's threads and freed on this one.
  plovo::board::Journal& journal = lib.board().journal();
  struct KeepAgain {
    plovo::board::Journal& j;
    PenLibrary& l;
    ~KeepAgain() {
      j.Keep(true);
      l.KeepLog(true);
    }
  } keep_again{journal, lib};
  journal.Keep(false);
  lib.KeepLog(false);
  // Never more unread than half the smallest ring a reader gets: the soak
  // measures a library that keeps up, not one that drops.
  constexpr size_t kMaxUnread = 32;
  auto start = [&]() -> bool {
    const uint64_t opens = lib.board().journal().Opens("event1");
    std::string error;
    if (!lib.Start(&error)) {
      out.error = "start failed: " + error;
      return false;
    }
    if (!WaitOpened(lib, "event1", opens)) {
      out.error = "the library did not open the digitizer";
      return false;
    }
    return true;
  };
  if (!start()) return out;
  // A serpentine of strokes over the area, 100 reports each, points 2
  // pixels apart, pressure rising and falling.
  const int w = c.area_right - c.area_left - 20, h = c.area_bottom - c.area_top - 20;
  int x = 0, y = 0, dir = 2;
  uint64_t written = 0;
  auto t_last = Clock::now();
  uint64_t at_last = 0;
  // One buffer for every report: the soak's own allocations would otherwise
  // share the allocator with the library's threads.
  std::vector<plovo::board::InputEventData> events;
  events.reserve(8);
  auto report = [&](std::initializer_list<plovo::board::InputEventData> ev) {
    while (dev.unread() > kMaxUnread) std::this_thread::yield();
    events.assign(ev);
    events.push_back({EV_SYN, SYN_REPORT, 0, -1});
    dev.Report(events);
  };
  // What the library hands its client for one stroke, learnt from the
  // first stroke once it is quiet: each later stroke waits for as much, so
  // the soak runs as fast as the whole pen path keeps up, not only the
  // reader (a report thread left behind would pile up the points of many
  // strokes whenever the machine stalls it).
  // The sampling's own first use of the heap (the samples, reading /proc,
  // the output buffer) happens once here, so the first sample does not leave
  // it in the second.
  out.samples.reserve(plan.sample_every > 0 ? plan.reports / plan.sample_every + 1 : 1);
  lib.Quiesce();
  (void)ResidentBytes();
  (void)ProcessResources();
  (void)AllMappings();
  printf("%s soak: %llu reports\n", library.c_str(), static_cast<unsigned long long>(plan.reports));
  fflush(stdout);
  uint64_t per_stroke = 0;
  bool learnt = false;
  auto finish_stroke = [&](uint64_t handled_before) {
    if (!learnt) {
      uint64_t last = lib.Handled();
      auto quiet_since = Clock::now();
      const auto end = quiet_since + std::chrono::seconds(5);
      while (Clock::now() < end && Clock::now() - quiet_since < std::chrono::milliseconds(200)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t now = lib.Handled();
        if (now != last) {
          last = now;
          quiet_since = Clock::now();
        }
      }
      per_stroke = last - handled_before;
      learnt = true;
      return;
    }
    if (per_stroke == 0) return;
    // A stroke that loses points (a restart dropping what its client was
    // not told yet) only costs the wait.
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (lib.Handled() - handled_before < per_stroke && Clock::now() < end) std::this_thread::yield();
  };
  while (written < plan.reports) {
    // What the composer and the log keep is not the library's either:
    // forgotten stroke by stroke, so that it neither grows nor leaves the
    // allocator holding the high-water mark of a whole interval.
    lib.ForgetRecords();
    constexpr int kPerStroke = 100;
    const uint64_t handled_before = lib.Handled();
    for (int i = 0; i < kPerStroke && written < plan.reports; ++i) {
      x += dir;
      if (x < 0 || x >= w) {
        dir = -dir;
        x += 2 * dir;
        y = (y + 3) % h;
      }
      const int32_t dx = c.to_device_x(c.area_left + 10 + x), dy = c.to_device_y(c.area_top + 10 + y);
      const int32_t p = c.max_pressure / 4 + (c.max_pressure / 2) * (i % 50) / 50;
      if (i == 0) {
        report({{EV_KEY, BTN_TOOL_PEN, 1, -1}, {EV_ABS, ABS_X, dx, -1}, {EV_ABS, ABS_Y, dy, -1},
                {EV_ABS, ABS_PRESSURE, p, -1}, {EV_KEY, BTN_TOUCH, 1, -1}});
      } else if (i == kPerStroke - 1) {
        report({{EV_ABS, ABS_X, dx, -1}, {EV_ABS, ABS_Y, dy, -1}, {EV_ABS, ABS_PRESSURE, 0, -1},
                {EV_KEY, BTN_TOUCH, 0, -1}});
        report({{EV_KEY, BTN_TOOL_PEN, 0, -1}});
        finish_stroke(handled_before);
      } else {
        report({{EV_ABS, ABS_X, dx, -1}, {EV_ABS, ABS_Y, dy, -1}, {EV_ABS, ABS_PRESSURE, p, -1}});
      }
      ++written;
      if (written % plan.replug_every == 0) {
        const uint64_t opens = lib.board().journal().Opens("event1");
        dev.Unplug();
        dev.Plug();
        if (!WaitOpened(lib, "event1", opens)) {
          out.error = "the library did not open the digitizer again";
          return out;
        }
      } else if (written % plan.restart_every == 0) {
        lib.Stop();
        lib.AfterStop();
        if (!start()) return out;
      }
      if (written % plan.sample_every == 0) {
        const auto now = Clock::now();
        const double s = std::chrono::duration<double>(now - t_last).count();
        lib.ForgetRecords();
        lib.Quiesce();
        SoakSample smp;
        smp.reports = written;
        smp.reports_per_s = s > 0 ? static_cast<double>(written - at_last) / s : 0;
        smp.resident_bytes = ResidentBytes();
        const HeldResources r = ProcessResources();
        smp.descriptors = r.descriptors;
        smp.threads = r.threads;
        smp.mappings = AllMappings();
        out.samples.push_back(smp);
        printf("%s %8llu reports: %llu kB resident, %zu descriptors, %zu mappings, %zu threads, %.0f reports/s\n",
               library.c_str(), static_cast<unsigned long long>(written),
               static_cast<unsigned long long>(smp.resident_bytes / 1024), smp.descriptors, smp.mappings,
               smp.threads, smp.reports_per_s);
        fflush(stdout);
        t_last = Clock::now();
        at_last = written;
      }
    }
  }
  lib.Stop();
  lib.AfterStop();
  return out;
}

std::string SoakJson(const std::vector<SoakResult>& results) {
  std::ostringstream j;
  j << "{\n  \"soak\": [\n";
  for (size_t i = 0; i < results.size(); ++i) {
    const SoakResult& r = results[i];
    j << "    {\"library\": \"" << r.library << "\", \"error\": \"" << r.error << "\", \"samples\": [\n";
    for (size_t k = 0; k < r.samples.size(); ++k) {
      const SoakSample& s = r.samples[k];
      j << "      {\"reports\": " << s.reports << ", \"resident_bytes\": " << s.resident_bytes
        << ", \"descriptors\": " << s.descriptors << ", \"mappings\": " << s.mappings << ", \"threads\": " << s.threads
        << ", \"reports_per_s\": " << static_cast<uint64_t>(s.reports_per_s) << "}"
        << (k + 1 < r.samples.size() ? "," : "") << "\n";
    }
    j << "    ]}" << (i + 1 < results.size() ? "," : "") << "\n";
  }
  j << "  ]\n}\n";
  return j.str();
}

bool WriteSoakPlot(const std::string& path, const std::vector<SoakResult>& results, std::string* error) {
  // Five panels stacked, each scaled to its own range (the range is in the
  // JSON beside it); a line per library, black for the first, grey for the
  // second.
  constexpr int kW = 640, kPanelH = 120, kGap = 10;
  const int h = 5 * (kPanelH + kGap) + kGap;
  plovo::board::PanelImage img(kW, h);
  img.Fill(255);
  auto value = [](const SoakSample& s, int k) -> double {
    switch (k) {
      case 0: return static_cast<double>(s.resident_bytes);
      case 1: return static_cast<double>(s.descriptors);
      case 2: return static_cast<double>(s.mappings);
      case 3: return static_cast<double>(s.threads);
      default: return s.reports_per_s;
    }
  };
  uint64_t max_reports = 1;
  for (const SoakResult& r : results) {
    for (const SoakSample& s : r.samples) max_reports = std::max(max_reports, s.reports);
  }
  for (int k = 0; k < 5; ++k) {
    const int top = kGap + k * (kPanelH + kGap);
    for (int x = 10; x < kW - 10; ++x) img.Set(x, top + kPanelH - 1, 160);
    for (int y = top; y < top + kPanelH; ++y) img.Set(10, y, 160);
    double lo = 1e300, hi = -1e300;
    for (const SoakResult& r : results) {
      for (const SoakSample& s : r.samples) {
        lo = std::min(lo, value(s, k));
        hi = std::max(hi, value(s, k));
      }
    }
    // Zero-based so that a flat line reads as flat, not as noise.
    lo = std::min(lo, 0.0);
    if (hi <= lo) hi = lo + 1;
    for (size_t li = 0; li < results.size(); ++li) {
      const uint8_t ink = li == 0 ? 0 : 120;
      int px = -1, py = -1;
      for (const SoakSample& s : results[li].samples) {
        const int x = 10 + static_cast<int>((kW - 20) * static_cast<double>(s.reports) / max_reports);
        const int y = top + kPanelH - 2 - static_cast<int>((kPanelH - 4) * (value(s, k) - lo) / (hi - lo));
        if (px >= 0) {
          const int n = std::max(std::abs(x - px), std::abs(y - py));
          for (int i = 0; i <= n; ++i) {
            img.Set(static_cast<uint32_t>(px + (x - px) * i / std::max(n, 1)),
                    static_cast<uint32_t>(py + (y - py) * i / std::max(n, 1)), ink);
          }
        }
        for (int d = -2; d <= 2; ++d) img.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y + d), ink);
        px = x;
        py = y;
      }
    }
  }
  if (!img.WritePng(path)) {
    *error = "could not write " + path;
    return false;
  }
  return true;
}

}  // namespace sim
