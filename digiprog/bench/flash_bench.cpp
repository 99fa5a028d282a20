// The flash time is set by the protocol's waits. These runs sleep for real on
// a device model that answers at once, and compare the run time with the sum
// of the waits the protocol asked for; blocks of 0xFF must cost nothing.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "flash.h"
#include "pause.h"
#include "plovo/board/board.h"
#include "plovo/board/i2c_digitizer.h"
#include "read_hex.h"
#include "hex_writer.h"

namespace {

// The program's messages go to /dev/null while it runs; the report does not.
class Quiet {
 public:
  Quiet() {
    fflush(stdout);
    fflush(stderr);
    out_ = dup(1);
    err_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Quiet() {
    fflush(stdout);
    fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  int out_, err_;
};

struct Sleeper {
  unsigned long long asked_us = 0;
};

void RealSleep(unsigned long us, void* ctx) {
  auto* s = static_cast<Sleeper*>(ctx);
  s->asked_us += us;
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0) {
  }
}

// `blocks` non-empty blocks spread over the user area; with `ff_records`,
// every other block is written out in the file as 0xFF data as well.
std::string MakeHex(int blocks, bool ff_records) {
  std::string text = digiprog_testing::HexRecord(2, 0, {0x00, 0x00});
  unsigned segment = 0;
  for (unsigned base = 0x3000; base < 0x3F000; base += 256) {
    const unsigned index = (base - 0x3000) / 256;
    const bool data = index % 64 == 0 && static_cast<int>(index / 64) < blocks;
    if (!data && !ff_records) continue;
    if ((base >> 16) != segment) {
      segment = base >> 16;
      text += digiprog_testing::HexRecord(2, 0, {static_cast<uint8_t>(segment << 4), 0x00});
    }
    for (unsigned at = 0; at < 256; at += 32) {
      std::vector<uint8_t> bytes(32, 0xFF);
      if (data) {
        for (unsigned i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(index + at + i);
      }
      text += digiprog_testing::HexRecord(0, (base + at) & 0xFFFF, bytes);
    }
  }
  return text + digiprog_testing::HexRecord(1, 0, {});
}

void RunFlash(benchmark::State& state, bool ff_records) {
  const int blocks = static_cast<int>(state.range(0));
  char path[] = "/tmp/digiprog-bench-XXXXXX";
  const int fd = mkstemp(path);
  const std::string text = MakeHex(blocks, ff_records);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the HEX file");
    return;
  }
  close(fd);
  double asked = 0, took = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plovo::board::Board board(plovo::board::Profile::Small(4, 4));
    board.Add<plovo::board::I2cDigitizer>();
    Sleeper sleeper;
    digiprog_set_sleep_hook(RealSleep, &sleeper);
    char arg0[] = "digiprog";
    char* argv[] = {arg0, path, nullptr};
    state.ResumeTiming();
    int status;
    std::chrono::steady_clock::time_point start, end;
    {
      Quiet quiet;
      start = std::chrono::steady_clock::now();
      status = digiprog_main(2, argv);
      end = std::chrono::steady_clock::now();
    }
    state.PauseTiming();
    digiprog_set_sleep_hook(nullptr, nullptr);
    if (status != 0) state.SkipWithError("flash failed");
    took += std::chrono::duration<double>(end - start).count();
    asked += sleeper.asked_us / 1e6;
    state.ResumeTiming();
  }
  unlink(path);
  state.counters["sleeps_s"] = asked / state.iterations();
  state.counters["run_s"] = took / state.iterations();
  state.counters["over_sleeps_pct"] = asked > 0 ? (took - asked) / asked * 100.0 : 0;
}

void BM_Flash(benchmark::State& state) { RunFlash(state, false); }
void BM_FlashWithFFBlocks(benchmark::State& state) { RunFlash(state, true); }

// Reading a whole user area of HEX text, with no device at all.
void BM_ReadHexWholeArea(benchmark::State& state) {
  char path[] = "/tmp/digiprog-bench-XXXXXX";
  const int fd = mkstemp(path);
  const std::string text = MakeHex(15, true);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the HEX file");
    return;
  }
  close(fd);
  std::vector<unsigned char> image(kImageSize);
  Quiet quiet;
  for (auto _ : state) {
    std::fill(image.begin(), image.end(), 0xFF);
    FILE* f = fopen(path, "rb");
    benchmark::DoNotOptimize(read_hex(f, path, image.data(), kImageSize));
    fclose(f);
  }
  unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_Flash)->Arg(4)->Arg(15)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlashWithFFBlocks)->Arg(4)->Arg(15)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadHexWholeArea)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
