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

namespace sim {

class Jvm;

// Wall time since the simulator started, in milliseconds.
double NowMs();

// One request the framebuffer received, as the tap saw it go by.
struct Refresh {
  double t_ms = 0;          // wall time the request reached the board
  std::string step;         // the scenario step that caused it
  epd::epd_update_data data{};
  int result = 0;           // what the driver answered
  double wait_ms = -1;      // wall time of the marker wait, -1 without one
  double panel_ms = 0;      // simulated time the panel takes for this refresh
};

// Sits between the libraries and the board: answers nothing itself, only
// records when updates arrive and how long marker waits block.
class UpdateTap : public plovo::DeviceBackend {
 public:
  explicit UpdateTap(plovo::board::Board& board) : board_(board) {}
  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;

  void SetStep(const std::string& step);
  std::vector<Refresh> Refreshes() const;

 private:
  plovo::board::Board& board_;
  mutable std::mutex mu_;
  std::string step_;
  std::vector<Refresh> refreshes_;
};

// Nominal time the panel needs for one refresh of this waveform; the board
// holds markers for this long times the time scale.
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

// Outputs.
bool WriteRefreshesCsv(const std::string& path, const std::vector<Refresh>& refreshes);
bool WriteRefreshesSvg(const std::string& path, const std::vector<Refresh>& refreshes);
// appendix: markdown lines written after everything else.
bool WriteReport(const std::string& path, const Context& ctx, const std::vector<ScenarioResult>& results,
                 const std::vector<Refresh>& refreshes, double total_ms, const std::vector<std::string>& appendix);

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
