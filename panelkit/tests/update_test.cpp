// Refresh engine against the virtual board: what each mode word sends, the
// remembered word, markers, gamma, refusals, the blank screen.
#include <android/log.h>
#include <fcntl.h>
#include <string.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "panelkit_internal.h"
#include "plovo/properties.h"

namespace {

using namespace panelkit_test;
using plovo::board::Profile;

// Log tags under which the tests expect the engine's messages.
constexpr char kTag[] = "Draw-JNI";
constexpr char kGammaTag[] = "FrameBufferEx-NATIVE";
// Panel size of the small profile most tests use: 64 * 48 = 3072 pixels.
constexpr uint32_t W = 64, H = 48;

Profile Small() { return Profile::Small(W, H); }

// One mode word and what it must produce: the record's waveform, update mode and flags, the
// auto-update setting the driver holds afterwards, and an optional log line.
struct ModeCase {
  uint32_t mode;
  uint32_t waveform;
  uint32_t update_mode;
  uint32_t flags;
  int auto_update;
  const char* log;  // an info line the word must produce, or nullptr
};

// Each case uses a fresh rig and must send exactly one full-panel record, with no wait and no
// forced mode left behind. Going by the table, the low nibble picks the waveform and 9 or above
// logs a wrong waveform. Bit 0x10 sets auto-update and 0x20 sets the update mode. Bit 0x100 adds
// 0x2000 with selectors 1 and 5 and 0x4000 with 2 and 4. Bit 0x200 means invert, and 0x400 or
// 0x800 means convert.
TEST(Update, ModeWord_DecodesIntoTheFullPanelRecord) {
  const ModeCase cases[] = {
      {0x00, 0, 0, 0, 0, nullptr},
      {0x01, 1, 0, 0, 0, nullptr},
      {0x02, 2, 0, 0, 0, nullptr},
      {0x03, 3, 0, 0, 0, nullptr},
      {0x04, 257, 0, 0, 0, nullptr},
      {0x05, 4, 0, 0, 0, nullptr},
      {0x06, 5, 0, 0, 0, nullptr},
      {0x07, 6, 0, 0, 0, nullptr},
      {0x08, 7, 0, 0, 0, nullptr},
      {0x09, 0, 0, 0, 0, "waveform_mode  wrong\n"},
      {0x0F, 0, 0, 0, 0, "waveform_mode  wrong\n"},
      {0x10, 0, 0, 0, 1, nullptr},
      {0x20, 0, 1, 0, 0, nullptr},
      {0x101, 1, 0, 0x2000, 0, nullptr},
      {0x105, 4, 0, 0x2000, 0, nullptr},
      {0x104, 257, 0, 0x4000, 0, nullptr},  // 257 is neither 1 nor 4 in its low 9 bits
      {0x102, 2, 0, 0x4000, 0, nullptr},
      {0x200, 0, 0, 0x1, 0, "invert mode \n"},
      {0x400, 0, 0, 0x2, 0, "convert mode \n"},
      {0x800, 0, 0, 0x2, 0, "convert mode \n"},
      {0xC00, 0, 0, 0x2, 0, "convert mode \n"},
      {0x1008, 7, 0, 0x1000, 0, nullptr},
      {0x1007, 6, 0, 0, 0, nullptr},  // bit 12 counts with selector 8 only
      {0x1308, 7, 0, 0x1000 | 0x1 | 0x4000, 0, "invert mode \n"},
      {0x0FFFE083, 3, 0, 0, 0, nullptr},  // bit 7 and bits 13-27 are ignored
      {0x30000022, 2, 1, 0, 0, nullptr},  // top nibble 3 neither stores nor clears
  };
  for (const auto& c : cases) {
    char name[32];
    snprintf(name, sizeof(name), "mode 0x%x", c.mode);
    SCOPED_TRACE(name);
    Rig rig(Small());
    Refresh(c.mode);
    auto sent = rig.Sent();
    ASSERT_EQ(1u, sent.size());
    // Arguments in order: left, top, width, height, waveform, update mode, marker, flags. The
    // marker is 0 because none of these words sets 0x40.
    auto want = Record(0, 0, W, H, c.waveform, c.update_mode, 0, c.flags);
    EXPECT_TRUE(SameBytes(want, sent[0])) << "want " << Describe(want) << "\n got " << Describe(sent[0]);
    EXPECT_EQ(c.auto_update, rig.fb->auto_update_mode());
    if (c.log != nullptr) {
      EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kTag, c.log)) << rig.log.Dump();
    }
    EXPECT_EQ(0u, rig.Count("MXCFB_WAIT_FOR_UPDATE_COMPLETE"));
    // None of these words has top nibble 1, so nothing is left remembered.
    EXPECT_EQ(0u, forced_update_mode);
  }
}

