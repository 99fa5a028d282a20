/*
 * Drives read_hex over Intel HEX text written to temporary files, then checks its return value,
 * what it prints, the image it fills and its completion flag. ReadText is the common path: it
 * writes the text, fills an image with 0xFF, calls read_hex through Capture and removes the file.
 * A result equal to the text's length means success, and -1 means failure. Each run prints the
 * file size first, so expected output is built on SizeLine.
 */
#include "read_hex.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"

namespace {

struct HexRun {
  int result;
  std::string out;
  std::string err;
  std::vector<unsigned char> image;
  bool complete = false;  // the last record was an end-of-file record
};

// Reads `text` from a real file into an image of exactly `image_size` bytes,
// so the sanitizer sees any write past it.
HexRun ReadText(const std::string& text, unsigned image_size = 0x50000) {
  const std::string path = WriteTemp(text);
  HexRun r;
  // 0xFF marks bytes that were not touched, so tests can count what read_hex wrote.
  r.image.assign(image_size, 0xFF);
  RunResult run = Capture([&] {
    FILE* f = fopen(path.c_str(), "rb");
    const int n = read_hex(f, path.c_str(), r.image.data(), image_size, &r.complete);
    fclose(f);
    return n;
  });
  unlink(path.c_str());
  // status carries read_hex's own return value, the length read or -1.
  r.result = run.status;
  r.out = run.out;
  r.err = run.err;
  return r;
}

// read_hex prints this line before any record is parsed, so every expected output starts with it.
std::string SizeLine(const std::string& text) { return "File size : " + std::to_string(text.size()) + " \n"; }

const std::string kData3000 = ":0430000001020304C2\r\n";

// An extended linear address record of 0001 moves the data at 0x3000 to 0x13000. A segment record
// of 1000 adds 0x1000 × 16 = 0x10000, which gives the same result. An end record placed first does
// not stop the data record that follows it.
TEST(ReadHex, AddressRecords_MoveTheDataRecords) {
  struct Case {
    const char* name;
    std::string text;
    unsigned at;
  } cases[] = {
      {"linear 0", ":020000040000FA\r\n" + kData3000, 0x3000},
      {"linear 1", ":020000040001F9\r\n" + kData3000, 0x13000},
      {"segment 0x1000", ":020000021000EC\r\n" + kData3000, 0x13000},
      {"end record read on", ":00000001FF\r\n" + kData3000, 0x3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexRun r = ReadText(c.text);
    EXPECT_EQ(static_cast<int>(c.text.size()), r.result);
    EXPECT_EQ(SizeLine(c.text), r.out);
    EXPECT_EQ("", r.err);
    const std::vector<unsigned char> want = {1, 2, 3, 4};
    EXPECT_EQ(want, std::vector<unsigned char>(r.image.begin() + c.at, r.image.begin() + c.at + 4));
    size_t touched = 0;
    // Counting the non-0xFF bytes checks that exactly the four data bytes were written and nothing
    // else.
    for (unsigned char b : r.image) touched += b != 0xFF;
    EXPECT_EQ(4u, touched);
  }
}

// Each damaged record makes read_hex return -1 and print its own error number after the size line.
// The two bad start-segment records of type 03 fail without any message.
TEST(ReadHex, DamagedRecords_PrintTheirNumberedError) {
  struct Case {
    std::string text;
    std::string printed;  // after the size line
  } cases[] = {
      {"no record", "HEX_READ_ERR 3 \n "},
      {"xx" + kData3000, "HEX_READ_ERR 3 \n "},  // skipped characters keep the count short
      {":0430000001020304C3\r\n", "HEX_READ_ERR 4 \n "},
      {":0430000001020304C2\n", "HEX_READ_ERR 5 \n "},
      {":00000001FE\r\n", "HEX_READ_ERR 6 \n "},
      {":00000001FF\r\r", "HEX_READ_ERR 7 \n "},
      {":020000021000ED\r\n", "HEX_READ_ERR 8 \n "},
      {":020000021000EC\n" + kData3000, "HEX_READ_ERR 9 \n "},
      {":020000040001F8\r\n", "HEX_READ_ERR 10 \n "},
      {":020000040001F9\n\r", "HEX_READ_ERR 11 \n "},
      {":00000006FA\r\n", "HEX_READ_ERR 12 \n "},
      {":0400000300003000C8\r\n", ""},  // start segment: low nibble wrong, no message
      {":0400000300003000C9\n", ""},
      {":0430000001020304C2\r\n:04300", "HEX_READ_ERR 4 \n "},  // cut short: missing fields read as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HexRun r = ReadText(c.text);
    EXPECT_EQ(-1, r.result);
    EXPECT_EQ(SizeLine(c.text) + c.printed, r.out);
  }
}

TEST(ReadHex, StartRecords_CheckOnlyTheLowNibble) {
  // The high nibble of the checksum is off by one: accepted.
  const std::string seg = ":0400000300003000D9\r\n";
  HexRun r = ReadText(seg);
  EXPECT_EQ(static_cast<int>(seg.size()), r.result);

  // Worked sum: 04+00+00+05+00+10+00+04 = 0x1D, and adding the checksum 0xE3 gives 256, the
  // printed total. The same record with 0xE4 gives 257 and a silent failure. The printed start
  // address is 0x00100004 = 1048580.
  const std::string good = ":0400000500100004E3\r\n";
  r = ReadText(good);
  EXPECT_EQ(static_cast<int>(good.size()), r.result);
  const std::string diag =
      "byte_count: 4\nAddress: 0\nrecord_type 5\nstartLinearAddress: 1048580\ntotal: 256 \n\n\n";
  EXPECT_EQ(SizeLine(good) + diag, r.out);

  // A wrong one still prints its diagnostic lines, then fails silently.
  const std::string bad = ":0400000500100004E4\r\n";
  r = ReadText(bad);
  EXPECT_EQ(-1, r.result);
  EXPECT_EQ(SizeLine(bad) + "byte_count: 4\nAddress: 0\nrecord_type 5\nstartLinearAddress: 1048580\ntotal: 257 \n\n\n",
            r.out);
}

// Reading stops at the 0x1A character. The result is the 21 characters before it, not the printed
// file size, and the data read before it is kept.
TEST(ReadHex, SubstituteCharacter_EndsTheFileWithSuccess) {
  const std::string text = kData3000 + "\x1A" + "garbage";
  HexRun r = ReadText(text);
  EXPECT_EQ(static_cast<int>(kData3000.size()), r.result);
  EXPECT_EQ(SizeLine(text) + "Reaching to EOF \n", r.out);
  EXPECT_EQ(4, r.image[0x3003]);
}

// complete is set only when the end record is the last record read. A trailing 0x1A after it keeps
// the flag set, while any record after the end clears it.
TEST(ReadHex, EndRecord_CountsOnlyAsTheLastRecordRead) {
  const std::string kEnd = ":00000001FF\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool complete;
  } cases[] = {
      {"data, end", kData3000 + kEnd, true},
      {"data, end, substitute", kData3000 + kEnd + "\x1A", true},
      {"cut after a data record", kData3000, false},
      {"cut, substitute", kData3000 + "\x1A", false},
      {"end, then data", kEnd + kData3000, false},
      {"linear start after the end", kEnd + ":0400000500003000C7\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexRun r = ReadText(c.text);
    // The result is checked first, so an unexpected failure shows its printed output.
    EXPECT_GE(r.result, 0) << r.out;
    EXPECT_EQ(c.complete, r.complete);
  }
}

TEST(ReadHex, BytesPastTheImage_AreReadAndDropped) {
  // Offset 0x40000 + 0xFFFE: two bytes land at the image's end, two beyond.
  const std::string text = ":020000040004F6\r\n:04FFFE00A1A2A3A475\r\n" + kData3000;
  HexRun r = ReadText(text);
  // Only the bytes at 0x4FFFE and 0x4FFFF fit the 0x50000-byte image. The other two are dropped
  // without failing the read, and the record after them is still read.
  EXPECT_EQ(static_cast<int>(text.size()), r.result);
  EXPECT_EQ(0xA1, r.image[0x4FFFE]);
  EXPECT_EQ(0xA2, r.image[0x4FFFF]);
  // An offset far above a small image: nothing stored, nothing written past it.
  const std::string high = ":02000004FFFFFC\r\n:04FFFE00A1A2A3A475\r\n";
  // Upper address 0xFFFF puts the data at 0xFFFFFFFE, far past a 16-byte image. The image must
  // stay all 0xFF, and the sanitizer would report a write past it.
  r = ReadText(high, 16);
  EXPECT_EQ(static_cast<int>(high.size()), r.result);
  EXPECT_EQ(std::vector<unsigned char>(16, 0xFF), r.image);
}

// read_hex takes the size from the path, not from the open stream. A path that does not exist
// therefore fails with -1 even though the stream is readable. The completion-flag argument is left
// out here.
TEST(ReadHex, MissingPath_CannotTakeTheSize) {
  const std::string path = WriteTemp(kData3000);
  std::vector<unsigned char> image(0x50000, 0xFF);
  RunResult r = Capture([&] {
    FILE* f = fopen(path.c_str(), "rb");
    const int n = read_hex(f, "/nonexistent/firmware.hex", image.data(), 0x50000);
    fclose(f);
    return n;
  });
  unlink(path.c_str());
  EXPECT_EQ(-1, r.status);
  EXPECT_EQ("cannot open the hex file\n", r.err);
  EXPECT_EQ("Cannot obtain stat \n", r.out);
}

// Each fixture pair holds a .hex file and the binary objcopy made from it. Placing the binary at
// its lowest address in a 0xFF image must reproduce read_hex's image byte for byte, and the end
// record must be read.
TEST(ReadHex, BinutilsFiles_GiveWhatObjcopyReads) {
  struct Case {
    const char* name;
    unsigned base;  // lowest address, where objcopy's binary starts
  } cases[] = {{"user", 0x3000}, {"linear", 0x3000}, {"own", 0xF000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = DIGIPROG_FIXTURES;
    const std::string text = ReadAll(dir + "/" + c.name + ".hex");
    const std::string bin = ReadAll(dir + "/" + c.name + ".bin");
    ASSERT_FALSE(bin.empty());
    HexRun r = ReadText(text);
    EXPECT_EQ(static_cast<int>(text.size()), r.result);
    EXPECT_TRUE(r.complete);
    std::vector<unsigned char> want(0x50000, 0xFF);
    // Binary bytes past the 0x50000-byte image are left out, as read_hex drops them too.
    for (size_t i = 0; i < bin.size() && c.base + i < want.size(); ++i) want[c.base + i] = bin[i];
    EXPECT_TRUE(want == r.image);
  }
}

// A file without write permission must still be read in full, with nothing printed on stderr.
TEST(ReadHex, ReadOnlyFile_IsValidInput) {
  const std::string path = WriteTemp(kData3000);
  ASSERT_EQ(0, chmod(path.c_str(), 0444));
  std::vector<unsigned char> image(0x50000, 0xFF);
  RunResult r = Capture([&] {
    FILE* f = fopen(path.c_str(), "rb");
    const int n = read_hex(f, path.c_str(), image.data(), 0x50000);
    fclose(f);
    return n;
  });
  unlink(path.c_str());
  EXPECT_EQ(static_cast<int>(kData3000.size()), r.status);
  EXPECT_EQ("", r.err);
}

}  // namespace
