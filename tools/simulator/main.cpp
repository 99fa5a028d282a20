// The simulator: a virtual board with the default panel profile, our
// libraries driven the way their real clients drive them, and what came of it
// written out for a person to look at (panel PNGs, refresh table, pen latency,
// report).
//
//   simulator [COMMAND] [OUT_DIR] [options]       (see Usage)
//
// Exit status: 0 when every scenario passed, 1 when one failed or an output
// could not be written, 2 on a bad command line or bad input file.
#include <android/log.h>
#include <errno.h>
#include <linux/input.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "handwriting.h"
#include "jvm.h"
#include "latency.h"
#include "plovo/board/disp.h"
#include "plovo/board/evdev.h"
#include "recording.h"
#include "scenario_pen.h"
#include "serve.h"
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
    {"inkscribe", "handwriting through libinkscribe as a native client drives it", false, RunInkscribeSession},
    {"quillpad", "handwriting through libquillpad in the Java framework's call order (qor.draw.nDrawHelper)", true,
     RunQuillpadSession},
};

// What each library writes when no text is given.
const char kInkscribeText[] = "The quick brown fox jumps over the lazy dog.";
const char kQuillpadText[] = "Ink goes straight from the pen to the paper.";
// Shorter lines for a small panel.
const char kShortInkscribeText[] = "Quick fox";
const char kShortQuillpadText[] = "Pen ink";

// Android log lines of the libraries go to a file of the run.
FILE* g_log = nullptr;
std::mutex g_log_mu;
std::map<std::string, int> g_log_counts;

// Installed as the Android logger, so library threads may call it at any time. It counts the line
// under its tag even after g_log is closed, then writes time, level letter, tag and message, and
// passes the message on to ObserveLog.
void FileLogger(const struct __android_logger_data* data, const char* msg) {
  // Indexed by the log priority: 2 gives 'V', 4 gives 'I', 7 gives 'F'; 0, 1 and any out-of-range
  // priority give '?'.
  static const char kLevels[] = "??VDIWEF";
  std::lock_guard<std::mutex> lock(g_log_mu);
  const char* tag = data->tag != nullptr ? data->tag : "";
  g_log_counts[tag] += 1;
  if (g_log == nullptr) return;
  // A priority outside 0..7 is clamped to 0 so the index stays within the eight letters.
  const int p = data->priority >= 0 && data->priority < 8 ? data->priority : 0;
  size_t n = msg != nullptr ? strlen(msg) : 0;
  while (n > 0 && msg[n - 1] == '\n') --n;
  fprintf(g_log, "%10.3f %c %s: %.*s\n", NowMs(), kLevels[p], tag, static_cast<int>(n), msg != nullptr ? msg : "");
  // ObserveLog gets the message as the library gave it, trailing newlines included.
  ObserveLog(tag, msg);
}

// Writes through a temporary file renamed into place, so a file of that name
// is always complete.
bool Publish(const std::string& path, const std::function<bool(const std::string&)>& write) {
  // The temporary name sits beside the target, so the rename below stays within one filesystem and
  // replaces the old file in one step.
  const std::string part = path + ".part";
  // The callback writes the whole file to the temporary path; when it fails, the partial file is
  // removed and the old file is left alone.
  if (!write(part)) {
    unlink(part.c_str());
    return false;
  }
  return rename(part.c_str(), path.c_str()) == 0;
}

// Creates each prefix of the path that ends before a '/', then the full path. For "out/sim" it
// makes "out", then "out/sim". For "/a/b" the search starts at index 1, so "/" itself is never
// made, and the first prefix is "/a".
bool MakeDirs(const std::string& path, std::string* error) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    // Only an empty path gives an empty prefix; the stat check below then reports it.
    if (cur.empty()) continue;
    // EEXIST is accepted, so folders left by an earlier run do no harm; a plain file at the full
    // path is caught by the stat check.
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