// 0x10000062 is remembered and sent as 0x62 with marker 1. Word 5 is still sent as itself,
// waveform 4, while the log still shows the remembered word. 0x20000000 clears the remembered word
// and sends an all-zero mode.
TEST(Update, RememberedWord_IsOnlyShownAndClearedByTopNibbleTwo) {
  Rig rig(Small());
  Refresh(0x10000062);
  Refresh(5);
  Refresh(0x20000000);
  auto sent = rig.Sent();
  ASSERT_EQ(3u, sent.size());
  auto first = Record(0, 0, W, H, 2, 1, 1, 0);
  auto second = Record(0, 0, W, H, 4, 0, 0, 0);
  auto third = Record(0, 0, W, H, 0, 0, 0, 0);
  EXPECT_TRUE(SameBytes(first, sent[0])) << Describe(sent[0]);
  EXPECT_TRUE(SameBytes(second, sent[1])) << Describe(sent[1]);
  EXPECT_TRUE(SameBytes(third, sent[2])) << Describe(sent[2]);
  // Logged on the first two refreshes, while the word is remembered.
  EXPECT_EQ(2u, rig.log.Count(kTag, "framebuffer_draw. STATIC_MODE =0x10000062"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "framebuffer_draw. STATIC_MODE =0x0"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "[fb_forceSetUpdateMode 417] update_mode = 10000062"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "[fb_forceSetUpdateMode 421] force clear !!"));
  EXPECT_EQ(0u, forced_update_mode);
}

// Only words with bit 0x40 take a marker, counting from 1 on a fresh rig, while others send 0.
// After two waiting updates marker_val is 3, the next to hand out.
TEST(Update, Markers_CountUpForWaitingUpdatesOnly) {
  Rig rig(Small());
  Refresh(0x40);
  Refresh(0x00);
  Refresh(0x42);
  auto sent = rig.Sent();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(1u, sent[0].update_marker);
  EXPECT_EQ(0u, sent[1].update_marker);
  EXPECT_EQ(2u, sent[2].update_marker);
  // The wait carries the marker and, in its second word, the record's temp.
  auto waits = rig.Waits();
  ASSERT_EQ(2u, waits.size());
  EXPECT_EQ(std::make_pair(1u, 0x1000u), waits[0]);
  EXPECT_EQ(std::make_pair(2u, 0x1000u), waits[1]);
  EXPECT_EQ(3, marker_val);
}

// The driver applies the automatic-update setting and the gamma table to the
// update that follows them, and the wait names that update's marker.
TEST(Update, OneRefresh_SendsItsRequestsInOrder) {
  Rig rig(Small());
  plovo::SetProperty("sys.gamma_correction", "2.2");
  Refresh(0x62);
  std::vector<std::string> order;
  for (const auto& e : rig.board.journal().Entries()) {
    // Keeps fb0's MXCFB_ requests in journal order and drops the others, such as open.
    if (e.device == "fb0" && e.request.rfind("MXCFB_", 0) == 0) order.push_back(e.request);
  }
  const std::vector<std::string> want = {"MXCFB_SET_AUTO_UPDATE_MODE", "MXCFB_SET_GAMMA",
                                         "MXCFB_SEND_UPDATE", "MXCFB_WAIT_FOR_UPDATE_COMPLETE"};
  EXPECT_EQ(want, order);
}

// The rectangle passed as left, top, right and bottom, whether anything should reach the driver,
// and the clipped rectangle expected if so.
struct RegionCase {
  int l, t, r, b;
  bool sent;
  uint32_t left, top, width, height;  // what reaches the driver
};

