/*
 * Tests of digiprog_main from end to end on the virtual digitizer board. Each case runs the
 * program in process, compares its standard output and error exactly, and then inspects the
 * board's bus journal, its command list and its flash. Flasher keeps one temporary hex file, which
 * SmallFile replaces and TearDown removes. SmallHex builds the file together with the image it
 * should leave in flash, and UserAreaHolds compares the two from 0x3000 up to 0x3F000. Faults are
 * injected through the model (wrong MPU, error statuses, endless busy, one failing transfer) to
 * check that attempts are repeated and that each attempt leaves the boot loader.
 */
#include "flash.h"

#include <algorithm>

#include "board_fixture.h"
#include "capture.h"
#include "hex_writer.h"

namespace {

using plovo::board::I2cDigitizer;

int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // Each search resumes one past the last hit, so overlapping matches are counted too.
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// A small firmware: `blocks` blocks of 256 bytes from 0x3000, every other
// one left erased, and the version word at the end of the user area.
std::string SmallHex(int blocks, uint16_t version, std::vector<unsigned char>* image) {
  // Filled with 0xFF, the erased value, so every byte the file does not set compares as erased.
  image->assign(0x50000, 0xFF);
  std::string text = digiprog_testing::HexRecord(4, 0, {0x00, 0x00});
  for (int b = 0; b < blocks; ++b) {
    // Blocks start 0x200 apart but hold 256 bytes, so the gap after each one stays erased: block 1
    // covers 0x3200 to 0x32FF and 0x3300 to 0x33FF is left empty.
    const unsigned base = 0x3000 + 0x200 * b;
    for (unsigned at = 0; at < 256; at += 32) {
      std::vector<uint8_t> data(32);
      // Values depend on the block and the offset so a misplaced block shows up: block 1, offset
      // 32, i 0 gives 13 + 32 + 0 = 45.
      for (unsigned i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(b * 13 + at + i);
      std::copy(data.begin(), data.end(), image->begin() + base + at);
      text += digiprog_testing::HexRecord(0, base + at, data);
    }
  }
  // Upper address 0x0003 makes the next record's 16-bit address 0xEFFE land at 0x3EFFE.
  text += digiprog_testing::HexRecord(4, 0, {0x00, 0x03});
  // The version is stored low byte first: 0x0203 is written as 03 02.
  text += digiprog_testing::HexRecord(0, 0xEFFE, {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)});
  (*image)[0x3EFFE] = static_cast<uint8_t>(version);
  (*image)[0x3EFFF] = static_cast<uint8_t>(version >> 8);
  return text + digiprog_testing::HexRecord(1, 0, {});
}

// The exact version block the program prints, with the version in lowercase hex and no leading
// zeros, so 0x0102 prints as " 0x102".
std::string Descriptor(unsigned version) {
  char v[32];
  snprintf(v, sizeof(v), " 0x%x\n", version);
  return std::string("******************************\n\nCurrent firmware vesrsion:\n") + v +
         "******************************\n";
}

bool UserAreaHolds(const std::vector<uint8_t>& flash, const std::vector<unsigned char>& image) {
  // Both vectors must reach 0x3F000; bytes outside the user area are not compared.
  return std::equal(image.begin() + 0x3000, image.begin() + 0x3F000, flash.begin() + 0x3000);
}

class Flasher : public DigitizerBoard {
 protected:
  void TearDown() override {
    DigitizerBoard::TearDown();
    // The base teardown runs first, removing the hooks and closing the bus.
    if (!hex_.empty()) unlink(hex_.c_str());
  }
  std::string SmallFile(int blocks, uint16_t version = 0x0203) {
    // Removes the previous file, so a test that builds several leaves only one behind.
    if (!hex_.empty()) unlink(hex_.c_str());
    hex_ = WriteTemp(SmallHex(blocks, version, &image_));
    return hex_;
  }
  std::string hex_;
  std::vector<unsigned char> image_;
};

// The usage text is compared byte for byte, including its blank lines and trailing spaces.
const char kUsage[] =
    "\n\n++++++++++++++++++++++++++++++++++++++++++++++++++++++\n"
    "@Usage:\n"
    "------------------------------------------------------\n"
    "$digiprog [target file name] \n"
    "               OR                    \n"
    "$digiprog [target file name] [i2c device file dir]\n"
    "Ex:\n"
    "$digiprog W9021_056.hex i2c-1 \n\n\n"
    "++++++++++++++++++++++++++++++++++++++++++++++++++++++\n"
    "@If you want to check the current firmware version do:\n"
    "$digiprog -v\n"
    "------------------------------------------------------\n\n";

TEST_F(Flasher, WrongArgumentCount_PrintsUsage) {
  for (const auto& args : {std::vector<std::string>{"digiprog"},
                           std::vector<std::string>{"digiprog", "a.hex", "i2c-1", "extra"}}) {
    SCOPED_TRACE(args.size());
    RunResult r = RunInProcess(args);
    // Usage is not an error here: status 0, text on standard output, and no bus traffic at all.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kUsage, r.out);
    EXPECT_EQ("", r.err);
  }
  EXPECT_TRUE(Bus().empty());
}

TEST_F(Flasher, FullImage_IsWrittenAndTheNewVersionShown) {
  const std::string hex = std::string(DIGIPROG_FIXTURES) + "/user.hex";
  const std::string bin = ReadAll(std::string(DIGIPROG_FIXTURES) + "/user.bin");
  ASSERT_EQ(0x3C000u, bin.size());
  model_->LoadFlash(0x3100, std::vector<uint8_t>(256, 0x00));  // old firmware's bytes, erased by the run
  RunResult r = RunInProcess({"digiprog", hex});
  EXPECT_EQ(0, r.status);
  // The reported size is the byte count of the whole file.
  const std::string size = std::to_string(ReadAll(hex).size());
  EXPECT_EQ("Hex file name: " + hex + " \nFile size : " + size + " \nReading hex-file is succeeded\n" +
                Descriptor(0x102) + "\n 1 st attempt\nwacom_i2c_flash_w9021 write and verify completed \n" +
                Descriptor(0x456),
            r.out);
  EXPECT_EQ(
      "BL version: 21 \nMPU type: 45 \nwacom_i2c_flash_w9021 erasing the current firmware \n"
      "wacom_i2c_flash_w9021 writing new firmware \nwacom_i2c_flash closing the boot mode \n",
      r.err);
  const auto flash = model_->Flash();
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), flash.begin() + 0x3000, [](char a, uint8_t b) {
    return static_cast<uint8_t>(a) == b;
  }));
  // Nothing below 0x3000 is written, so the boot area stays erased.
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x3000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(0x456, model_->FirmwareVersion());
  EXPECT_FALSE(model_->InBootLoader());

  // Only the non-empty blocks went out, and the sequence byte wrapped.
  int written = 0;
  std::vector<int> sequences;
  for (const auto& e : Bus("write")) {
    // Only block writes are 274 bytes long, and their byte 10 is the block's sequence number.
    if (e.data.size() == 274) {
      ++written;
      sequences.push_back(e.data[10]);
    }
  }
  int non_empty = 0;
  for (size_t b = 0; b < bin.size(); b += 256) {
    // Counts the 256-byte blocks of the binary that are not all 0xFF; only those may be sent.
    non_empty += !std::all_of(bin.begin() + b, bin.begin() + b + 256, [](char c) { return c == '\xFF'; });
  }
  EXPECT_EQ(non_empty, written);
  ASSERT_GT(sequences.size(), 256u);
  // Sequences start at 1, so the 255th block carries 255, the 256th wraps to 0 and the 257th
  // carries 1.
  EXPECT_EQ(255, sequences[254]);
  EXPECT_EQ(0, sequences[255]);
  EXPECT_EQ(1, sequences[256]);
}