// Written to stdout for --help, which exits 0.
void Usage(FILE* f) {
  fprintf(f,
          "usage: simulator [COMMAND] [OUT_DIR] [options]\n"
          "commands:\n"
          "  run        (default) every scenario, then a handwritten sentence through each pen library\n"
          "  panel, composer, controls, modules, flash, inkscribe, quillpad\n"
          "             that scenario or pen session alone\n"
          "  serve      a web page on 127.0.0.1 to write on the panel by hand through a pen library\n"
          "  generate FILE\n"
          "             write generated handwriting as a recording (evemu, or getevent -lt with\n"
          "             --format getevent) instead of running anything\n"
          "options:\n"
          "  OUT_DIR             where the outputs go (default out/sim); a bare OUT_DIR with a '/' runs `run`\n"
          "  --pen FILE          replay this recording (evemu-record or getevent -lt text) in the pen sessions\n"
          "  --pen-ranges X,Y,PRESSURE\n"
          "                      axis maxima of a getevent recording's digitizer (default: the board's)\n"
          "  --area L,T,R,B|full every pen session's writing area (right and bottom exclusive), or the whole\n"
          "                      panel (default: inkscribe the upper half, quillpad the lower)\n"
          "  --text TEXT         the sentence to write (each library has its own by default)\n"
          "  --font FILE         Hershey font of the handwriting (default %s)\n"
          "  --panel WxH         a panel of this size instead of the default 1404x1872\n"
          "  --every-refresh     a panel PNG after every refresh, in refreshes/\n"
          "  --show-refreshes    the refreshed rectangles drawn over each pen session's panel\n"
          "  --time-scale S      real seconds per simulated second of panel time (default 0.1)\n"
          "  --no-step-pngs      no PNG per step of the panel scenario\n"
          "  --format F          generate: evemu or getevent\n"
          "  --drop-updates-from N\n"
          "                      a board fault, to prove the checks: from each pen session's N-th update\n"
          "                      request on, requests are answered as accepted but never reach the panel\n"
          "  --port N            serve: the port on 127.0.0.1 (default 8624; 0 picks a free one)\n"
          "  --library L         serve: inkscribe (default) or quillpad\n"
          "  --jar PATH, --lib-dir DIR, --libjvm PATH   where the Java classes and libraries are\n",
          kDefaultHersheyFont);
}

