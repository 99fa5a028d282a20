// A virtual board with the digitizer on /dev/i2c-1, and the flasher's pauses
// summed instead of slept (the device acts on each transfer at once). The
// flasher's clock is the board's: the pauses, plus a cost per bus transfer
// that a test may set to stand for a slow bus.
#pragma once

#include <linux/i2c-dev.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pause.h"
#include "plovo/board/board.h"
#include "plovo/board/i2c_digitizer.h"
#include "plovo/devio.h"

class DigitizerBoard : public ::testing::Test {
 protected:
  void SetUp() override { Make(plovo::board::I2cDigitizer::Options()); }
  void TearDown() override {
    digiprog_set_sleep_hook(nullptr, nullptr);
    digiprog_set_clock_hook(nullptr, nullptr);
    if (fd_ >= 0) close(fd_);
  }
  void Make(const plovo::board::I2cDigitizer::Options& options) {
    digiprog_set_sleep_hook(nullptr, nullptr);
    model_ = nullptr;
    board_.reset();
    board_ = std::make_unique<plovo::board::Board>(plovo::board::Profile::Small(4, 4));
    model_ = &board_->Add<plovo::board::I2cDigitizer>(options);
    slept_us_ = 0;
    clock_us_ = 0;
    transfer_cost_us_ = 0;
    digiprog_set_sleep_hook(
        [](unsigned long us, void* self) {
          auto* t = static_cast<DigitizerBoard*>(self);
          t->slept_us_ += us;
          t->clock_us_ += us;
        },
        this);
    digiprog_set_clock_hook([](void* self) { return static_cast<DigitizerBoard*>(self)->Now(); }, this);
  }
  unsigned long long Now() {
    return clock_us_ + transfer_cost_us_ * static_cast<unsigned long long>(model_->Transfers());
  }
  // Opens the bus as the program does.
  int OpenBus() {
    fd_ = plovo::DevOpen("/dev/i2c-1", O_RDWR);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(0, plovo::DevIoctl(fd_, I2C_SLAVE_FORCE, reinterpret_cast<void*>(9)));
    return fd_;
  }
  std::vector<plovo::board::JournalEntry> Bus(const std::string& request = "") {
    return board_->journal().Entries(model_->device(), request);
  }

  std::unique_ptr<plovo::board::Board> board_;
  plovo::board::I2cDigitizer* model_ = nullptr;
  unsigned long long slept_us_ = 0;
  unsigned long long clock_us_ = 0;          // never reset while the board lives
  unsigned long long transfer_cost_us_ = 0;  // board time each bus transfer takes
  int fd_ = -1;
};
