/*
 * Exercises libpixdump end to end: createBmpFile writes into a fresh temporary directory and the
 * file is read back byte by byte against the BMP header layout, while dump_pixels runs inside a
 * log capture and its debug lines tagged pixdump are compared with expected text. Each case table
 * pairs inputs with the expected result, and SCOPED_TRACE names the failing case.
 */
#include "pixdump/pixdump.h"

#include <android/log.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plovo/testing/log_capture.h"

namespace {

// Creates a private directory under /tmp for the test's files and deletes it with everything in it
// when the object leaves scope; a failed deletion is ignored.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pixdump_test.XXXXXX";
    path_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) {
        // Leftovers in /tmp are harmless.
      }
    }
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads the whole file as raw bytes; a file that cannot be opened reads as empty, which then fails
// the size checks.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes a little-endian 32-bit value at off; the loop starts at the highest byte, so bytes 36 00
// 00 00 give 54.
uint32_t Le32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[off + i]);
  return v;
}

struct BmpCase {
  const char* name;
  int width, height, bits;
  // Bytes expected after the header, width x |height| x (bits / 8): 3 x 1 at 24 bits gives 9, 4 x
  // -2 at 16 bits gives 16, and 4 bits gives 0.
  size_t data_len;
};

TEST(CreateBmpFile, WritesHeaderAndDataAsOneUnpaddedBlock) {
  // 0x120 bits is 36 bytes per pixel, so 36 data bytes follow the header, while header byte 28
  // gets only 0x20 and byte 29 stays 0.
  const BmpCase cases[] = {
      {"2 x 2 at 32 bits", 2, 2, 32, 16},
      {"3 x 1 at 24 bits, row not padded to 12", 3, 1, 24, 9},
      {"top-down rows", 4, -2, 16, 16},
      {"bits below a byte", 5, 5, 4, 0},
      {"low byte of the bits only", 1, 1, 0x120, 36},
  };
  TempDir dir;
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same file; opening with "wb" truncates it, so the size check sees only
    // this case's output.
    const std::string path = dir.File("out.bmp");
    ASSERT_EQ(1, createBmpFile(path.c_str(), data.data(), c.width, c.height, c.bits));
    const std::string f = Slurp(path);
    ASSERT_EQ(54 + c.data_len, f.size());
    EXPECT_EQ("BM", f.substr(0, 2));
    EXPECT_EQ(54 + c.data_len, Le32(f, 2));
    EXPECT_EQ(0u, Le32(f, 6));
    EXPECT_EQ(54u, Le32(f, 10));
    EXPECT_EQ(40u, Le32(f, 14));
    EXPECT_EQ(static_cast<uint32_t>(c.width), Le32(f, 18));
    EXPECT_EQ(static_cast<uint32_t>(c.height), Le32(f, 22));
    EXPECT_EQ(1, f[26]);
    EXPECT_EQ(0, f[27]);
    EXPECT_EQ(static_cast<char>(c.bits & 0xFF), f[28]);
    EXPECT_EQ(0, f[29]);
    for (size_t off = 30; off < 54; off += 4) EXPECT_EQ(0u, Le32(f, off)) << off;  // image size stays 0
    EXPECT_EQ(std::string(data.begin(), data.begin() + c.data_len), f.substr(54));
    EXPECT_EQ(0, memcmp(android::header, f.data(), 54));  // the template was filled in place
  }
}