// n comma-separated decimal numbers from 0 to max, nothing else.
bool ParseNumbers(const std::string& v, size_t n, long long max, std::vector<long long>* out) {
  // Example: "3,4,5" with n 3 gives {3, 4, 5}. "3,,5", a trailing comma, a sign or a blank each
  // fail the digit test. The 12-digit cap keeps std::stoll within range, so it cannot throw.
  out->clear();
  size_t pos = 0;
  for (;;) {
    const size_t comma = v.find(',', pos);
    const std::string part = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (part.empty() || part.size() > 12 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    out->push_back(std::stoll(part));
    // The maximum is checked after conversion, so "00007" is accepted when max is at least 7.
    if (out->back() > max) return false;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // Too few or too many parts fail alike, so "1,2" is rejected when 3 are needed.
  return out->size() == n;
}

// Every name in kScenarios is a command too, so a scenario added to the table can be run alone
// with no change here.
bool IsCommand(const std::string& a) {
  if (a == "run" || a == "generate" || a == "serve") return true;
  for (const Scenario& s : kScenarios) {
    if (a == s.name) return true;
  }
  return false;
}

// 0 on success, 2 on a bad command line (message printed).
int ParseArgs(int argc, char** argv, Options* o) {
  // Positionals: the first may be a command or the output folder. Once a folder is taken, no
  // command may follow it.
  bool have_out = false, have_command = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument whatever it looks like, so "--text -x" writes "-x".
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
    } else if (a == "--every-refresh") {
      o->every_refresh = true;
    } else if (a == "--show-refreshes") {
      o->show_refreshes = true;
    } else if (a == "--pen") {
      if (!value(&o->pen_file)) return 2;
    } else if (a == "--pen-ranges") {
      std::string v;
      if (!value(&v)) return 2;
      std::vector<long long> m;
      // Zero maxima are refused because PreparePenInput reads a zero maximum as a range the
      // recording does not declare.
      if (!ParseNumbers(v, 3, INT32_MAX, &m) || m[0] < 1 || m[1] < 1 || m[2] < 1) {
        fprintf(stderr, "simulator: --pen-ranges takes X,Y,PRESSURE, the axis maxima, each from 1 to %d\n", INT32_MAX);
        return 2;
      }
      o->pen_ranges_set = true;
      o->pen_max_x = static_cast<int32_t>(m[0]);
      o->pen_max_y = static_cast<int32_t>(m[1]);
      o->pen_max_pressure = static_cast<int32_t>(m[2]);
    } else if (a == "--area") {
      std::string v;
      if (!value(&v)) return 2;
      std::vector<long long> m;
      // Only the number form sets area_set. The 1000000 cap keeps the int casts in range; bounds
      // against the panel are checked in CheckArea once the profile is known.
      if (v == "full") {
        o->area_full = true;
      } else if (ParseNumbers(v, 4, 1000000, &m)) {
        o->area_set = true;
        o->area = {static_cast<int>(m[0]), static_cast<int>(m[1]), static_cast<int>(m[2]), static_cast<int>(m[3])};
      } else {
        fprintf(stderr, "simulator: --area takes L,T,R,B (panel pixels, right and bottom exclusive) or full\n");
        return 2;
      }
    } else if (a == "--drop-updates-from") {
      std::string v;
      if (!value(&v)) return 2;
      char* end = nullptr;
      const long n = strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n < 1 || n > 1000000) {
        fprintf(stderr, "simulator: --drop-updates-from takes a count from 1 to 1000000\n");
        return 2;
      }
      o->drop_update = static_cast<int>(n);
    } else if (a == "--text") {
      if (!value(&o->text)) return 2;
    } else if (a == "--font") {
      if (!value(&o->font)) return 2;
    } else if (a == "--format") {
      if (!value(&o->format)) return 2;
      if (o->format != "evemu" && o->format != "getevent") {
        fprintf(stderr, "simulator: --format takes evemu or getevent\n");
        return 2;
      }
    } else if (a == "--panel") {
      std::string v;
      if (!value(&v)) return 2;
      unsigned w = 0, h = 0;
      char tail = 0;
      // A trailing character makes sscanf return 3, so "800x600px" fails; only exactly "WxH" gives
      // 2.
      if (sscanf(v.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 64 || h < 64 || w > 4096 || h > 4096) {
        fprintf(stderr, "simulator: --panel takes WxH, each from 64 to 4096\n");
        return 2;
      }
      o->panel_width = w;
      o->panel_height = h;
    } else if (a == "--port") {
      std::string v;
      if (!value(&v)) return 2;
      char* end = nullptr;
      const long port = strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || port < 0 || port > 65535) {
        fprintf(stderr, "simulator: --port takes a number from 0 to 65535\n");
        return 2;
      }
      o->port = static_cast<int>(port);
    } else if (a == "--library") {
      if (!value(&o->library)) return 2;
      if (o->library != "inkscribe" && o->library != "quillpad") {
        fprintf(stderr, "simulator: --library takes inkscribe or quillpad\n");
        return 2;
      }
    } else if (a == "--jar") {
      if (!value(&o->jar)) return 2;
    } else if (a == "--lib-dir") {
      if (!value(&o->lib_dir)) return 2;
    } else if (a == "--libjvm") {
      if (!value(&o->libjvm)) return 2;
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "simulator: unknown option %s (see --help)\n", a.c_str());
      return 2;
    } else if (!have_command && !have_out && IsCommand(a)) {
      o->command = a;
      have_command = true;
    } else if (!have_command && !have_out && a.find('/') == std::string::npos) {
      // A bare word that is no command is a mistyped command more often
      // than a folder; a folder here is named with a '/'.
      fprintf(stderr, "simulator: unknown command %s (see --help)\n", a.c_str());
      return 2;
    } else if (!have_out) {
      (o->command == "generate" ? o->generate_out : o->out_dir) = a;
      have_out = true;
    } else {
      fprintf(stderr, "simulator: unexpected argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (o->command == "generate" && o->generate_out.empty()) {
    fprintf(stderr, "simulator: generate needs the file to write\n");
    return 2;
  }
  // Ranges only make sense for a replayed recording, so they are refused without --pen.
  if (o->pen_ranges_set && o->pen_file.empty()) {
    fprintf(stderr, "simulator: --pen-ranges gives the ranges of a --pen recording, and there is none\n");
    return 2;
  }
  if (o->command == "serve" && !have_out) o->out_dir = "out/serve";
  while (o->out_dir.size() > 1 && o->out_dir.back() == '/') o->out_dir.pop_back();
  return 0;
}

