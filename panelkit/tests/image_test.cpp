// Pictures into the framebuffer mapping: JPEG files, RGB565 bitmaps, the BMP
// dump and the library's test entry point, against the virtual board.
#include <android/log.h>
#include <dirent.h>
#include <dlfcn.h>
#include <string.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "jpeg_fixture.h"
#include "panelkit_internal.h"
#include "plovo/properties.h"

namespace {

using namespace panelkit_test;
using plovo::board::Profile;

// The tag the library logs under; every log check in this file matches on it.
constexpr char kTag[] = "Draw-JNI";
// The fill written before drawing, so any word the library did not write still shows this value.
constexpr uint16_t kUntouched = 0x5A5A;

// A yres_virtual of 0 keeps the size Profile::Small gives; yoffset picks the visible page, counted
// in rows.
Profile Make(uint32_t xres, uint32_t yres, uint32_t yres_virtual = 0, uint32_t yoffset = 0) {
  Profile p = Profile::Small(xres, yres);
  if (yres_virtual != 0) p.yres_virtual = yres_virtual;
  p.yoffset = yoffset;
  return p;
}

void FillFrame(Rig& rig, uint16_t v) {
  uint16_t* f = rig.fb->frame();
  for (size_t i = 0; i < rig.fb->frame_bytes() / 2; ++i) f[i] = v;
}

// Counts every entry, including "." and ".." and the directory's own descriptor; the tests only
// compare two counts, so that constant part cancels out. Returns 0 when the directory cannot be
// opened.
size_t OpenDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// Frame memory a JPEG must leave: picture row i at the visible page plus i
// times the aligned width, clipped to that width, the aligned height and the
// mapping; everything else untouched.
std::vector<uint16_t> ExpectedJpegFrame(const Profile& p, const std::vector<uint8_t>& rgb, int pw, int ph) {
  std::vector<uint16_t> frame(static_cast<size_t>(p.xres_virtual) * p.yres_virtual, kUntouched);
  const size_t len = frame.size() * 2;
  // The visible page starts yoffset rows of line_length bytes into the mapping.
  const size_t page = static_cast<size_t>(p.yoffset) * p.line_length;
  // The row pitch comes from xres rounded up to 32 and the row limit from yres rounded up to 128;
  // Make(40, 50) gives 64 and 128.
  const int saw = static_cast<int>((p.xres + 31) & ~31u), sha = static_cast<int>((p.yres + 127) & ~127u);
  for (int i = 0; i < std::min(ph, sha); ++i) {
    for (int c = 0; c < std::min(pw, saw); ++c) {
      // For Make(40, 200, 256, 1) the page starts at byte 80 and the pitch is 128 bytes, so row
      // 159 starts at 20432 and only 48 bytes, 24 pixels, fit before 20480.
      const size_t off = page + static_cast<size_t>(i) * saw * 2 + 2 * c;
      if (off + 2 > len) continue;
      const uint8_t* px = &rgb[(static_cast<size_t>(i) * pw + c) * 3];
      frame[off / 2] = Pack565(px[0], px[1], px[2]);
    }
  }
  return frame;
}

void ExpectFrame(Rig& rig, const std::vector<uint16_t>& want) {
  ASSERT_EQ(want.size() * 2, rig.fb->frame_bytes());
  const uint16_t* got = rig.fb->frame();
  size_t bad = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    // Every differing word is counted, but only the first five are printed, so a wholly wrong
    // frame does not flood the output.
    if (got[i] != want[i] && bad++ < 5) {
      ADD_FAILURE() << "word " << i << ": got 0x" << std::hex << got[i] << " want 0x" << want[i];
    }
  }
  EXPECT_EQ(0u, bad) << "words differing";
}

struct JpegCase {
  const char* name;
  Profile profile;
  int w, h, components;
  Sampling sampling;
};