TEST_F(Flasher, VersionOnly_ReadsNoFileAndUsesTheNamedBus) {
  I2cDigitizer::Options options;
  options.bus = 2;
  options.firmware_version = 0x0345;
  Make(options);
  RunResult r = RunInProcess({"digiprog", "-v", "i2c-2"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Descriptor(0x345), r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(Bus("write").empty());
  const auto opens = Bus("open");
  ASSERT_EQ(1u, opens.size());
  // The bus is opened read-write even when only the version is read.
  EXPECT_EQ(O_RDWR, plovo::board::OpenFlags(opens[0]) & O_ACCMODE);

  r = RunInProcess({"digiprog", "-v"});  // the default bus has no device here
  EXPECT_EQ(-1, r.status);
  EXPECT_EQ("cannot open /dev/i2c-1 \n", r.err);
}

TEST_F(Flasher, BadStarts_ExitBeforeTheDevice) {
  // The bytes of this record sum to 0x3E and need checksum 0xC2, so C3 fails with the data-record
  // sum error.
  const std::string bad = WriteTemp(":0430000001020304C3\r\n");
  // Refused as too long before the hex file is even named, so standard output stays empty.
  const std::string long_name(60, 'x');
  // Complete records, but the file stops before its end-of-file record.
  std::string whole = SmallHex(2, 0x0203, &image_);
  // The end-of-file record is the last line starting with ':', so cutting there keeps every other
  // record whole.
  const std::string cut_text = whole.substr(0, whole.rfind(':'));
  const std::string cut = WriteTemp(cut_text);
  // Bytes just below and just above the user program area, none in it.
  const std::string outside_text = digiprog_testing::HexRecord(0, 0x2FFE, {1, 2}) +
                                   digiprog_testing::HexRecord(4, 0, {0x00, 0x03}) +
                                   digiprog_testing::HexRecord(0, 0xF000, {3, 4}) +
                                   digiprog_testing::HexRecord(1, 0, {});
  const std::string outside = WriteTemp(outside_text);
  auto size = [](const std::string& text) { return "File size : " + std::to_string(text.size()) + " \n"; };
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"digiprog", "/nonexistent.hex"},
       "Hex file name: /nonexistent.hex \nthe file name is invalid or does not exist\n", ""},
      {{"digiprog", bad},
       "Hex file name: " + bad + " \nFile size : 21 \nHEX_READ_ERR 4 \n reading the hex file failed\n", ""},
      {{"digiprog", bad, long_name}, "", "device name too long: " + long_name + " \n"},
      {{"digiprog", cut},
       "Hex file name: " + cut + " \n" + size(cut_text) +
           "the hex file is truncated: it ends without its end-of-file record\n",
       ""},
      {{"digiprog", outside},
       "Hex file name: " + outside + " \n" + size(outside_text) +
           "the hex file holds nothing for the user program area\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = RunInProcess(c.args);
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  // Every case must stop before any bus traffic.
  for (const std::string& f : {bad, cut, outside}) unlink(f.c_str());
  EXPECT_TRUE(Bus().empty());
}

TEST_F(Flasher, SlaveAddressRefused_ExitsWithItsReason) {
  // The slave-address ioctl fails with EBUSY, and the message carries strerror's text for it.
  model_->FailSlaveAddress(EBUSY);
  RunResult r = RunInProcess({"digiprog", "-v"});
  EXPECT_EQ(-1, r.status);
  EXPECT_EQ(std::string("Falied to set the slave address: ") + strerror(EBUSY) + " \n", r.err);
  // Without a slave address no I2C_RDWR transfer is attempted.
  EXPECT_TRUE(Bus("I2C_RDWR").empty());
}

TEST_F(Flasher, WrongMpu_IsNeverErasedAndLeavesTheBootLoaderEachTime) {
  model_->SetMpuType(0x44);
  RunResult r = RunInProcess({"digiprog", SmallFile(3)});
  // The status comes from the final version read, not from the flashing.
  EXPECT_EQ(0, r.status);  // the descriptor could be read
  EXPECT_EQ(5, Count(r.err, "MPU is not for W9021 : 44 \n"));
  EXPECT_EQ(5, Count(r.err, "Flashing firmware failed\n"));
  EXPECT_EQ(1, Count(r.out, "\n 5 st attempt\n"));
  EXPECT_EQ(0, Count(r.out, "write and verify"));
  const auto commands = model_->Commands();
  // No frame with erase command 0x10 was ever sent, while each of the five attempts sent 0x03, the
  // end command, to leave the boot loader.
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), 0x10));
  EXPECT_EQ(5, std::count(commands.begin(), commands.end(), 0x03));
  EXPECT_FALSE(model_->InBootLoader());
  // The firmware is still the model's default, 0x102.
  EXPECT_EQ(0x102, model_->FirmwareVersion());
}