// A panel_width of 0 means no --panel was given, so the default profile is used; otherwise
// Profile::Small gets the given size.
plovo::board::Profile BoardProfile(const Options& o) {
  plovo::board::Profile p =
      o.panel_width != 0 ? plovo::board::Profile::Small(o.panel_width, o.panel_height) : plovo::board::Profile();
  p.refresh_time_scale = o.time_scale;
  return p;
}

// The chosen writing area must lie on the panel and leave room to write.
bool CheckArea(const Options& o, const plovo::board::Profile& p) {
  // Only an L,T,R,B rectangle is checked; "full" and the per-library defaults pass. On a 1404 x
  // 1872 panel, "0,0,1404,936" passes because right is exclusive, while "0,0,10,100" fails because
  // it is 10 wide.
  if (!o.area_set) return true;
  const PanelRect& a = o.area;
  if (a.left < 0 || a.top < 0 || a.right > static_cast<int>(p.xres) || a.bottom > static_cast<int>(p.yres) ||
      a.right - a.left < 16 || a.bottom - a.top < 16) {
    fprintf(stderr, "simulator: --area %d,%d,%d,%d is not a rectangle of at least 16 x 16 on the %u x %u panel\n",
            a.left, a.top, a.right, a.bottom, p.xres, p.yres);
    return false;
  }
  return true;
}

