/*
 * Tests of the I2C HID transport functions on the virtual board. They check the exact frame each
 * command writes and the pause after it, the GET_REPORT used to read every answer, how
 * check_progress sorts statuses, and how erasing and writing poll a busy device until a time
 * deadline. Transport's EnterBootLoader switches the device with wacom_flash_cmd and then clears
 * the journal and the summed pauses, so each test sees only its own traffic.
 */
#include "i2c_hid.h"

#include <string.h>

#include <functional>

#include "board_fixture.h"
#include "capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using plovo::board::I2cDigitizer;

class Transport : public DigitizerBoard {
 protected:
  void EnterBootLoader() {
    ASSERT_TRUE(wacom_flash_cmd(fd_));
    board_->journal().Clear();
    slept_us_ = 0;
  }
};

TEST_F(Transport, Commands_AreFramedByteForByte) {
  OpenBus();
  EnterBootLoader();
  struct Case {
    const char* name;
    std::function<bool()> run;
    Bytes frame;
    unsigned long sleep_us;
  };
  // Start at -1 so a call that never stores its result fails the checks at the end.
  int version = -1, type = -1;
  // Every frame starts with the same nine bytes; byte 9 tells the commands apart, and the erase
  // frame carries three extra bytes.
  const Case cases[] = {
      {"query", [&] { return flash_query_w9021(fd_); }, {4, 0, 0x37, 3, 5, 0, 5, 0, 7, 7, 7}, 100000},
      {"boot loader version", [&] { return flash_blver_w9021(fd_, &version); },
       {4, 0, 0x37, 3, 5, 0, 5, 0, 7, 4, 7}, 100000},
      {"mpu type", [&] { return flash_mputype_w9021(fd_, &type); }, {4, 0, 0x37, 3, 5, 0, 5, 0, 7, 5, 7}, 100000},
      {"erase", [&] { return flash_erase_all(fd_); }, {4, 0, 0x37, 3, 5, 0, 7, 0, 7, 0x10, 2, 3, 0xD8}, 100000},
      {"end", [&] { return flash_end_w9021(fd_); }, {4, 0, 0x37, 3, 5, 0, 5, 0, 7, 3, 0}, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board_->journal().Clear();
    slept_us_ = 0;
    ASSERT_TRUE(c.run());
    auto writes = Bus("write");
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(c.frame, writes[0].data);
    // Each command is followed by a 100 ms pause.
    EXPECT_EQ(c.sleep_us, slept_us_);
    // Every answer is one GET_REPORT of feature report 8 asking for 8 bytes.
    for (const auto& e : Bus("I2C_RDWR")) EXPECT_EQ((Bytes{4, 0, 0x38, 2, 5, 0}), e.data);
    for (const auto& e : Bus("read")) EXPECT_EQ(8u, e.data.size());
  }
  EXPECT_EQ(0x21, version);
  EXPECT_EQ(0x45, type);
  // The end command took the device out of the boot loader.
  EXPECT_FALSE(model_->InBootLoader());
}

TEST_F(Transport, FlashCommand_SwitchesToTheBootLoaderAndWaits) {
  OpenBus();
  ASSERT_TRUE(wacom_flash_cmd(fd_));
  EXPECT_EQ((Bytes{4, 0, 0x32, 3, 5, 0, 4, 0, 2, 2}), Bus("write").at(0).data);
  // Switching to the boot loader is followed by a 400 ms pause.
  EXPECT_EQ(400000u, slept_us_);
  EXPECT_TRUE(model_->InBootLoader());
}

TEST_F(Transport, CheckProgress_SortsTheStatuses) {
  struct Case {
    Bytes answer;  // command, sequence, status
    int result;
    std::string err;
  } cases[] = {
      {{0x01, 5, 0x00}, 0x00, ""},
      {{0x01, 5, 0xFF}, 0xFF, ""},
      {{0x01, 5, 0x06}, 0x06, ""},
      {{0x10, 5, 0x00}, -1, "check_progress failed to erase \n"},
      {{0x01, 4, 0x00}, -1, "check_progress failed to erase \n"},
      {{0x01, 5, 0x81}, -1, "check_progress error: 81 \n"},
      {{0x01, 5, 0x82}, -1, "check_progress error: 82 \n"},
      {{0x01, 5, 0x87}, -1, "check_progress error: 87 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    // check_progress(answer, 0x01, 5): in these cases a wrong command or sequence fails with the
    // erase message, 0x00, 0xFF and 0x06 come back as they are, and 0x81, 0x82 and 0x87 are
    // printed as errors.
    RunResult r = Capture([&] { return check_progress(c.answer.data(), 0x01, 5); });
    EXPECT_EQ(c.result, r.status);
    EXPECT_EQ(c.err, r.err);
  }
}

TEST_F(Transport, Erase_PollsWhileBusyAndStopsOnError) {
  OpenBus();
  EnterBootLoader();
  model_->SetBusyPolls(3);
  // Zeroed bytes show whether the erase really took place.
  model_->LoadFlash(0x3000, Bytes(16, 0x00));
  EXPECT_TRUE(flash_erase_all(fd_));
  // Three busy answers and then the final one: four polls.
  EXPECT_EQ(4u, Bus("I2C_RDWR").size());
  EXPECT_EQ(0xFF, model_->Flash()[0x3000]);

  board_->journal().Clear();
  model_->SetBusyPolls(0);
  model_->SetStatus(0x10, 0x82);
  RunResult r = Capture([&] { return flash_erase_all(fd_) ? 1 : 0; });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("check_progress error: 82 \n", r.err);
  // An error status stops polling after the first answer.
  EXPECT_EQ(1u, Bus("I2C_RDWR").size());
}

// The bound is time, so it holds on a slow bus as on a fast one: a slow bus
// asks fewer times before the same deadline.
TEST_F(Transport, Erase_EndlessBusy_GivesUpAtTheDeadlineWhateverAPollCosts) {
  size_t polls[2] = {0, 0};
  // Transfers cost either nothing or 50 ms of board time.
  const unsigned long long costs[2] = {0, 50000};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(costs[i]);
    Make(I2cDigitizer::Options());
    OpenBus();
    EnterBootLoader();
    transfer_cost_us_ = costs[i];
    model_->SetBusyPolls(-1);
    const unsigned long long start = Now();
    RunResult r = Capture([&] { return flash_erase_all(fd_) ? 1 : 0; });
    // The fixed pause after the SET_REPORT is not counted as polling time.
    const unsigned long long spent = Now() - start - kAfterSetReportUs;
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("flash_erase_all device still busy after 20000 ms \n", r.err);
    EXPECT_GE(spent, kEraseDeadlineUs);
    // The last pause can begin just before the deadline, and the transfers on either side of it
    // add their cost.
    EXPECT_LT(spent, kEraseDeadlineUs + kBusyPauseMaxUs + 2 * costs[i]);
    polls[i] = Bus("I2C_RDWR").size();
  }
  // A costly poll means fewer polls before the same deadline, though still more than one.
  EXPECT_LT(polls[1], polls[0]);
  EXPECT_GT(polls[1], 1u);
}

TEST_F(Transport, Erase_BusyForLongButWithinTheDeadline_Succeeds) {
  OpenBus();
  EnterBootLoader();
  // 1 + 2 + ... + 64 ms, then 100 ms a poll: about 15 s.
  model_->SetBusyPolls(155);
  EXPECT_TRUE(flash_erase_all(fd_));
  // 155 busy answers plus the final one.
  EXPECT_EQ(156u, Bus("I2C_RDWR").size());
  EXPECT_LT(slept_us_, kAfterSetReportUs + kEraseDeadlineUs);
}

// Image with `blocks` non-empty blocks from 0x3000, every other block erased.
std::vector<unsigned char> Image(int blocks) {
  std::vector<unsigned char> image(0x50000, 0xFF);
  for (int b = 0; b < blocks; ++b) {
    // Values b * 7 + i differ from block to block, so a block written in the wrong place shows up.
    for (unsigned i = 0; i < 256; ++i) image[0x3000 + 0x200 * b + i] = static_cast<unsigned char>(b * 7 + i);
  }
  return image;
}

TEST_F(Transport, Write_SendsBlocksInWindowsOfThreeAndAnswersTheRest) {
  OpenBus();
  EnterBootLoader();
  ASSERT_TRUE(flash_erase_all(fd_));
  board_->journal().Clear();
  slept_us_ = 0;
  const auto image = Image(4);
  const unsigned end = 0x3EFFF;
  ASSERT_TRUE(flash_write_w9021(fd_, image.data(), 0x3000, &end));

  std::string order;
  std::vector<Bytes> frames;
  for (const auto& e : Bus()) {
    if (e.request == "write") {
      order += 'W';
      frames.push_back(e.data);
    } else if (e.request == "I2C_RDWR") {
      order += 'R';
    }
  }
  // Three block writes, the three answers of that full window, then the fourth block and its own
  // answer.
  EXPECT_EQ("WWWRRRWR", order);
  ASSERT_EQ(4u, frames.size());
  const Bytes& first = frames[0];
  ASSERT_EQ(274u, first.size());
  // Bytes 11 and 12 hold the block address low byte first: 0x3000 is 00 30.
  EXPECT_EQ((Bytes{4, 0, 0x37, 3, 5, 0, 0x0C, 0x01, 7, 1, 1, 0x00, 0x30, 0, 0, 0x20}),
            Bytes(first.begin(), first.begin() + 16));
  EXPECT_EQ(0x95, first[8 + 264]);  // 0 - (0x12 + 07 + 01 + 01 + 30 + 20)
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i + 1, frames[i][8 + 2]);                  // sequence byte
    // Block i lies at 0x3000 + 0x200 * i because the erased blocks between them are never sent.
    EXPECT_EQ(0x3000 + 0x200 * i, frames[i][8 + 3] | (frames[i][8 + 4] << 8));  // empty blocks skipped
  }
  // Each of the four blocks costs a 100000 us pause plus 50 us.
  EXPECT_EQ(4 * (100000u + 50u), slept_us_);
  const auto flash = model_->Flash();
  EXPECT_TRUE(std::equal(image.begin() + 0x3000, image.begin() + 0x3F000, flash.begin() + 0x3000));
}