// The driver's own check uses unsigned 32-bit sums, so whatever lies off the
// panel must be cut away before the request: a wrapped rectangle would pass.
TEST(Update, Region_SendsOnlyThePartOnThePanelWithoutGamma) {
  // For example, {50, 40, 100, 100} keeps 64 - 50 = 14 columns and 48 - 40 = 8 rows. {-1, 0, 10,
  // 10} loses its off-panel column and starts at 0.
  const RegionCase cases[] = {
      {10, 20, 30, 45, true, 10, 20, 20, 25},
      {0, 0, W, H, true, 0, 0, W, H},
      {-1, 0, 10, 10, true, 0, 0, 10, 10},
      {0, -4, 10, 10, true, 0, 0, 10, 10},
      {50, 40, 100, 100, true, 50, 40, W - 50, H - 40},
      // left + width and top + height wrap to 16 in 32 bits
      {-16, -16, 16, 16, true, 0, 0, 16, 16},
      {INT32_MIN, 0, INT32_MAX, 10, true, 0, 0, W, 10},
      {10, 10, INT32_MAX, INT32_MAX, true, 10, 10, W - 10, H - 10},
      // nothing left on the panel: nothing sent
      {5, 5, 5, 9, false, 0, 0, 0, 0},
      {30, 20, 10, 45, false, 0, 0, 0, 0},
      {10, 45, 30, 20, false, 0, 0, 0, 0},
      {W, 0, W + 10, 10, false, 0, 0, 0, 0},
      {0, H, 10, INT32_MAX, false, 0, 0, 0, 0},
      {-20, -20, 0, 10, false, 0, 0, 0, 0},
      {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
    Rig rig(Small());
    plovo::SetProperty("sys.gamma_correction", "2.2");
    // update_region takes the descriptor directly, so the test opens and closes it around the
    // call.
    const int fd = fb_init();
    ASSERT_GE(fd, 0);
    update_region(0x62, fd, c.l, c.t, c.r, c.b);
    fb_terminate(fd);
    auto sent = rig.Sent();
    // Region refreshes set no gamma table, even with the property present.
    EXPECT_EQ(0, rig.fb->gamma_sets());
    ASSERT_EQ(c.sent ? 1u : 0u, sent.size());
    if (c.sent) {
      auto want = Record(c.left, c.top, c.width, c.height, 2, 1, 1, 0);
      EXPECT_TRUE(SameBytes(want, sent[0])) << Describe(sent[0]);
      EXPECT_EQ(1u, rig.fb->Updates().size());
      EXPECT_EQ(1u, rig.Waits().size());
    } else {
      EXPECT_EQ(0u, rig.Count("MXCFB_SET_AUTO_UPDATE_MODE"));
      // A dropped region takes no marker, so the counter stays at the 1 a fresh rig hands out
      // first.
      EXPECT_EQ(1, marker_val);
      EXPECT_TRUE(rig.log.Contains(kTag, "has nothing on the panel, nothing sent")) << rig.log.Dump();
    }
  }
}

// 256 * ((i + 0.5) / 256)^gamma - 0.5 with the precision of each step fixed.
struct LutCase {
  // Gamma 1.0 gives the identity table. At 2.2, level 128 is 256 * (128.5/256)^2.2 - 0.5, about
  // 55.7, stored as 55.
  float gamma;
  // Levels from this one up map to 255, so threshold 0 whitens every level.
  int threshold;
  std::vector<std::pair<int, int>> entries;  // level, value
};

TEST(Gamma, Table_FollowsGammaAndWhitenessThreshold) {
  std::vector<std::pair<int, int>> identity;
  for (int i = 0; i < 256; ++i) identity.emplace_back(i, i);
  const LutCase cases[] = {
      {1.0f, 255, identity},
      {2.2f, 255, {{0, 0}, {64, 11}, {128, 55}, {192, 136}, {254, 252}, {255, 255}}},
      {2.2f, 200, {{0, 0}, {64, 11}, {128, 55}, {192, 136}, {199, 147}, {200, 255}, {254, 255}}},
      {1.0f, 0, {{0, 255}, {128, 255}}},
      {-3.0f, 255, {{0, 255}, {254, 4}}},  // 2^35 saturates to 255; 260 keeps its low byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "gamma " << c.gamma << " threshold " << c.threshold);
    Rig rig(Small());
    // The builder reads this and copies it into g_white_threshold.
    current_whiteness_threshold = c.threshold;
    BuildGammaCorrectionLookUpTable(c.gamma);
    EXPECT_EQ(c.threshold, g_white_threshold);
    for (auto [level, value] : c.entries) EXPECT_EQ(value, g_gamma_lut[level]) << "level " << level;
  }
}

// Gamma 0 leaves the table as it was, shown by the planted 99 surviving, but still copies the
// threshold.
TEST(Gamma, ZeroGamma_OnlyTakesTheThreshold) {
  Rig rig(Small());
  g_gamma_lut[7] = 99;
  current_whiteness_threshold = 10;
  BuildGammaCorrectionLookUpTable(0.0f);
  EXPECT_EQ(10, g_white_threshold);
  EXPECT_EQ(99, g_gamma_lut[7]);
}

// With sys.gamma_correction unset, no record carries the gamma flag and no table is set.
TEST(Gamma, NoProperty_NoFlagAndNoTable) {
  Rig rig(Small());
  Refresh(0x62);
  Refresh(0x22);
  for (const auto& u : rig.Sent()) EXPECT_EQ(0u, u.flags & epd::EPD_FLAG_USE_GAMMA);
  EXPECT_EQ(0u, rig.Count("MXCFB_SET_GAMMA"));
}

// The table is sent when gamma or threshold changes and not when both stay the same. Three sets
// follow: first use, threshold 200, then gamma 1.0.
TEST(Gamma, TableIsSentOnceUntilGammaOrThresholdChanges) {
  Rig rig(Small());
  plovo::SetProperty("sys.gamma_correction", "2.2");
  Refresh(0x22);
  Refresh(0x22);
  EXPECT_EQ(1, rig.fb->gamma_sets());
  plovo::SetProperty("persist.sys.whiteness_threshold", "200abc");  // atoi rules
  Refresh(0x22);
  EXPECT_EQ(2, rig.fb->gamma_sets());
  EXPECT_EQ(200, applied_whiteness_threshold);
  auto table = rig.fb->gamma();
  EXPECT_EQ(55, table[128]);
  EXPECT_EQ(255, table[200]);
  plovo::SetProperty("sys.gamma_correction", "1.0");
  Refresh(0x22);
  // After gamma moved to 1.0, level 128 maps to itself again.
  EXPECT_EQ(3, rig.fb->gamma_sets());
  EXPECT_EQ(128, rig.fb->gamma()[128]);
  // An emptied property keeps the gamma last read.
  plovo::ClearProperty("sys.gamma_correction");
  Refresh(0x22);
  EXPECT_EQ(3, rig.fb->gamma_sets());
  auto sent = rig.Sent();
  ASSERT_EQ(5u, sent.size());
  // All five records carry the flag, including the one sent after the property was cleared.
  for (const auto& u : sent) EXPECT_EQ(epd::EPD_FLAG_USE_GAMMA, u.flags & epd::EPD_FLAG_USE_GAMMA);
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kGammaTag, "current_gamma = 2.200000\n")) << rig.log.Dump();
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kGammaTag, "cmap mode gamma = 2.200000\n"));
  EXPECT_EQ(1u, rig.log.Count(kGammaTag, "cmap mode gamma = 1.000000\n"));
}