TEST(CreateBmpFile, UncreatableFileOrImpossibleSize_CreatesNothing) {
  TempDir dir;
  plovo::testing::LogCapture log;
  const std::string in_missing_dir = dir.File("no/such/dir.bmp");
  uint8_t px[4] = {};
  EXPECT_EQ(0, createBmpFile(in_missing_dir.c_str(), px, 1, 1, 32));
  bool logged = false;
  for (const auto& l : log.Lines()) {
    logged = logged || (l.priority == ANDROID_LOG_ERROR && l.text == "open " + in_missing_dir + " failed");
  }
  EXPECT_TRUE(logged) << log.Dump();

  const std::string path = dir.File("bad.bmp");
  struct Bad {
    int w, h, bits;
    const void* data;
  };
  // Each case fails validation before fopen, so no file may appear: a negative width, a negative
  // depth, 65536 x 65536 x 4 bytes (past the 2^31 limit), and 4 bytes of data behind a null
  // pointer.
  const Bad bad[] = {{-1, 2, 32, px}, {2, 2, -32, px}, {65536, 65536, 32, px}, {1, 1, 32, nullptr}};
  for (const auto& b : bad) {
    SCOPED_TRACE(::testing::Message() << b.w << " x " << b.h << " at " << b.bits);
    EXPECT_EQ(0, createBmpFile(path.c_str(), b.data, b.w, b.h, b.bits));
    EXPECT_NE(0, access(path.c_str(), F_OK));
  }
}

// Runs dump_pixels inside a log capture and keeps only the debug entries tagged pixdump, so other
// log output does not disturb the comparison.
std::vector<std::string> DumpLines(const uint8_t* data, int x, int y, int w, int h, int stride, int bpp) {
  plovo::testing::LogCapture log;
  dump_pixels(nullptr, data, x, y, w, h, stride, bpp);
  std::vector<std::string> out;
  for (const auto& l : log.Lines()) {
    if (l.tag == "pixdump" && l.priority == ANDROID_LOG_DEBUG) out.push_back(l.text);
  }
  return out;
}

struct DumpCase {
  const char* name;
  int x, y, w, h, stride, bpp;
  std::vector<std::string> lines;
};

TEST(DumpPixels, FormatsEachRowWithLabelsEveryTenPixels) {
  std::vector<uint8_t> buf(64);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
  // Setting the first four bytes apart shows the byte order of a 4-byte pixel: p[3] prints first,
  // giving 44332211.
  buf[0] = 0x11, buf[1] = 0x22, buf[2] = 0x33, buf[3] = 0x44;
  // In the second case row 1 starts at byte 16 and pixel 1 at byte 18, whose bytes 12 13 print
  // high first as 1312. A depth of 3 formats nothing but the labels.
  const DumpCase cases[] = {
      {"one 4-byte pixel, highest byte first", 0, 0, 1, 1, 16, 4, {"i:(0) 44332211 "}},
      {"2-byte pixels of the second row", 1, 1, 2, 1, 16, 2, {"i:(1) 1312 1514 "}},
      {"1-byte pixels, two rows", 5, 0, 2, 2, 16, 1, {"i:(5) 05 06 ", "i:(5) 15 16 "}},
      {"12 pixels get a second label", 5, 0, 12, 1, 64, 1,
       {"i:(5) 05 06 07 08 09 0a 0b 0c 0d 0e i:(15) 0f 10 "}},
      {"other sizes only label", 0, 0, 11, 1, 64, 3, {"i:(0) i:(10) "}},
      {"no width", 0, 0, 0, 1, 16, 4, {}},
      {"no height", 0, 0, 4, 0, 16, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, DumpLines(buf.data(), c.x, c.y, c.w, c.h, c.stride, c.bpp));
  }
}

TEST(DumpPixels, LongRowIsSplitInsideTheLineBuffer) {
  const int w = 1000;
  std::vector<uint8_t> row(w * 4, 0xAB);
  // 1000 pixels at 9 characters each, plus 100 labels of 6 to 8 characters, come to 9789
  // characters. That is far past 1024, so the row must go out as several lines, each shorter than
  // 1024, that join back into the whole text.
  auto lines = DumpLines(row.data(), 0, 0, w, 1, w * 4, 4);
  ASSERT_GE(lines.size(), 3u);
  std::string joined;
  for (const auto& l : lines) {
    EXPECT_LT(l.size(), 1024u);
    joined += l;
  }
  std::string want;
  for (int i = 0; i < w; ++i) {
    if (i % 10 == 0) want += "i:(" + std::to_string(i) + ") ";
    want += "abababab ";
  }
  EXPECT_EQ(want, joined);
}

}  // namespace