// The decoder's own 565 packing must equal the RGB decode packed by
// ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3): every case compares bit for
// bit against a plain RGB decode of the same file.
TEST(Jpeg, DrawsEveryPixelWhereTheRowPitchSaysAndNothingElse) {
  const JpegCase cases[] = {
      {"smaller than the screen", Make(64, 64), 48, 40, 3, {2, 2}},
      {"whole screen 4:4:4", Make(64, 64), 64, 64, 3, {1, 1}},
      {"odd size 4:2:2", Make(64, 64), 33, 17, 3, {2, 1}},
      {"grey-scale", Make(64, 64), 50, 60, 1, {}},
      {"CMYK, its first three components drawn as R, G, B", Make(64, 64), 40, 30, 4, {}},
      {"taller than the mapping", Make(64, 64), 64, 300, 3, {2, 2}},
      {"wider than the row pitch", Make(64, 64), 100, 30, 3, {2, 2}},
      {"pitch of the aligned width, last row cut by the mapping", Make(40, 50), 70, 100, 1, {}},
      {"second page visible", Make(64, 32, 64, 32), 64, 64, 3, {2, 2}},
      // 20480 mapped bytes, 20400 of them from the visible page on: row 159
      // has room for 24 of its 64 pixels, and the guard page right after.
      {"last row cut at the end of the mapping", Make(40, 200, 256, 1), 70, 300, 1, {}},
      {"panel-sized photograph", Profile(), 1404, 1872, 3, {2, 2}},
  };
  // A fresh Rig per case, so no mapping, open file or property carries over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    ASSERT_TRUE(rig.board.MakeDirs("/sdcard"));
    const std::string path = rig.board.Path("/sdcard/picture.jpg");
    auto jpeg = EncodeJpeg(PhotoPixels(c.w, c.h, c.components, 7), c.w, c.h, c.components, 85, c.sampling);
    ASSERT_TRUE(WriteFileBytes(path, jpeg));
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    // The expected pixels come from a plain RGB decode of the same file, with the size that
    // decoder reports.
    ASSERT_TRUE(DecodeRgb(path, &rgb, &w, &h));
    FillFrame(rig, kUntouched);

    const int fd = fb_init();
    ASSERT_GE(fd, 0);
    {
      // Made after fb_init, so fbmem already points at a mapping to move; fb_terminate runs inside
      // the scope so the framebuffer is released before the guard page is.
      GuardedMapping guard(fd);
      ASSERT_TRUE(guard.ok());
      // judge_picture_mode opens picture_file, which display_jpeg then reads from, so it has to
      // come first.
      ASSERT_EQ(PANELKIT_PICTURE_JPEG, judge_picture_mode(path.c_str()));
      display_jpeg();
      fb_terminate(fd);
    }
    // display_jpeg must have closed the file it was handed.
    EXPECT_EQ(nullptr, picture_file);
    ExpectFrame(rig, ExpectedJpegFrame(c.profile, rgb, w, h));
    // "width" is followed by two spaces, matching "bits   =" in the line below.
    EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "width  = " + std::to_string(c.w) + "\n"));
    EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "bits   = " + std::to_string(c.components) + "\n"))
        << rig.log.Dump();
  }
}

struct JudgeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int type;
};

TEST(Jpeg, JudgePictureMode_TellsTypeByFirstBytesAndRewinds) {
  const JudgeCase cases[] = {
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, PANELKIT_PICTURE_JPEG},
      {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, PANELKIT_PICTURE_PNG},
      {"bmp", {'B', 'M', 1, 2, 3, 4, 5, 6, 7}, PANELKIT_PICTURE_BMP},
      {"B alone", {'B', 'A', 1, 2, 3, 4, 5, 6}, PANELKIT_PICTURE_UNKNOWN},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, PANELKIT_PICTURE_UNKNOWN},
      {"empty", {}, PANELKIT_PICTURE_UNKNOWN},
      {"short jpeg", {0xFF, 0xD8, 0xFF}, PANELKIT_PICTURE_JPEG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Make(64, 64));
    const std::string path = rig.board.Path("/pic");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    EXPECT_EQ(c.type, judge_picture_mode(path.c_str()));
    // The file stays open after judging, so the drawing step can read it; ResetModule closes it
    // when the rig goes.
    ASSERT_NE(nullptr, picture_file);
    // The read position is only checked for files of at least eight bytes.
    if (c.bytes.size() >= 8) {
      EXPECT_EQ(0, ftell(picture_file));
    }
    EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "picture = " + path + "\n"));
  }
}