// FailNext fails one request only, so a retry would have succeeded. gamma_sets staying 0 therefore
// shows the table is not sent again, while both updates still go out.
TEST(Gamma, RefusedTableIsNotSentAgain) {
  Rig rig(Small());
  plovo::SetProperty("sys.gamma_correction", "2.2");
  rig.fb->FailNext(epd::MXCFB_SET_GAMMA, EIO);
  Refresh(0x22);
  Refresh(0x22);
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kGammaTag, "set MXCFB_SET_GAMMA failed.  Error = 0xffffffff"))
      << rig.log.Dump();
  EXPECT_EQ(0, rig.fb->gamma_sets());
  EXPECT_EQ(2u, rig.Sent().size());
}

// With two refusals and then acceptance, the update is sent three times and accepted once. The
// engine sleeps 300000 µs before each resend, and there is one wait, for the accepted update.
TEST(Update, RefusedUpdate_IsResentEvery300ms) {
  Rig rig(Small());
  rig.fb->RefuseNextUpdates(2);
  Refresh(0x62);
  EXPECT_EQ(3u, rig.Sent().size());
  EXPECT_EQ(1u, rig.fb->Updates().size());
  EXPECT_EQ(std::vector<unsigned>({300000, 300000}), Rig::sleeps());
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kTag, "MXCFB_SEND_UPDATE  retval = 0xffffffff try again maybe"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kTag, "MXCFB_SEND_UPDATE  retval = 0x0 try again maybe"));
  EXPECT_EQ(1u, rig.Waits().size());
}

