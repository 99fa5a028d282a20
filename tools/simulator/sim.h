// The simulator's shared pieces: the board it drives, the record every
// scenario fills in, and the tap that timestamps panel updates.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "epd/mxcfb.h"
#include "handwriting.h"
#include "latency.h"
#include "recording.h"
#include "trace.h"
#include "plovo/board/board.h"
#include "plovo/devio.h"

namespace plovo {
namespace board {
class FramebufferModel;
class ComposerModel;
class QorIoModel;
class I2cDigitizer;
class Ion;
}  // namespace board
}  // namespace plovo

namespace plovo {
namespace board {
class InputDevice;
class DisplayEngine;
}  // namespace board
}  // namespace plovo

namespace sim {

class Jvm;

// Wall time since the simulator started, in milliseconds.
double NowMs();
double NowMsAt(std::chrono::steady_clock::time_point t);

// One request the framebuffer received, as the tap saw it go by.
struct Refresh {
  double t_ms = 0;          // wall time the request reached the board
  std::string step;         // the scenario step that caused it
  epd::epd_update_data data{};
  int result = 0;           // what the driver answered
  double wait_ms = -1;      // wall time of the marker wait, -1 without one
  double panel_ms = 0;      // simulated time the panel takes for this refresh
};

// Sits between the libraries and the board: answers nothing itself (but for
// the update fault it can be asked to inject), only records when updates
// arrive and how long marker waits block.
class UpdateTap : public plovo::DeviceBackend {
 public:
  // With fb, the framebuffer's updates are shown to the observer (and
  // snapshot) when the driver draws them, which under queue-and-merge is
  // after the request returned.
  explicit UpdateTap(plovo::board::Board& board, plovo::board::FramebufferModel* fb = nullptr);
  ~UpdateTap() override;
  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  // Update and wait requests are the board's too; the tap times them (and
  // shows them in a session's trace).
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;
  // Event reads are the board's: the digitizer answers them as evdev does;
  // a session's trace notes each report read.
  bool Read(int fd, void* buf, size_t count, ssize_t* result) override;
  // So are bus writes: the flasher's frames reach the simulated digitizer.
  bool Write(int fd, const void* buf, size_t count, ssize_t* result) override {
    return board_.Write(fd, buf, count, result);
  }
  // And mappings: the ION model checks a mapping against its buffer.
  bool Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset, void** result) override {
    return board_.Mmap(addr, len, prot, flags, fd, offset, result);
  }

  void SetStep(const std::string& step);
  std::vector<Refresh> Refreshes() const;
  // A refresh the board accepted, as it went by: its rectangle (right and
  // bottom exclusive) and the nominal panel time of its waveform.
  struct Shown {
    int left = 0, top = 0, right = 0, bottom = 0;
    double panel_ms = 0;
    double t_ms = 0;  // when the driver drew it
  };
  // Called on the requesting thread once the panel image holds the refresh
  // (framebuffer or display engine); nullptr removes it.
  void SetRefreshObserver(std::function<void(const Shown&)> observer);
  // Panel PNGs after every refresh (framebuffer or display engine) into dir.
  void SnapshotEveryRefresh(const std::string& dir);
  // The calls it sees go to the recorder while it records.
  void SetTrace(TraceRecorder* trace) { trace_ = trace; }
  // A board fault, for proving the checks: from the n-th panel update
  // request on (framebuffer or display engine, counted from now) requests
  // are answered as accepted but never reach the panel.
  void DropUpdatesFrom(int n);

 private:
  plovo::board::Board& board_;
  plovo::board::FramebufferModel* fb_ = nullptr;
  mutable std::mutex mu_;
  std::string step_;
  std::vector<Refresh> refreshes_;
  std::string snapshot_dir_;
  int snapshots_ = 0;
  TraceRecorder* trace_ = nullptr;
  int drop_in_ = 0;   // updates left until the first dropped one; 0: none
  bool dropping_ = false;
  void Snapshot();
  bool Dropped();
  std::function<void(const Shown&)> observer_;
  void Observe(const Shown& s);
  void Drawn(const epd::epd_update_data& u);
};

// Nominal time the panel needs for one refresh of this waveform (the board
// profile's); the board holds markers for this long times the time scale.
double NominalPanelMs(uint32_t waveform);
std::string WaveformName(uint32_t waveform);

struct Op {
  std::string name;
  double wall_ms = 0;
  bool ok = true;
  std::string detail;
};

struct Check {
  std::string what;
  bool ok = false;
  std::string detail;
};

