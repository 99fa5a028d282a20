// The simulator: a virtual board with the default panel profile, our
// libraries driven the way their real clients drive them, and what came of it
// written out for a person to look at (panel PNGs, refresh table, report).
//
//   simulator [OUT_DIR] [--time-scale S] [--no-step-pngs]
//             [--jar PATH] [--lib-dir DIR] [--libjvm PATH]
//
// Exit status: 0 when every scenario passed, 1 when one failed, 2 on a bad
// command line.
#include <android/log.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "jvm.h"
#include "plovo/board/composer.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/i2c_digitizer.h"
#include "plovo/board/ion.h"
#include "plovo/board/qor_io.h"
#include "sim.h"

#if defined(__SANITIZE_ADDRESS__)
// The embedded VM raises SEGV on purpose (and handles it) and keeps memory
// the leak checker cannot see through; the sanitizer must leave both alone.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1";
}
#endif

namespace {

using namespace sim;

// Every scenario, in the order they run. A scenario for a further library
// (the pen libraries, with recorded and generated handwriting) joins here.
const Scenario kScenarios[] = {
    {"panel", "panel refresh through qor.fb.FrameBufferEx", true, RunPanelScenario},
    {"composer", "composer e-ink operations (WindowManagerServiceEx and the native bridge)", true,
     RunComposerScenario},
    {"controls", "power, CPU, touch and key controls (PowerManagerEx, PowerState, PowerReading)", true,
     RunControlsScenario},
    {"modules", "hardware modules: lights and memtrack through HMI", false, RunModulesScenario},
    {"flash", "digitizer firmware flash (digiprog) over the simulated I2C bus", false, RunFlashScenario},
};

// Android log lines of the libraries go to a file of the run.
FILE* g_log = nullptr;
std::mutex g_log_mu;
std::map<std::string, int> g_log_counts;

void FileLogger(const struct __android_logger_data* data, const char* msg) {
  static const char kLevels[] = "??VDIWEF";
  std::lock_guard<std::mutex> lock(g_log_mu);
  const char* tag = data->tag != nullptr ? data->tag : "";
  g_log_counts[tag] += 1;
  if (g_log == nullptr) return;
  const int p = data->priority >= 0 && data->priority < 8 ? data->priority : 0;
  size_t n = msg != nullptr ? strlen(msg) : 0;
  while (n > 0 && msg[n - 1] == '\n') --n;
  fprintf(g_log, "%10.3f %c %s: %.*s\n", NowMs(), kLevels[p], tag, static_cast<int>(n), msg != nullptr ? msg : "");
}

bool MakeDirs(const std::string& path, std::string* error) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + cur + ": " + strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + " is not a directory";
    return false;
  }
  return true;
}

void Usage(FILE* f) {
  fprintf(f,
          "usage: simulator [OUT_DIR] [--time-scale S] [--no-step-pngs] [--jar PATH] [--lib-dir DIR] "
          "[--libjvm PATH]\n"
          "  OUT_DIR       where the outputs go (default out/sim)\n"
          "  --time-scale  real seconds per simulated second of panel time (default 0.1)\n");
}