// When every send is refused, the engine stops after kMaxResends resends (10, going by the log
// line), sleeping before each one. It sends no wait, and the static-mode log still follows.
TEST(Update, UpdateRefusedForGood_GivesUpAfterTheBound) {
  Rig rig(Small());
  rig.fb->RefuseNextUpdates(1000);
  Refresh(0x62);
  EXPECT_EQ(1u + panelkit::kMaxResends, rig.Sent().size());
  EXPECT_EQ(static_cast<size_t>(panelkit::kMaxResends), Rig::sleeps().size());
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_ERROR, kTag,
                         "MXCFB_SEND_UPDATE still refused after 10 re-sends, update dropped"))
      << rig.log.Dump();
  EXPECT_EQ(0u, rig.Waits().size());  // nothing the driver knows to wait for
  EXPECT_TRUE(rig.log.Contains(kTag, "framebuffer_draw. STATIC_MODE =0x0"));
}

// A failed auto-update setting or a failed wait is logged, and the update itself is still
// accepted.
TEST(Update, FailedAutoUpdateAndWait_AreLoggedAndTheUpdateGoesOn) {
  Rig rig(Small());
  rig.fb->FailNext(epd::MXCFB_SET_AUTO_UPDATE_MODE, EIO);
  rig.fb->FailNext(epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, ETIMEDOUT);
  Refresh(0x62);
  EXPECT_EQ(1u, rig.fb->Updates().size());
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kTag, "set auto update mode failed.  Error = 0xffffffff"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_INFO, kTag, "Wait for update complete failed.  Error = 0xffffffff"))
      << rig.log.Dump();
}

// The default profile has a 1408x1920 screen whose frame holds 3840 rows of 2816 bytes, i.e. two
// pages, so fbmem_len is 1408 * 3840 * 2 = 10813440. fb_terminate must clear fbmem and close the
// descriptor, which fcntl then reports as invalid. The one open must be read-write.
TEST(FbInit, ReportsScreenAndMapsTheFrameMemory) {
  Rig rig{Profile()};
  const int fd = fb_init();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1408, screen_width_aligned);
  EXPECT_EQ(1920, screen_height_aligned);
  EXPECT_EQ(1408 * 3840 * 2, fbmem_len);
  ASSERT_NE(nullptr, fbmem);
  fbmem[5] = 0x1234;  // the board sees the same pages
  EXPECT_EQ(0x1234, rig.fb->frame()[5]);
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "Real Screen:1408 * 1920\n"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "Framebuffer :1408 * 3840\n"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "fb_var.bits_per_pixel 16\n"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_DEBUG, kTag, "line_length:2816\n"));
  EXPECT_TRUE(rig.log.Contains(kTag, "fbmem: 0x"));
  EXPECT_EQ(0, fb_terminate(fd));
  EXPECT_EQ(nullptr, fbmem);
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  const auto opens = rig.board.journal().Entries("fb0", "open");
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(O_RDWR, plovo::board::OpenFlags(opens[0]) & O_ACCMODE);
}

// One way fb_init can fail: no device node, a refused screen-info request, or a frame with no
// memory, together with the log line that case must leave.
struct InitFailCase {
  const char* name;
  bool device;
  unsigned long fail_request;
  bool unmappable;
  const char* log;
};