TEST(Jpeg, MissingOrUnreadableFile_IsReportedNotFatal) {
  // A missing file and a directory must both end the same way: -1, no file kept, an error logged
  // and no descriptor left open.
  for (const char* sys : {"/sdcard/missing.jpg", "/sdcard"}) {
    SCOPED_TRACE(sys);
    Rig rig(Make(64, 64));
    ASSERT_TRUE(rig.board.MakeDirs("/sdcard"));
    const std::string path = rig.board.Path(sys);
    const size_t fds = OpenDescriptors();
    EXPECT_EQ(-1, judge_picture_mode(path.c_str()));
    EXPECT_EQ(nullptr, picture_file);
    EXPECT_TRUE(rig.Logged(ANDROID_LOG_ERROR, kTag, "Error:open " + path + " error!\n")) << rig.log.Dump();
    EXPECT_EQ(-1, panelkit::DrawPictureFile(path.c_str()));
    EXPECT_EQ(fds, OpenDescriptors());
  }
}

struct RejectCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool drawn;  // the whole picture reached the frame before the decoder gave up
};

std::vector<uint8_t> WithSecondSof(std::vector<uint8_t> jpeg) {
  // A second frame header after the scan: the decoder finds it only when
  // finishing, after every row was drawn.
  for (size_t i = 0; i + 4 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      const size_t len = (static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
      std::vector<uint8_t> sof(jpeg.begin() + i, jpeg.begin() + i + 2 + len);
      jpeg.insert(jpeg.end() - 2, sof.begin(), sof.end());
      break;
    }
  }
  return jpeg;
}

std::vector<uint8_t> WithPrecision12(std::vector<uint8_t> jpeg) {
  for (size_t i = 0; i + 4 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // Byte i + 4 follows the two length bytes and holds the sample precision.
      jpeg[i + 4] = 12;
      break;
    }
  }
  return jpeg;
}

TEST(Jpeg, RejectedFile_ReleasesEverything_CountsAsDrawnOnlyWhenRowsWereDrawn) {
  const int w = 32, h = 24;
  const auto good = EncodeJpeg(PhotoPixels(w, h, 3, 3), w, h, 3, 90);
  std::vector<uint8_t> garbage(64, 0x11);
  // Starts like a marker but carries no valid JPEG header after the 0xFF.
  garbage[0] = 0xFF;
  const RejectCase cases[] = {
      {"not a jpeg after 0xFF", garbage, false},
      {"three bytes", {0xFF, 0xD8, 0xFF}, false},
      {"unsupported precision", WithPrecision12(good), false},
      {"second frame header after the scan", WithSecondSof(good), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Make(64, 64));
    const std::string path = rig.board.Path("/bad.jpg");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    FillFrame(rig, kUntouched);
    const size_t fds = OpenDescriptors();
    const int fd = fb_init();
    ASSERT_GE(fd, 0);
    // DrawPictureFile returns 0 when rows were drawn before the decoder gave up, and -1 otherwise.
    EXPECT_EQ(c.drawn ? 0 : -1, panelkit::DrawPictureFile(path.c_str()));
    fb_terminate(fd);
    EXPECT_EQ(nullptr, picture_file);
    EXPECT_EQ(fds, OpenDescriptors());
    EXPECT_TRUE(rig.log.Contains(kTag, "jpeg: ")) << rig.log.Dump();
    // The duplicated header leaves the pixel data untouched, so the expected frame comes from
    // decoding the unmodified file.
    if (c.drawn) {
      const std::string clean = rig.board.Path("/good.jpg");
      ASSERT_TRUE(WriteFileBytes(clean, good));
      std::vector<uint8_t> rgb;
      int rw = 0, rh = 0;
      ASSERT_TRUE(DecodeRgb(clean, &rgb, &rw, &rh));
      ExpectFrame(rig, ExpectedJpegFrame(rig.board.profile(), rgb, rw, rh));
    } else {
      ExpectFrame(rig, std::vector<uint16_t>(64 * 64, kUntouched));
    }
  }
}

// x * 131 + y * 7919 + 1 kept to 16 bits; for (99, 0) that gives 12970.
uint16_t BitmapPixel(int x, int y) { return static_cast<uint16_t>(x * 131 + y * 7919 + 1); }