// 0 on success, 2 on a bad command line (message printed).
int ParseArgs(int argc, char** argv, Options* o) {
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= argc) {
        fprintf(stderr, "simulator: %s needs a value\n", a.c_str());
        return false;
      }
      *dst = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      exit(0);
    } else if (a == "--time-scale") {
      std::string v;
      if (!value(&v)) return 2;
      char* end = nullptr;
      o->time_scale = strtod(v.c_str(), &end);
      // A marker wait longer than the driver's own timeout would fail.
      if (end == v.c_str() || *end != '\0' || !(o->time_scale >= 0 && o->time_scale <= 2)) {
        fprintf(stderr, "simulator: --time-scale takes a number from 0 to 2\n");
        return 2;
      }
    } else if (a == "--no-step-pngs") {
      o->step_pngs = false;
    } else if (a == "--jar") {
      if (!value(&o->jar)) return 2;
    } else if (a == "--lib-dir") {
      if (!value(&o->lib_dir)) return 2;
    } else if (a == "--libjvm") {
      if (!value(&o->libjvm)) return 2;
    } else if (!a.empty() && a[0] != '-' && !have_out) {
      o->out_dir = a;
      have_out = true;
    } else {
      fprintf(stderr, "simulator: unexpected argument %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  while (o->out_dir.size() > 1 && o->out_dir.back() == '/') o->out_dir.pop_back();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so what the flasher prints on stdout and stderr stays in
  // order in its log.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  options.jar = PLOVO_SIM_JAR;
  options.lib_dir = PLOVO_SIM_LIB_DIR;
  options.libjvm = PLOVO_SIM_LIBJVM;
  if (int rc = ParseArgs(argc, argv, &options)) return rc;

  std::string error;
  if (!MakeDirs(options.out_dir, &error) || (options.step_pngs && !MakeDirs(options.out_dir + "/steps", &error))) {
    fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  g_log = fopen((options.out_dir + "/android.log").c_str(), "w");
  if (g_log == nullptr) {
    fprintf(stderr, "simulator: cannot write in %s: %s\n", options.out_dir.c_str(), strerror(errno));
    return 1;
  }
  __android_log_set_logger(FileLogger);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);

  const double t0 = NowMs();
  plovo::board::Board board;  // the default profile: 1404 x 1872
  Context ctx;
  ctx.options = options;
  ctx.board = &board;
  ctx.fb = &board.Add<plovo::board::FramebufferModel>();
  ctx.composer = &board.Add<plovo::board::ComposerModel>();
  ctx.qor_io = &board.Add<plovo::board::QorIoModel>();
  ctx.digitizer = &board.Add<plovo::board::I2cDigitizer>();
  ctx.ion = &board.Add<plovo::board::Ion>();
  UpdateTap tap(board);
  ctx.tap = &tap;
  plovo::AttachDeviceBackend(&tap);

  // The VM comes after the board: the libraries it loads open their devices
  // through the seam the board (behind the tap) now answers.
  std::unique_ptr<Jvm> jvm(Jvm::Start(options.libjvm, options.jar, options.lib_dir, &ctx.jvm_error));
  ctx.jvm = jvm.get();
  const double jvm_ms = NowMs() - t0;

  std::vector<ScenarioResult> results;
  for (const Scenario& s : kScenarios) {
    ScenarioResult r;
    r.name = s.name;
    r.title = s.title;
    if (s.needs_jvm && ctx.jvm == nullptr) {
      r.skipped = true;
      r.skip_reason = "the Java VM could not be started: " + ctx.jvm_error;
    } else {
      tap.SetStep(s.name);
      const double start = NowMs();
      s.run(ctx, r);
      r.wall_ms = NowMs() - start;
    }
    results.push_back(std::move(r));
  }

  const auto refreshes = tap.Refreshes();
  bool outputs_ok = WriteRefreshesCsv(ctx.OutPath("refreshes.csv"), refreshes);
  outputs_ok = WriteRefreshesSvg(ctx.OutPath("refreshes.svg"), refreshes) && outputs_ok;
  const double total_ms = NowMs() - t0;
  if (!results.empty()) {
    results.front().lines.insert(results.front().lines.begin(),
                                 Format("- Java VM start-up (with the board attached first): %.0f ms", jvm_ms));
  }
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    std::string tags;
    for (const auto& kv : g_log_counts) tags += Format("%s%s: %d", tags.empty() ? "" : ", ", kv.first.c_str(), kv.second);
    results.back().lines.push_back("");
    results.back().lines.push_back("Android log lines by tag (all in `android.log`): " + tags);
  }
  // Everything the board's models were asked, by device and request.
  std::vector<std::string> appendix = {"", "## What reached each device", "",
                                       "| device | request | count | failed |", "|---|---|---|---|"};
  {
    std::map<std::pair<std::string, std::string>, std::pair<int, int>> seen;
    for (const auto& e : board.journal().Entries()) {
      auto& c = seen[{e.device, e.request}];
      c.first += 1;
      c.second += e.result < 0 ? 1 : 0;
    }
    for (const auto& kv : seen) {
      appendix.push_back(Format("| %s | %s | %d | %d |", kv.first.first.c_str(), kv.first.second.c_str(),
                                kv.second.first, kv.second.second));
    }
  }
  outputs_ok = WriteReport(ctx.OutPath("report.md"), ctx, results, refreshes, total_ms, appendix) && outputs_ok;

  bool all_ok = outputs_ok;
  printf("simulator: outputs in %s (%.1f s)\n", options.out_dir.c_str(), total_ms / 1000);
  for (const ScenarioResult& r : results) {
    all_ok = all_ok && r.ok();
    printf("  %-9s %-7s %8.1f ms  %s\n", r.name.c_str(), r.skipped ? "SKIPPED" : (r.ok() ? "PASS" : "FAIL"),
           r.wall_ms, r.title.c_str());
    for (const Op& o : r.ops) {
      if (!o.ok) printf("            operation failed: %s: %s\n", o.name.c_str(), o.detail.c_str());
    }
    for (const Check& c : r.checks) {
      if (!c.ok) printf("            check failed: %s: %s\n", c.what.c_str(), c.detail.c_str());
    }
    if (r.skipped) printf("            %s\n", r.skip_reason.c_str());
  }
  printf("  %zu refreshes reached the panel; see report.md\n", refreshes.size());
  if (!outputs_ok) printf("  writing an output file failed\n");

  jvm.reset();
  plovo::AttachDeviceBackend(&board);
  __android_log_set_logger(__android_log_stderr_logger);
  {
    std::lock_guard<std::mutex> lock(g_log_mu);
    fclose(g_log);
    g_log = nullptr;
  }
  return all_ok ? 0 : 1;
}