TEST(FbInit, Failures_ReturnMinusOneAndRefreshNothing) {
  const InitFailCase cases[] = {
      {"no device", false, 0, false, "Error:open /dev/graphics/fb0 error/n"},
      {"fix info", true, FBIOGET_FSCREENINFO, false, "error ioctl FBIOGET_FSCREENINFO\n"},
      {"var info", true, FBIOGET_VSCREENINFO, false, "error ioctl FBIOGET_VSCREENINFO\n"},
      {"no frame memory", true, 0, true, "Error:mmap /dev/graphics/fb0 (0 bytes) failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p = Small();
    // yres_virtual 0 makes the frame 0 bytes long, which mmap rejects.
    if (c.unmappable) p.yres_virtual = 0;
    Rig rig(p, c.device);
    // The driver fails one request at a time: arm it before every call.
    auto arm = [&] {
      if (c.fail_request != 0) rig.fb->FailNext(c.fail_request, EIO);
    };
    arm();
    EXPECT_EQ(-1, fb_init());
    EXPECT_EQ(nullptr, fbmem);
    EXPECT_TRUE(rig.log.Contains(kTag, c.log)) << rig.log.Dump();
    // The Java entry points do nothing more and still answer 0.
    arm();
    EXPECT_EQ(0, Java_qor_fb_FrameBufferEx_nativeQuickRefresh(nullptr, nullptr, 0x62));
    arm();
    EXPECT_EQ(0, Java_qor_fb_FrameBufferEx_nativeQuickRefreshRegion(nullptr, nullptr, 0x62, 0, 0, 4, 4));
    arm();
    // display_blankscreen answers -1 here, unlike the two Java entry points.
    EXPECT_EQ(-1, display_blankscreen(100));
    EXPECT_EQ(0u, rig.Count("MXCFB_SEND_UPDATE"));
    EXPECT_TRUE(Rig::sleeps().empty());
  }
}

// With two pages and the second visible, only the second page must turn white, 0xFFFF, while the
// first keeps 0x0841. A full-panel record follows and the call sleeps the 1500 µs it was given.
TEST(BlankScreen, PaintsTheVisiblePageWhiteRefreshesAndSleeps) {
  Profile p = Small();
  p.yres_virtual = 2 * H;
  p.yoffset = H;  // second page visible
  Rig rig(p);
  uint16_t* frame = rig.fb->frame();
  for (size_t i = 0; i < rig.fb->frame_bytes() / 2; ++i) frame[i] = 0x0841;
  EXPECT_EQ(0, Java_qor_fb_FrameBufferEx_nativeDisplayBlankScreen(nullptr, nullptr, 1500));
  for (size_t i = 0; i < W * H; ++i) {
    ASSERT_EQ(0x0841, frame[i]) << "first page touched at " << i;
    ASSERT_EQ(0xFFFF, frame[W * H + i]) << "visible page not white at " << i;
  }
  auto sent = rig.Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(SameBytes(Record(0, 0, W, H, 2, 1, 1, 0), sent[0])) << Describe(sent[0]);
  EXPECT_EQ(std::vector<unsigned>({1500}), Rig::sleeps());
  EXPECT_EQ(255, rig.board.panel().At(W - 1, H - 1));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_ERROR, kTag, "JNI from FrameBufferEx: nativeDisplayBlankScreen"));
  EXPECT_TRUE(rig.Logged(ANDROID_LOG_ERROR, kTag,
                         "display_blankscreen fb_var.xres 64 fb_var.yres 48 fb_var.yoffset 48\n"));
}

// Only the panel's own columns are painted: the frame rows are longer (the
// driver pads them to whole 32-pixel groups), and the padding is left alone.
TEST(BlankScreen, PanelWidthNotAMultipleOf32_PaintsOnlyThePanelColumns) {
  // Rows are 64 words apart but only 50 columns are on the panel, so columns 50-63 must keep
  // 0x0841.
  constexpr uint32_t kW = 50, kH = 40, kPitch = 64;
  Profile p = Profile::Small(kW, kH);
  p.xres_virtual = kPitch;
  p.line_length = 2 * kPitch;
  Rig rig(p);
  uint16_t* frame = rig.fb->frame();
  for (size_t i = 0; i < rig.fb->frame_bytes() / 2; ++i) frame[i] = 0x0841;
  EXPECT_EQ(0, display_blankscreen(10));
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kPitch; ++x) {
      // line_length is 2 * kPitch bytes, so word y * kPitch + x is column x of row y.
      ASSERT_EQ(x < kW ? 0xFFFF : 0x0841, frame[y * kPitch + x]) << "column " << x << " row " << y;
    }
  }
  auto sent = rig.Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(SameBytes(Record(0, 0, kW, kH, 2, 1, 1, 0), sent[0])) << Describe(sent[0]);
}

// Zero or negative time returns 0, with no write to the frame, no request and no sleep.
TEST(BlankScreen, NonPositiveTime_DoesNothing) {
  for (int usecs : {0, -5}) {
    SCOPED_TRACE(usecs);
    Rig rig(Small());
    rig.fb->frame()[0] = 0x1234;
    EXPECT_EQ(0, display_blankscreen(usecs));
    EXPECT_EQ(0x1234, rig.fb->frame()[0]);
    EXPECT_TRUE(rig.board.journal().Entries().empty());
    EXPECT_TRUE(Rig::sleeps().empty());
  }
}

}  // namespace