struct BitmapCase {
  const char* name;
  Profile profile;
  int w, h;
  size_t stride;  // bytes
};

TEST(Bitmap, CopiesTurnedBy90DegreesClippedToScreenAndMapping) {
  const BitmapCase cases[] = {
      {"100 x 50", Make(64, 128), 100, 50, 200},
      {"wider than the aligned height loses left columns", Make(64, 128), 200, 50, 400},
      {"taller than the aligned width loses bottom rows", Make(64, 128), 100, 90, 200},
      {"padded rows", Make(64, 128), 100, 50, 256},
      {"more rows than mapped", Make(64, 64), 128, 64, 256},
      {"one pixel", Make(64, 64), 1, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.profile);
    // The 0xEE bytes stay in the padding past each row's 2 * w bytes, so a copy that reads the
    // padding shows up in the frame.
    std::vector<uint8_t> bitmap(c.stride * c.h, 0xEE);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint16_t v = BitmapPixel(x, y);
        memcpy(&bitmap[y * c.stride + 2 * x], &v, 2);
      }
    }
    FillFrame(rig, kUntouched);
    const int fd = fb_init();
    ASSERT_GE(fd, 0);
    {
      GuardedMapping guard(fd);
      ASSERT_TRUE(guard.ok());
      // Tightly packed rows go through displayBuf; padded rows need the stride-aware entry.
      if (c.stride == 2u * c.w) {
        displayBuf(reinterpret_cast<const uint16_t*>(bitmap.data()), c.w, c.h);
      } else {
        panelkit::DisplayBufStrided(bitmap.data(), c.w, c.h, c.stride);
      }
      fb_terminate(fd);
    }
    const Profile& p = c.profile;
    std::vector<uint16_t> want(static_cast<size_t>(p.xres_virtual) * p.yres_virtual, kUntouched);
    const int sha = static_cast<int>((p.yres + 127) & ~127u), saw = static_cast<int>((p.xres + 31) & ~31u);
    // Panel row r holds bitmap column w - 1 - r and panel column col holds bitmap row col; for
    // Make(64, 128) a 200-wide bitmap fills rows 0 to 127 from columns 199 down to 72, losing the
    // first 72 columns.
    for (int r = 0; r < std::min(sha, c.w); ++r) {
      for (int col = 0; col < std::min(saw, c.h); ++col) {
        const size_t word = static_cast<size_t>(r) * p.xres_virtual + col;
        // Words past the mapping are dropped; Make(64, 64) maps 4096 words, so rows 64 and up of a
        // 128-wide bitmap are never written.
        if (word < want.size()) want[word] = BitmapPixel(c.w - 1 - r, col);
      }
    }
    ExpectFrame(rig, want);
    EXPECT_TRUE(rig.log.Contains(kTag, "Bitmap w " + std::to_string(c.w) + " h " + std::to_string(c.h)));
  }
}

TEST(Bitmap, PanelRowZeroIsTheRightHandColumn) {
  Rig rig(Make(64, 128));
  std::vector<uint16_t> bitmap(100 * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) bitmap[y * 100 + x] = BitmapPixel(x, y);
  const int fd = fb_init();
  ASSERT_GE(fd, 0);
  displayBuf(bitmap.data(), 100, 50);
  fb_terminate(fd);
  // Frame word y is row 0, column y, which holds bitmap pixel (99, y); word 99 * 64 starts row 99,
  // which holds (0, 0).
  for (int y = 0; y < 50; ++y) ASSERT_EQ(BitmapPixel(99, y), rig.fb->frame()[y]) << y;
  EXPECT_EQ(BitmapPixel(0, 0), rig.fb->frame()[99 * 64]);
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_ERROR, kTag, "FrameBuffer fb_var.xres 64 fb_var.yres 128 Bitmap w 100 h 50\n"));
}

uint32_t Le32(const std::string& s, size_t off) {
  uint32_t v = 0;
  // Reads four bytes at off as a little-endian value, the order the BMP header uses.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[off + i]);
  return v;
}

struct DumpCase {
  uint32_t rotate;
  uint32_t yoffset;  // in rows; the second page is visible when 64
  int32_t width, height;
};