// The pen input of each library's session: the recording named, or the
// sentence written by a hand. false with the one-line error printed.
bool PreparePenInput(const Options& o, const plovo::board::Profile& profile, HersheyFont* font,
                     std::vector<PenInput>* inputs) {
  std::string error;
  const std::string font_path = o.font.empty() ? kDefaultHersheyFont : o.font;
  // The font is loaded even when a recording is given; its failure stops the run only when there
  // is no recording. main also falls back to this font for plot labels.
  const bool font_ok = LoadHersheyFont(font_path, font, &error);
  PenRecording recorded;
  if (!o.pen_file.empty()) {
    if (!LoadRecording(o.pen_file, &recorded, &error)) {
      fprintf(stderr, "simulator: %s\n", error.c_str());
      return false;
    }
  } else if (!font_ok) {
    fprintf(stderr, "simulator: %s\n", error.c_str());
    return false;
  }
  // The digitizer geometry comes from the board's pen digitizer spec, so generated handwriting
  // uses the axis maxima the board's driver declares.
  const auto spec = plovo::board::InputDeviceSpec::PenDigitizer(profile);
  DigitizerGeometry g;
  g.panel_width = profile.xres;
  g.panel_height = profile.yres;
  g.name = spec.name;
  for (const auto& a : spec.axes) {
    if (a.code == ABS_X) g.max_x = a.info.maximum;
    if (a.code == ABS_Y) g.max_y = a.info.maximum;
    if (a.code == ABS_PRESSURE) g.max_pressure = a.info.maximum;
  }
  // getevent -lt shows no axis ranges: such a recording is taken to come
  // from the digitizer --pen-ranges describes, or else from one like this
  // board's. An evemu recording keeps the ranges it declares.
  std::string ranges = "axis ranges declared by the recording";
  // A range counts as declared only when all three maxima are nonzero; otherwise only the zero
  // ones are filled in below, and a nonzero maximum the recording gave is kept.
  const bool declared = recorded.x.maximum != 0 && recorded.y.maximum != 0 && recorded.pressure.maximum != 0;
  if (!declared) {
    const bool given = o.pen_ranges_set;
    if (recorded.x.maximum == 0) recorded.x = {0, given ? o.pen_max_x : g.max_x};
    if (recorded.y.maximum == 0) recorded.y = {0, given ? o.pen_max_y : g.max_y};
    if (recorded.pressure.maximum == 0) recorded.pressure = {0, given ? o.pen_max_pressure : g.max_pressure};
    ranges = given ? "axis ranges from --pen-ranges" : "axis ranges taken to be the board digitizer's";
  }
  ranges += Format(": x 0..%d, y 0..%d, pressure 0..%d", recorded.x.maximum, recorded.y.maximum,
                   recorded.pressure.maximum);
  if (!o.pen_file.empty()) {
    // A value beyond its axis means the ranges are not the recording's
    // digitizer's: replayed, the ink would land in the wrong place.
    for (const PenEvent& e : recorded.events) {
      // Only X, Y and pressure are checked; key events and other axes pass unchecked. An x of
      // 25000 against a range 0..20000 stops the run here, before any output is written.
      if (e.type != EV_ABS || (e.code != ABS_X && e.code != ABS_Y && e.code != ABS_PRESSURE)) continue;
      const PenAxisRange& r = e.code == ABS_X ? recorded.x : e.code == ABS_Y ? recorded.y : recorded.pressure;
      if (e.value < r.minimum || e.value > r.maximum) {
        fprintf(stderr, "simulator: %s: %s value %d lies outside %d..%d (%s)\n", o.pen_file.c_str(),
                EventCodeName(e.type, e.code).c_str(), e.value, r.minimum, r.maximum,
                declared ? "the range the recording declares"
                         : o.pen_ranges_set ? "the range --pen-ranges gives"
                                            : "a getevent recording carries no ranges: give its digitizer's with "
                                              "--pen-ranges X,Y,PRESSURE");
        return false;
      }
    }
  }
  // Narrower than 800 pixels counts as small, so the default 1404-wide panel gets the full
  // sentences.
  const bool small = profile.xres < 800;
  // Fixed seeds make each run write the same strokes. Inkscribe gets 11 for both layout and
  // timing, quillpad 12.
  uint32_t seed = 11;
  // Inkscribe comes first, and `generate` writes only the front input, so it writes inkscribe's.
  for (const char* lib : {"inkscribe", "quillpad"}) {
    PenInput in;
    in.library = lib;
    // Both sessions replay the same copy of the recording.
    if (!o.pen_file.empty()) {
      in.source = "recording " + o.pen_file;
      in.ranges = ranges;
      in.recording = recorded;
    } else {
      std::string text = o.text;
      if (text.empty()) {
        const bool ink = in.library == "inkscribe";
        text = small ? (ink ? kShortInkscribeText : kShortQuillpadText) : (ink ? kInkscribeText : kQuillpadText);
      }
      std::vector<PanelStroke> strokes;
      // Each library lays its text out in its own area from PenArea; a word or line that does not
      // fit stops the run with exit status 2.
      if (!LayOutText(*font, text, PenArea(o, profile, lib), LetterHeight(profile), seed, &strokes, &error)) {
        fprintf(stderr, "simulator: %s: %s\n", font_path.c_str(), error.c_str());
        return false;
      }
      HandTiming timing;
      timing.seed = seed++;
      // The pen travels twelve letter heights per second on average; WriteHand varies each stroke
      // around this.
      timing.speed_px_s = LetterHeight(profile) * 12;
      in.source = "\"" + text + "\" in " + font_path;
      in.ranges = "written for the board's digitizer";
      // The strokes are converted to the board digitizer's axis units, not to those of any
      // --pen-ranges.
      in.recording = WriteHand(strokes, g, timing);
    }
    inputs->push_back(std::move(in));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so what the flasher prints on stdout and stderr stays in
  // order in its log.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // These compile-time paths are only defaults: ParseArgs runs after them, so --jar, --lib-dir and
  // --libjvm replace them.
  Options options;
  options.jar = PLOVO_SIM_JAR;
  options.lib_dir = PLOVO_SIM_LIB_DIR;
  options.libjvm = PLOVO_SIM_LIBJVM;
  if (int rc = ParseArgs(argc, argv, &options)) return rc;

  // Bad input stops the run before anything is written.
  const plovo::board::Profile profile = BoardProfile(options);
  if (!CheckArea(options, profile)) return 2;
  HersheyFont font;
  std::vector<PenInput> pen_inputs;
  // Only these commands read the font or a recording. Bad pen input exits with 2 before the output
  // folder is made.
  const bool pens = options.command == "run" || options.command == "generate" || options.command == "inkscribe" ||
                    options.command == "quillpad";
  if (pens && !PreparePenInput(options, profile, &font, &pen_inputs)) return 2;
  std::string error;
  if (options.command == "generate") {
    // Takes the first input, which is inkscribe's sentence laid out in its area, or the recording
    // when --pen is given.
    const PenRecording& rec = pen_inputs.front().recording;
    const std::string text = options.format == "getevent" ? WriteGetevent(rec) : WriteEvemu(rec);
    if (!WriteFileAtomic(options.generate_out, text, &error)) {
      fprintf(stderr, "simulator: %s\n", error.c_str());
      return 1;
    }
    printf("simulator: %zu pen events (%s) written to %s\n", rec.events.size(), pen_inputs.front().source.c_str(),
           options.generate_out.c_str());
    return 0;
  }

  // The steps folder is made only when the panel scenario will run and step PNGs are on.
  const bool steps = options.step_pngs && (options.command == "run" || options.command == "panel");
  if (!MakeDirs(options.out_dir, &error) || (steps && !MakeDirs(options.out_dir + "/steps", &error)) ||
      (options.every_refresh && !MakeDirs(options.out_dir + "/refreshes", &error))) {
    fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  // A report of an earlier run in the folder must not pass for this one's
  // while this one is under way.
  unlink((options.out_dir + "/report.md").c_str());
  // Each run overwrites the previous android.log.
  g_log = fopen((options.out_dir + "/android.log").c_str(), "w");
  if (g_log == nullptr) {
    fprintf(stderr, "simulator: cannot write in %s: %s\n", options.out_dir.c_str(), strerror(errno));
    return 1;
  }
  // From here on, every library log line goes through FileLogger at every priority, verbose
  // included.
  __android_log_set_logger(FileLogger);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);

  const double t0 = NowMs();
  plovo::board::Board board(profile);  // the default profile: 1404 x 1872
  Context ctx;
  ctx.options = options;
  ctx.board = &board;
  ctx.pen_inputs = std::move(pen_inputs);
  // Plot labels in the plain single-stroke font when it is there.
  HersheyFont label_font;
  std::string label_error;
  const bool plain = LoadHersheyFont("/usr/share/hershey-fonts/futural.jhf", &label_font, &label_error);
  // Labels use the plain font if it loads. Otherwise they use the handwriting font if one was
  // loaded, which only pen commands do. Otherwise they get none.
  ctx.font = plain ? &label_font : font.glyphs.empty() ? nullptr : &font;
  // The models belong to the board, which lives until main returns; ctx keeps only pointers to
  // them.
  ctx.fb = &board.Add<plovo::board::FramebufferModel>();
  ctx.composer = &board.Add<plovo::board::ComposerModel>();
  ctx.qor_io = &board.Add<plovo::board::QorIoModel>();
  ctx.digitizer = &board.Add<plovo::board::I2cDigitizer>();
  ctx.ion = &board.Add<plovo::board::Ion>();
  ctx.disp = &board.Add<plovo::board::DisplayEngine>();
  const plovo::board::StandardInput input = plovo::board::AddStandardInput(board);
  ctx.pen = &input.pen;
  {
    // A second pen device whose X and Y maxima are the panel's width and height, so its positions
    // are panel pixels; pressure keeps the spec's range.
    auto spec = plovo::board::InputDeviceSpec::PenDigitizer(profile, "event3");
    spec.name = "plovo pen digitizer in panel pixels";
    for (auto& a : spec.axes) {
      if (a.code == ABS_X) a.info.maximum = static_cast<int32_t>(profile.xres);
      if (a.code == ABS_Y) a.info.maximum = static_cast<int32_t>(profile.yres);
    }
    ctx.panel_pen = &board.Add<plovo::board::InputDevice>(spec);
  }
  // The panel's power attribute, which the pen library switches.
  std::string power;
  // Created empty only when missing, so a library reading or writing the attribute finds it.
  if (!board.ReadFile("/sys/class/graphics/fb0/power_state", &power)) {
    board.WriteFile("/sys/class/graphics/fb0/power_state", "");
  }
  // Kept for the whole run: a library thread that saw it attached may still
  // be calling it just after a session detaches it.
  TraceRecorder trace;
  ctx.trace = &trace;
  // The tap wraps the board and records each framebuffer refresh. Attaching it as the device
  // backend makes every device access by the libraries pass through it.
  UpdateTap tap(board, ctx.fb);
  ctx.tap = &tap;
  tap.SetTrace(&trace);
  if (options.every_refresh) tap.SnapshotEveryRefresh(ctx.OutPath("refreshes"));
  plovo::AttachDeviceBackend(&tap);

  ServerPtr server;
  // On failure the board goes back as the backend, and the logger goes back to stderr before the
  // file is closed, so no later log line reaches a closed FILE.
  if (options.command == "serve" && !(server = StartServe(ctx))) {
    plovo::AttachDeviceBackend(&board);
    __android_log_set_logger(__android_log_stderr_logger);
    fclose(g_log);
    g_log = nullptr;
    return 1;
  }

  // The VM comes after the board: the libraries it loads open their devices
  // through the seam the board (behind the tap) now answers.
  std::unique_ptr<Jvm> jvm(Jvm::Start(options.libjvm, options.jar, options.lib_dir, &ctx.jvm_error));
  ctx.jvm = jvm.get();
  // Counted from t0, so the board's setup is included.
  const double jvm_ms = NowMs() - t0;

  if (server != nullptr) {
    // Teardown order matters: the server and the VM go before the backend and logger are swapped
    // back, and the file is closed under the lock that FileLogger takes.
    const int rc = RunServe(*server);
    server.reset();
    jvm.reset();
    plovo::AttachDeviceBackend(&board);
    __android_log_set_logger(__android_log_stderr_logger);
    std::lock_guard<std::mutex> lock(g_log_mu);
    fclose(g_log);
    g_log = nullptr;
    return rc;
  }

  std::vector<ScenarioResult> results;
  // Scenarios run in table order; a scenario command runs only its own entry.
  for (const Scenario& s : kScenarios) {
    if (options.command != "run" && options.command != s.name) continue;
    printf("simulator: %s ...\n", s.name);
    ScenarioResult r;
    r.name = s.name;
    r.title = s.title;
    if (s.needs_jvm && ctx.jvm == nullptr) {
      r.skipped = true;
      r.skip_reason = "the Java VM could not be started: " + ctx.jvm_error;
    } else {
      // Refreshes are tagged with the scenario name, which is how the quillpad ones are separated
      // out below.
      tap.SetStep(s.name);
      const bool pen_session = std::string(s.name) == "inkscribe" || std::string(s.name) == "quillpad";
      // Set before each pen session only, so the other scenarios' updates always reach the panel.
      if (pen_session && options.drop_update > 0) tap.DropUpdatesFrom(options.drop_update);
      const double start = NowMs();
      s.run(ctx, r);
      r.wall_ms = NowMs() - start;
    }
    results.push_back(std::move(r));
  }

  const auto refreshes = tap.Refreshes();
  // Publish is called before the && with outputs_ok, so each output is still attempted after an
  // earlier one failed.
  bool outputs_ok = Publish(ctx.OutPath("refreshes.csv"), [&](const std::string& part) {
    return WriteRefreshesCsv(part, refreshes);
  });
  // The pen session's many small refreshes are in the table; the plot and
  // the report show the others.
  std::vector<Refresh> shown;
  // Only the quillpad refreshes are left out; they stay in refreshes.csv.
  for (const Refresh& rf : refreshes) {
    if (rf.step != "quillpad") shown.push_back(rf);
  }
  outputs_ok = Publish(ctx.OutPath("refreshes.svg"), [&](const std::string& part) {
    return WriteRefreshesSvg(part, shown);
  }) && outputs_ok;
  if (!ctx.latency.empty()) {
    std::string e;
    // The && stops at the first failed write, so e holds that file's error and the later latency
    // files are not attempted.
    bool ok = WriteFileAtomic(ctx.OutPath("latency.txt"), LatencyText(ctx.latency), &e) &&
              WriteFileAtomic(ctx.OutPath("latency.json"), LatencyJson(ctx.latency), &e) &&
              WriteLatencyPlot(ctx.OutPath("latency.png"), ctx.latency, ctx.font, &e);
    if (!ok) fprintf(stderr, "simulator: %s\n", e.c_str());
    outputs_ok = ok && outputs_ok;
  }
  const double total_ms = NowMs() - t0;
  if (!results.empty()) {
    // The VM start-up time goes at the top of the first scenario's lines in the report.
    results.front().lines.insert(results.front().lines.begin(),
                                 Format("- Java VM start-up (with the board attached first): %.0f ms", jvm_ms));
  }
  {
    // Held because library threads may still log and change the counts while they are read.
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
    // Journal entries are tallied per device and request; a negative result counts as failed.
    // Three calls with one returning -1 give a row with count 3 and failed 1. The map sorts the
    // rows by device, then request.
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
  // Written last, after the appendix is built. Since the old report was removed at the start,
  // report.md exists only once this run has finished.
  outputs_ok = Publish(ctx.OutPath("report.md"), [&](const std::string& part) {
    return WriteReport(part, ctx, results, shown, total_ms, appendix);
  }) && outputs_ok;

  // Exit status 0 needs every output written and every scenario's result ok.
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
  printf("  %zu framebuffer refreshes reached the panel (%zu of the pen sessions), and %zu display-engine updates; "
         "see report.md and refreshes.csv\n",
         refreshes.size(), refreshes.size() - shown.size(), ctx.disp->updates().size());
  for (const LatencyReport& l : ctx.latency) {
    // A session with no pen report covered prints its note instead of figures.
    if (l.covered > 0) {
      printf("  %-9s pen latency median %.2f ms, p99 %.2f ms, worst %.2f ms, %.0f reports/s", l.library.c_str(),
             l.median_ms, l.p99_ms, l.worst_ms, l.reports_per_s);
      if (l.has_panel) printf("; then the panel: median %.2f ms", l.panel_median_ms);
      printf("\n");
    } else {
      printf("  %-9s pen latency: %s\n", l.library.c_str(), l.note.c_str());
    }
  }
  for (const ScenarioResult& r : results) {
    if ((r.name == "inkscribe" || r.name == "quillpad") && !r.skipped) {
      printf("  %s panel: %s\n", r.name.c_str(), ctx.OutPath(r.name + "_panel.png").c_str());
      printf("  %s trace: %s (Perfetto UI or chrome://tracing)\n", r.name.c_str(),
             ctx.OutPath(r.name + "_trace.json").c_str());
    }
  }
  if (!ctx.latency.empty()) printf("  latency report: %s (.json, .png)\n", ctx.OutPath("latency.txt").c_str());
  if (!outputs_ok) printf("  writing an output file failed\n");

  // The VM is stopped first so no library thread still uses the tap, the log or the board when
  // they are swapped back and closed.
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