TEST_F(Transport, Write_ErrorInTheLastBlocksFails) {
  // The fourth block's answer is only read because the blocks after the last
  // full window are answered too.
  OpenBus();
  EnterBootLoader();
  ASSERT_TRUE(flash_erase_all(fd_));
  // The fourth block's answer fails, and it is reported at 0x3000 + 3 * 0x200 = 0x3600.
  model_->SetStatus(0x01, 0x87, 4);
  const auto image = Image(4);
  const unsigned end = 0x3EFFF;
  RunResult r = Capture([&] { return flash_write_w9021(fd_, image.data(), 0x3000, &end) ? 1 : 0; });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("check_progress error: 87 \naddr: 3600 res:1 \n", r.err);
}

TEST_F(Transport, Write_EndlessBusy_GivesUpAfterTheBlockDeadline) {
  OpenBus();
  EnterBootLoader();
  ASSERT_TRUE(flash_erase_all(fd_));
  model_->SetBusyPolls(-1);
  const auto image = Image(3);
  const unsigned end = 0x3EFFF;
  const unsigned long long start = Now();
  RunResult r = Capture([&] { return flash_write_w9021(fd_, image.data(), 0x3000, &end) ? 1 : 0; });
  // Subtracts the fixed pauses of the three blocks sent before the polling.
  const unsigned long long spent = Now() - start - 3 * (kAfterSetReportUs + kAfterWriteBlockUs);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("flash_write_w9021 device still busy after 5000 ms at addr: 3400\n", r.err);
  EXPECT_GE(spent, kWriteBlockDeadlineUs);
  EXPECT_LT(spent, kWriteBlockDeadlineUs + kBusyPauseMaxUs);
}