TEST(Dump, WritesNumberedFilesFromTheStartOfTheMappingAndNothingBeyondIt) {
  // 64 x 64, two pages: L = 128 x 128 = 16384 bytes, the mapping 16384 bytes,
  // so the second half of the 2 x L bytes is beyond it. The dump always
  // starts at the first byte of the mapping, whichever page is visible.
  const DumpCase cases[] = {
      {0, 0, 64, -256}, {1, 0, 256, -64}, {3, 0, 256, -64}, {2, 0, 64, -256}, {0, 64, 64, -256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rotate " << c.rotate << " yoffset " << c.yoffset);
    Rig rig(Make(64, 64, 128, c.yoffset));
    ASSERT_TRUE(rig.board.MakeDirs("/data/local/tmp"));
    const size_t mapped = rig.fb->frame_bytes();
    ASSERT_EQ(16384u, mapped);
    // Values of i * 3 kept to 16 bits, so a shifted or partial copy does not match by chance.
    for (size_t i = 0; i < mapped / 2; ++i) rig.fb->frame()[i] = static_cast<uint16_t>(i * 3);
    const int fd = fb_init();
    ASSERT_GE(fd, 0);
    {
      GuardedMapping guard(fd);
      ASSERT_TRUE(guard.ok());
      fb_var.rotate = c.rotate;
      // Two calls write two files numbered 000 and 001 and leave dump_index at 2.
      fb2Bmp();
      fb2Bmp();
      fb_terminate(fd);
    }
    EXPECT_EQ(2, dump_index);
    const std::string y = std::to_string(c.yoffset);
    const std::string names[] = {"/data/local/tmp/000_rgb565_64x128_" + y + "_Ex.bmp",
                                 "/data/local/tmp/001_rgb565_64x128_" + y + "_Ex.bmp"};
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::string file;
      ASSERT_TRUE(rig.board.ReadFile(name, &file));
      // A 14-byte file header and a 40-byte info header, then 2 x L = 32768 bytes of pixels.
      ASSERT_EQ(54u + 32768u, file.size());
      EXPECT_EQ("BM", file.substr(0, 2));
      EXPECT_EQ(54u + 32768u, Le32(file, 2));
      EXPECT_EQ(0u, Le32(file, 6));
      EXPECT_EQ(54u, Le32(file, 10));
      EXPECT_EQ(40u, Le32(file, 14));
      EXPECT_EQ(static_cast<uint32_t>(c.width), Le32(file, 18));
      EXPECT_EQ(static_cast<uint32_t>(c.height), Le32(file, 22));
      EXPECT_EQ(0x00100001u, Le32(file, 26));  // planes 1, 16 bits
      EXPECT_EQ(0u, Le32(file, 30));
      EXPECT_EQ(32768u, Le32(file, 34));
      for (size_t off = 38; off < 54; off += 4) EXPECT_EQ(0u, Le32(file, off)) << off;
      EXPECT_EQ(0, memcmp(file.data() + 54, rig.fb->frame(), mapped));
      // The part of 2 x L beyond the mapping must be zero bytes, not whatever lies after the
      // mapping.
      EXPECT_EQ(std::string(32768 - mapped, '\0'), file.substr(54 + mapped));
    }
    EXPECT_TRUE(rig.log.Contains(kTag, ",len 16384,filename " + names[1] + "\n"));
  }
}

// No /data/local/tmp directory is made, so opening the dump fails, yet dump_index still counts the
// attempt.
TEST(Dump, UncreatableFile_IsLoggedAndStillCounted) {
  Rig rig(Make(64, 64));
  const int fd = fb_init();
  ASSERT_GE(fd, 0);
  fb2Bmp();
  fb_terminate(fd);
  EXPECT_EQ(1, dump_index);
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_ERROR, kTag,
                         "Error!Cannot Open file /data/local/tmp/000_rgb565_64x128_0_Ex.bmp"))
      << rig.log.Dump();
}

// The deliverable's own entry point, loaded as callers load it.
using MainFn = int (*)(int, char**);

MainFn LoadMain() {
  // Loaded once through the function-local static and kept for the whole run; a failed load or
  // symbol lookup gives null, and the test then shows dlerror.
  static void* lib = dlopen(PANELKIT_SO, RTLD_NOW | RTLD_LOCAL);
  return lib != nullptr ? reinterpret_cast<MainFn>(dlsym(lib, "main")) : nullptr;
}

