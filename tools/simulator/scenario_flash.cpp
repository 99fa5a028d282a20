// The firmware flasher in-process against the board's I2C digitizer, with a
// firmware image of our own bytes. The flasher's pauses are the time the
// digitizer needs to act; the model acts at once, so they are summed instead
// of slept, and the run is quick and the simulated flash time is still known.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "flash.h"
#include "hex_writer.h"
#include "pause.h"
#include "picture.h"
#include "plovo/board/i2c_digitizer.h"
#include "sim.h"

namespace sim {
namespace {

using plovo::board::I2cDigitizer;

// The flasher's pauses, added up by the sleep hook. The scenario reads it before and after the
// flash run to separate that run's share.
struct Pauses {
  unsigned long long total_us = 0;
  unsigned long count = 0;
};

// The program writes its progress to stdout and stderr; it goes to a log
// file of the run instead of the simulator's own summary.
int RunLogged(const std::string& log_path, const std::vector<std::string>& args) {
  // Copies the arguments so that argv can point at writable chars, as a main-style entry takes
  // char*[]. The copies outlive the call, and argv ends with a null the way a real one does.
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  // Flushed before redirecting so the simulator's pending output does not land in the log.
  fflush(stdout);
  fflush(stderr);
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Saved duplicates bring stdout and stderr back afterwards. If the log cannot be opened, the
  // program's output simply stays on the console.
  const int saved_out = dup(1), saved_err = dup(2);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  // Echoes the command line into the log ahead of its output, leaving out argv[0], which the echo
  // writes as "digiprog".
  printf("\n$ digiprog");
  for (size_t i = 1; i < args.size(); ++i) printf(" %s", args[i].c_str());
  printf("\n");
  const int rc = digiprog_main(static_cast<int>(args.size()), argv.data());
  // Flushed again so the program's buffered output reaches the log before the descriptors switch
  // back.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  if (log >= 0) close(log);
  return rc;
}

}  // namespace

void RunFlashScenario(Context& ctx, ScenarioResult& r) {
  I2cDigitizer& model = *ctx.digitizer;
  const uint16_t new_version = 0x0207;

  // Our own firmware: a deterministic byte pattern over the user area with
  // the version word in its last two bytes.
  std::vector<uint8_t> image(I2cDigitizer::kUserEnd - I2cDigitizer::kUserStart);
  // A fixed seed gives the same image on every run. Each step keeps bits 16 to 23 of the state as
  // one byte.
  uint32_t s = 0x1234567u;
  for (auto& b : image) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  // The version is stored low byte first, so 0x0207 puts 0x07 and then 0x02 at its offset in the
  // user area.
  const size_t version_at = I2cDigitizer::kVersionAddress - I2cDigitizer::kUserStart;
  image[version_at] = static_cast<uint8_t>(new_version & 0xFF);
  image[version_at + 1] = static_cast<uint8_t>(new_version >> 8);
  const std::string hex_path = ctx.OutPath("firmware.hex");
  r.Time(Format("write firmware.hex (%zu bytes at 0x%X)", image.size(), I2cDigitizer::kUserStart),
         [&](std::string* d) {
           std::ofstream out(hex_path, std::ios::binary);
           out << digiprog_testing::IntelHex(I2cDigitizer::kUserStart, image);
           if (!out.flush()) {
             *d = "cannot write " + hex_path;
             return false;
           }
           return true;
         });

  Pauses pauses;
  // The hook adds each pause instead of sleeping. It stays set for all three runs and is cleared
  // right after them, because the Pauses it points to lives on this stack.
  digiprog_set_sleep_hook(
      [](unsigned long us, void* context) {
        auto* p = static_cast<Pauses*>(context);
        p->total_us += us;
        ++p->count;
      },
      &pauses);
  const std::string log = ctx.OutPath("digiprog.log");
  // Removed so each scenario starts a fresh log; RunLogged then appends all three runs to it.
  unlink(log.c_str());
  const uint16_t before = model.FirmwareVersion();
  int rc_v1 = -1, rc_flash = -1, rc_v2 = -1;
  r.Time("digiprog -v i2c-1", [&](std::string* d) {
    rc_v1 = RunLogged(log, {"digiprog", "-v", "i2c-1"});
    *d = Format("exit %d", rc_v1);
    return rc_v1 == 0;
  });
  // Snapshot taken so the flash time counts only the pauses of the flash run, not those of the
  // version queries.
  const unsigned long long pause_before_flash = pauses.total_us;
  const unsigned long count_before_flash = pauses.count;
  r.Time("digiprog firmware.hex i2c-1", [&](std::string* d) {
    rc_flash = RunLogged(log, {"digiprog", hex_path, "i2c-1"});
    *d = Format("exit %d", rc_flash);
    return rc_flash == 0;
  });
  const unsigned long long flash_us = pauses.total_us - pause_before_flash;
  const unsigned long flash_pauses = pauses.count - count_before_flash;
  r.Time("digiprog -v i2c-1", [&](std::string* d) {
    rc_v2 = RunLogged(log, {"digiprog", "-v", "i2c-1"});
    *d = Format("exit %d", rc_v2);
    return rc_v2 == 0;
  });
  digiprog_set_sleep_hook(nullptr, nullptr);

  const uint16_t after = model.FirmwareVersion();
  const auto commands = model.Commands();
  size_t writes = 0, erases = 0;
  // Command bytes 0x01 and 0x10 are counted as block writes and erases, which is how the checks
  // below read them.
  for (uint8_t c : commands) {
    if (c == 0x01) ++writes;
    if (c == 0x10) ++erases;
  }
  const auto flash = model.Flash();
  // The size test comes first, so std::equal never reads past the end of the flash copy.
  const bool same = flash.size() >= I2cDigitizer::kUserEnd &&
                    std::equal(image.begin(), image.end(), flash.begin() + I2cDigitizer::kUserStart);
  std::string program_log;
  {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    program_log = ss.str();
  }
  // Searches the whole log for " 0x" followed by the version read afterwards in unpadded lowercase
  // hex, for example " 0x207\n".
  const bool printed_new =
      program_log.rfind(Format(" 0x%x\n", after)) != std::string::npos;

  r.Expect("the digitizer reports the new version and left its boot loader",
           before != new_version && after == new_version && !model.InBootLoader(),
           Format("0x%04x -> 0x%04x", before, after));
  r.Expect("the user area holds the image byte for byte", same);
  // The expected write count is the image size divided by 256; an 8192-byte image would need 32
  // block writes.
  r.Expect("one erase and a write per 256-byte block", erases == 1 && writes == image.size() / 256,
           Format("%zu erases, %zu block writes", erases, writes));
  r.Expect("the program printed the version it read back", printed_new);

  r.lines.push_back(Format("- firmware version before: 0x%04x, after: 0x%04x", before, after));
  r.lines.push_back(Format("- blocks written: %zu of 256 bytes (%zu bytes), erases: %zu, bus transfers: %d",
                           writes, writes * 256, erases, model.Transfers()));
  r.lines.push_back(Format("- simulated flash time (the program's pauses while flashing): %.2f s in %lu pauses; "
                           "all three runs: %.2f s",
                           flash_us / 1e6, flash_pauses, pauses.total_us / 1e6));
  r.lines.push_back("- program output: `digiprog.log`; the image: `firmware.hex`");
}

}  // namespace sim