TEST_F(Transport, Write_EmptyImageSendsNothing) {
  OpenBus();
  EnterBootLoader();
  const std::vector<unsigned char> image(0x50000, 0xFF);
  const unsigned end = 0x3EFFF;
  // An image with no non-empty block sends no frame and takes no pause.
  EXPECT_TRUE(flash_write_w9021(fd_, image.data(), 0x3000, &end));
  EXPECT_TRUE(Bus().empty());
  EXPECT_EQ(0u, slept_us_);
}

TEST_F(Transport, FailedTransfers_ReportOnStandardError) {
  OpenBus();
  EnterBootLoader();
  const int base = model_->Transfers();
  // The query's write, then the query's read.
  model_->FailTransfer(base + 1);
  RunResult r = Capture([&] { return flash_query_w9021(fd_) ? 1 : 0; });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Sending Set_Feature failed sent bytes: -1 \nflash_query_w9021 failed to set feature \n", r.err);
  // The failed query used only transfer base + 1, so the next query's write is base + 2 and its
  // read is base + 3.
  model_->FailTransfer(base + 3);
  r = Capture([&] { return flash_query_w9021(fd_) ? 1 : 0; });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("wacom_i2c_get_feature failed to send messages\nflash_query_w9021 failed to get feature \n", r.err);
  // The bus works again afterwards.
  EXPECT_TRUE(flash_query_w9021(fd_));
}

}  // namespace