struct MainCase {
  const char* name;
  std::vector<uint8_t> file;  // empty: no file at all
  int argc;
  int result;
  bool refreshed;
  bool drawn;
  const char* log;
};

TEST(Main, DrawsOnePictureOrTellsItsUsage) {
  MainFn entry = LoadMain();
  ASSERT_NE(nullptr, entry) << dlerror();
  const auto jpeg = EncodeJpeg(PhotoPixels(20, 10, 3, 1), 20, 10, 3, 90);
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The PNG is recognised and the screen refreshed, but nothing is drawn, so the first frame word
  // keeps its fill.
  const MainCase cases[] = {
      {"jpeg", jpeg, 2, 0, true, true, "JPEG/JPG\n"},
      {"png", png, 2, 0, true, false, "PNG\n"},
      {"missing file", {}, 2, 1, false, false, " error!\n"},
      // Nothing new to show: treated like the missing file.
      {"jpeg rejected before its first row", WithPrecision12(jpeg), 2, 1, false, false, "jpeg: "},
      // What was drawn is shown.
      {"jpeg rejected after its rows", WithSecondSof(jpeg), 2, 0, true, true, "jpeg: "},
      {"no argument", {}, 1, 1, false, false, "Usage:[sudo ./digital_frame xxx.jpg]\n"},
      {"two arguments", jpeg, 3, 1, false, false, "Usage:[sudo ./digital_frame xxx.jpg]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Make(64, 64));
    FillFrame(rig, kUntouched);
    std::string path = rig.board.Path("/pic");
    if (!c.file.empty()) {
      ASSERT_TRUE(WriteFileBytes(path, c.file));
    }
    char prog[] = "digital_frame";
    // The path appears twice so argc 3 has a second argument to refuse; with argc 1 the usage line
    // is expected.
    char* argv[] = {prog, &path[0], &path[0], nullptr};
    EXPECT_EQ(c.result, entry(c.argc, argv));
    EXPECT_TRUE(rig.log.Contains(kTag, c.log)) << rig.log.Dump();
    auto updates = rig.fb->Updates();
    // A refresh must be exactly one update with waveform 2 and update mode 1.
    ASSERT_EQ(c.refreshed ? 1u : 0u, updates.size());
    if (c.refreshed) {
      EXPECT_EQ(2u, updates[0].waveform_mode);
      EXPECT_EQ(1u, updates[0].update_mode);
    }
    // Whether a picture was drawn is judged by the first frame word alone.
    EXPECT_EQ(c.drawn, rig.fb->frame()[0] != kUntouched);
  }
}

}  // namespace

namespace {

// The library's own refreshes go through the same gamma step as the Java
// caller's: with a gamma set, the driver is told to use its table.
TEST(OwnRefresh, WithGammaOn_BlankScreenAndPictureUseTheGammaTable) {
  MainFn entry = LoadMain();
  ASSERT_NE(nullptr, entry) << dlerror();
  Rig rig(Make(64, 64));
  // Set before either refresh, so both the blank screen and the picture see a gamma of 2.2.
  plovo::SetProperty("sys.gamma_correction", "2.2");
  EXPECT_EQ(0, display_blankscreen(10));
  std::string path = rig.board.Path("/pic.jpg");
  ASSERT_TRUE(WriteFileBytes(path, EncodeJpeg(PhotoPixels(20, 10, 3, 1), 20, 10, 3, 90)));
  char prog[] = "digital_frame";
  char* argv[] = {prog, &path[0], nullptr};
  EXPECT_EQ(0, entry(2, argv));
  const auto sent = rig.Sent();
  // One update from display_blankscreen and one from the entry point; each must carry the gamma
  // flag.
  ASSERT_EQ(2u, sent.size());
  for (const auto& u : sent) {
    EXPECT_EQ(epd::EPD_FLAG_USE_GAMMA, u.flags & epd::EPD_FLAG_USE_GAMMA) << Describe(u);
  }
  EXPECT_GE(rig.Count("MXCFB_SET_GAMMA"), 1u);
}

}  // namespace