TEST_F(Flasher, FailedAttempt_IsRepeatedUntilOneSucceeds) {
  struct Case {
    const char* name;
    uint8_t command;
    uint8_t status;
    int nth;
    const char* reason;
  } cases[] = {
      {"erase error", 0x10, 0x82, 1, "check_progress error: 82 \n"},
      {"verify error after the last full window", 0x01, 0x87, 4, "addr: 3ef00 res:1 \n"},
      {"query answer", 0x07, 0x05, 1, "flash_query_w9021 res3:5 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(I2cDigitizer::Options());
    model_->SetStatus(c.command, c.status, c.nth);
    RunResult r = RunInProcess({"digiprog", SmallFile(4, 0x0777)});
    EXPECT_EQ(0, r.status);
    // Exactly one retry: a second attempt appears and a third never does.
    EXPECT_EQ(1, Count(r.out, "\n 2 st attempt\n"));
    EXPECT_EQ(0, Count(r.out, "\n 3 st attempt\n"));
    EXPECT_EQ(1, Count(r.out, "write and verify completed"));
    EXPECT_EQ(1, Count(r.err, c.reason));
    EXPECT_EQ(1, Count(r.err, "Flashing firmware failed\n"));
    EXPECT_TRUE(UserAreaHolds(model_->Flash(), image_));
    EXPECT_EQ(0x777, model_->FirmwareVersion());
  }
}

TEST_F(Flasher, EndlessBusy_GivesUpAndLeavesTheBootLoader) {
  // -1 keeps the device busy forever.
  model_->SetBusyPolls(-1);
  RunResult r = RunInProcess({"digiprog", SmallFile(2)});
  EXPECT_EQ(0, r.status);
  // Each of the five attempts waits out the 20 s erase deadline, which passes on the board's clock
  // without any real time passing.
  EXPECT_EQ(5, Count(r.err, "flash_erase_all device still busy after 20000 ms \n"));
  EXPECT_EQ(0, Count(r.out, "write and verify"));
  const auto commands = model_->Commands();
  EXPECT_EQ(5, std::count(commands.begin(), commands.end(), 0x03));
  EXPECT_FALSE(model_->InBootLoader());
}

TEST_F(Flasher, TransferFailingAtEveryPoint_NeverClaimsAnUnwrittenFlash) {
  const std::string hex = SmallFile(5, 0x0999);
  // A clean run gives the number of transfers one failure point can take.
  RunResult clean = RunInProcess({"digiprog", hex});
  ASSERT_EQ(0, clean.status);
  const int transfers = model_->Transfers();
  ASSERT_GT(transfers, 20);
  // Fails each transfer of the clean run in turn, from the first to the last.
  for (int n = 1; n <= transfers; ++n) {
    SCOPED_TRACE(n);
    // A fresh board for each point, so the transfer count and the flash start over.
    Make(I2cDigitizer::Options());
    model_->FailTransfer(n);
    RunResult r = RunInProcess({"digiprog", hex});
    // Only the final descriptor read decides the status.
    EXPECT_EQ(n == transfers ? -1 : 0, r.status);
    const int attempts = Count(r.out, " st attempt\n");
    // Every attempt switched to the boot loader and closed it again.
    EXPECT_EQ(attempts, Count(r.err, "wacom_i2c_flash closing the boot mode \n"));
    EXPECT_FALSE(model_->InBootLoader());
    const auto commands = model_->Commands();
    ASSERT_FALSE(commands.empty());
    // However the run failed, the last command sent was the end command.
    EXPECT_EQ(0x03, commands.back());
    // A second claim follows only when closing the boot loader failed after a
    // verified write, and the repeated attempt wrote the image again.
    const int completed = Count(r.out, "write and verify completed");
    EXPECT_EQ(Count(r.err, "closing boot mode failed") + 1, completed);
    // Whatever failed, a later attempt left the whole user area written and the new version in
    // place.
    EXPECT_TRUE(UserAreaHolds(model_->Flash(), image_));
    EXPECT_EQ(0x999, model_->FirmwareVersion());
  }
}

}  // namespace