struct ScenarioResult {
  std::string name;
  std::string title;
  bool skipped = false;
  std::string skip_reason;
  double wall_ms = 0;
  std::vector<Op> ops;
  std::vector<Check> checks;
  std::vector<std::string> lines;  // markdown for the report, after the tables

  bool ok() const;
  // Runs fn, timing it, and records it as an operation. fn returns false on
  // failure and may fill *detail.
  bool Time(const std::string& name, const std::function<bool(std::string* detail)>& fn);
  bool Expect(const std::string& what, bool ok, const std::string& detail = "");
};

struct Options {
  std::string out_dir = "out/sim";
  std::string jar;
  std::string lib_dir;
  std::string libjvm;
  double time_scale = 0.1;  // real seconds per simulated second of panel time
  bool step_pngs = true;
  std::string command = "run";   // "run", one scenario's name, or "generate"
  std::string pen_file;          // recording to replay instead of generated handwriting
  std::string text;              // sentence to write (each library has its own by default)
  std::string font;              // Hershey font of the generated handwriting
  uint32_t panel_width = 0;      // 0: the default board's panel
  uint32_t panel_height = 0;
  bool every_refresh = false;    // panel PNG after every refresh
  bool show_refreshes = false;   // refreshed rectangles drawn over the panel
  std::string format = "evemu";  // generate: evemu or getevent
  std::string generate_out;      // generate: the file to write
  // --area: every pen session's writing area instead of its half.
  bool area_set = false;
  bool area_full = false;
  PanelRect area{0, 0, 0, 0};
  // --pen-ranges: axis maxima of a recording that declares none.
  bool pen_ranges_set = false;
  int32_t pen_max_x = 0, pen_max_y = 0, pen_max_pressure = 0;
  int drop_update = 0;           // --drop-updates-from N: the board fault, 0 for none
  int port = 8624;               // serve: 0 picks a free one
  std::string library = "inkscribe";  // serve: the pen library the page writes through
};

// What a library's pen session replays, prepared before anything runs so bad
// input stops the run before it writes anything.
struct PenInput {
  std::string library;
  std::string source;  // the file replayed, or the generated sentence
  std::string ranges;  // where the recording's axis ranges came from
  PenRecording recording;
};

struct Context {
  Options options;
  plovo::board::Board* board = nullptr;
  plovo::board::FramebufferModel* fb = nullptr;
  plovo::board::ComposerModel* composer = nullptr;
  plovo::board::QorIoModel* qor_io = nullptr;
  plovo::board::I2cDigitizer* digitizer = nullptr;
  plovo::board::Ion* ion = nullptr;
  UpdateTap* tap = nullptr;
  Jvm* jvm = nullptr;            // null when the JVM could not be started
  std::string jvm_error;
  plovo::board::InputDevice* pen = nullptr;       // the pen digitizer, "event1"
  // A digitizer reporting panel pixels, "event3": libinkscribe takes the
  // pen's values as panel positions.
  plovo::board::InputDevice* panel_pen = nullptr;
  plovo::board::DisplayEngine* disp = nullptr;
  std::vector<PenInput> pen_inputs;
  const HersheyFont* font = nullptr;              // for plot labels, when loaded
  std::vector<LatencyReport> latency;             // one per pen session run
  TraceRecorder* trace = nullptr;                 // each pen session's trace
  std::string OutPath(const std::string& name) const { return options.out_dir + "/" + name; }
};

struct Scenario {
  const char* name;
  const char* title;
  bool needs_jvm;
  void (*run)(Context& ctx, ScenarioResult& r);
};

void RunPanelScenario(Context& ctx, ScenarioResult& r);
void RunComposerScenario(Context& ctx, ScenarioResult& r);
void RunControlsScenario(Context& ctx, ScenarioResult& r);
void RunModulesScenario(Context& ctx, ScenarioResult& r);
void RunFlashScenario(Context& ctx, ScenarioResult& r);
void RunInkscribeSession(Context& ctx, ScenarioResult& r);
void RunQuillpadSession(Context& ctx, ScenarioResult& r);

// Outputs.
bool WriteRefreshesCsv(const std::string& path, const std::vector<Refresh>& refreshes);
bool WriteRefreshesSvg(const std::string& path, const std::vector<Refresh>& refreshes);
// appendix: markdown lines written after everything else.
bool WriteReport(const std::string& path, const Context& ctx, const std::vector<ScenarioResult>& results,
                 const std::vector<Refresh>& refreshes, double total_ms, const std::vector<std::string>& appendix);

// Android log lines as they are written: the run's logger passes each line
// to the observer set (one at a time; nullptr removes it).
void SetLogObserver(std::function<void(const char* tag, const char* msg)> observer);
void ObserveLog(const char* tag, const char* msg);

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
