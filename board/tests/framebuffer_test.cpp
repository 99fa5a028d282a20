#include "plovo/board/framebuffer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace plovo::board;
using Clock = std::chrono::steady_clock;

constexpr auto kUpdateTime = std::chrono::milliseconds(200);
// The wait may end a little early only by clock granularity.
constexpr auto kWaitSlack = std::chrono::milliseconds(5);

struct Mapped {
  int fd = -1;
  uint16_t* px = nullptr;
  size_t len = 0;
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  Mapped() {
    fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR);
    if (fd < 0) return;
    if (plovo::DevIoctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) return;
    if (plovo::DevIoctl(fd, FBIOGET_VSCREENINFO, &var) != 0) return;
    len = static_cast<size_t>(var.xres_virtual) * var.yres_virtual * var.bits_per_pixel / 8;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) px = static_cast<uint16_t*>(m);
  }
  ~Mapped() {
    if (px) munmap(px, len);
    if (fd >= 0) close(fd);
  }
};

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

epd::epd_update_data Rect(uint32_t l, uint32_t t, uint32_t w, uint32_t h, uint32_t flags = 0,
                          uint32_t marker = 0) {
  epd::epd_update_data u;
  memset(&u, 0, sizeof(u));
  u.left = l;
  u.top = t;
  u.width = w;
  u.height = h;
  u.waveform_mode = 2;
  u.update_mode = epd::EPD_UPDATE_MODE_FULL;
  u.update_marker = marker;
  u.temp = epd::EPD_TEMP_USE_AMBIENT;
  u.flags = flags;
  return u;
}

TEST(Framebuffer, ScreenInfoAndMapping_FollowTheProfile) {
  Profile p = Profile::Small(16, 8);
  p.yres_virtual = 16;
  Board board(p);
  board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_NE(nullptr, fb.px);
  EXPECT_EQ(16u, fb.var.xres);
  EXPECT_EQ(8u, fb.var.yres);
  EXPECT_EQ(16u, fb.var.yres_virtual);
  EXPECT_EQ(16u, fb.var.bits_per_pixel);
  EXPECT_EQ(32u, fb.fix.line_length);
  EXPECT_EQ(16u * 16 * 2, fb.fix.smem_len);
}

TEST(Framebuffer, SendUpdate_CopiesOnlyItsRectangleOntoThePanel) {
  Board board(Profile::Small(8, 4));
  auto& model = board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_NE(nullptr, fb.px);
  for (size_t i = 0; i < 8 * 4; ++i) fb.px[i] = 0x0000;  // black everywhere
  auto u = Rect(2, 1, 3, 2);
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
  ASSERT_TRUE(model.WaitProcessed());
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(inside ? 0x00 : 0xFF, board.panel().At(x, y));
    }
  }
  ASSERT_EQ(1u, model.Updates().size());
  auto sent = board.journal().Entries("fb0", "MXCFB_SEND_UPDATE");
  ASSERT_EQ(1u, sent.size());
  ASSERT_EQ(64u, sent[0].data.size());
  EXPECT_EQ(0, memcmp(&u, sent[0].data.data(), 64));
}

// A run that keeps no journal keeps no lists of updates either (they would
// grow with every one), yet the panel is drawn all the same.
TEST(Framebuffer, AJournalThatKeepsNothing_KeepsNoUpdatesButDrawsThem) {
  Board board(Profile::Small(8, 4));
  auto& model = board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_NE(nullptr, fb.px);
  for (size_t i = 0; i < 8 * 4; ++i) fb.px[i] = 0x0000;
  board.journal().Keep(false);
  auto u = Rect(0, 0, 8, 4);
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
  ASSERT_TRUE(model.WaitProcessed());
  EXPECT_EQ(0x00, board.panel().At(3, 2));
  EXPECT_TRUE(model.Updates().empty());
  EXPECT_TRUE(model.Processed().empty());
  board.journal().Keep(true);
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
  ASSERT_TRUE(model.WaitProcessed());
  EXPECT_EQ(1u, model.Updates().size());
  EXPECT_EQ(1u, model.Processed().size());
}

TEST(Framebuffer, Flags_GammaMonochromeInversion) {
  Board board(Profile::Small(2, 1));
  auto& model = board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_NE(nullptr, fb.px);
  fb.px[0] = 0x8410;  // mid grey
  fb.px[1] = 0xFFFF;
  const uint8_t mid = FramebufferModel::Grey(0x8410);
  std::array<uint8_t, 256> lut;
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i / 2);
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SET_GAMMA, lut.data()));
  EXPECT_EQ(lut, model.gamma());
  struct Case { uint32_t flags; uint8_t want0, want1; };
  const Case cases[] = {
      {0, mid, 255},
      {epd::EPD_FLAG_USE_GAMMA, static_cast<uint8_t>(mid / 2), 127},
      {epd::EPD_FLAG_FORCE_MONOCHROME, static_cast<uint8_t>(mid < 128 ? 0 : 255), 255},
      {epd::EPD_FLAG_ENABLE_INVERSION, static_cast<uint8_t>(255 - mid), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    auto u = Rect(0, 0, 2, 1, c.flags);
    ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
    ASSERT_TRUE(model.WaitProcessed());
    EXPECT_EQ(c.want0, board.panel().At(0, 0));
    EXPECT_EQ(c.want1, board.panel().At(1, 0));
  }
}

TEST(Framebuffer, Refusals_OutsideThePanelBadModesAndInjected) {
  Board board(Profile::Small(8, 4));
  auto& model = board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_GE(fb.fd, 0);
  auto wf = Rect(0, 0, 1, 1);
  wf.waveform_mode = 300;
  auto um = Rect(0, 0, 1, 1);
  um.update_mode = 2;
  const epd::epd_update_data bad[] = {
      Rect(0, 0, 9, 1), Rect(0, 0, 1, 5), Rect(7, 0, 2, 1), Rect(0, 3, 1, 2),
      wf, um,
  };
  for (auto u : bad) {
    errno = 0;
    EXPECT_EQ(-1, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
    EXPECT_EQ(EINVAL, errno);
  }
  auto ok = Rect(0, 0, 8, 4);
  ok.waveform_mode = 257;
  model.RefuseNextUpdates(2);
  EXPECT_EQ(-1, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &ok));
  EXPECT_EQ(-1, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &ok));
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &ok));
  EXPECT_EQ(8, model.refused_updates());
  EXPECT_EQ(1u, model.Updates().size());
  model.FailNext(FBIOGET_VSCREENINFO, EIO);
  fb_var_screeninfo var;
  EXPECT_EQ(-1, plovo::DevIoctl(fb.fd, FBIOGET_VSCREENINFO, &var));
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, FBIOGET_VSCREENINFO, &var));
}

// mxc_epdc_fb_send_single_update checks left + width and top + height in
// unsigned 32 bits: a rectangle whose sum wraps passes. The board accepts it
// too and draws only what lies on the panel.
TEST(Framebuffer, WrappingRectangle_PassesTheDriversCheckAsMxcEpdcFbSendSingleUpdate) {
  Board board(Profile::Small(8, 4));
  auto& model = board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_NE(nullptr, fb.px);
  for (size_t i = 0; i < 8 * 4; ++i) fb.px[i] = 0x0000;
  const epd::epd_update_data wrapping[] = {
      Rect(0xFFFFFFFFu, 0, 2, 1),          // left + width = 1
      Rect(0, 0xFFFFFFF0u, 1, 0x10u + 4),  // top + height = 4
      Rect(9, 0, 0xFFFFFFFFu, 1),          // left + width = 8
  };
  for (auto u : wrapping) {
    EXPECT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
  }
  EXPECT_EQ(3u, model.Updates().size());
  for (uint8_t v : board.panel().Snapshot()) ASSERT_EQ(0xFF, v) << "nothing of them lies on the panel";
}

TEST(Framebuffer, MarkerWait_AnswersAsMxcEpdcFbWaitUpdateComplete) {
  Board board(Profile::Small(8, 4));
  auto& model = board.Add<FramebufferModel>();
  model.SetUpdateTime(2, kUpdateTime);
  Mapped fb;
  ASSERT_GE(fb.fd, 0);
  auto u = Rect(0, 0, 8, 4, 0, 1);
  u.temp = 0x1000;
  const auto start = Clock::now();
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
  int rc = -2;
  std::thread waiter([&] {
    // The record's marker and the temp behind it form the marker record.
    rc = plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &u.update_marker);
  });
  waiter.join();
  EXPECT_GT(rc, 0) << "the jiffies left of the timeout";
  EXPECT_GE(Clock::now() - start, kUpdateTime - kWaitSlack);
  EXPECT_EQ(0u, u.temp) << "collision_result is written back over temp";
  // The wait consumed the marker; a marker never queued and one whose update
  // finished before the wait look the same: 0, which is not a failure.
  epd::epd_marker_data m{1, 0};
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &m));
  m.update_marker = 77;
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &m));
  auto quick = Rect(0, 0, 1, 1, 0, 5);
  quick.waveform_mode = 1;  // no update time set: finished once processed
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &quick));
  ASSERT_TRUE(model.WaitProcessed());
  m.update_marker = 5;
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &m));
  m.update_marker = 0;
  errno = 0;
  EXPECT_EQ(-1, plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &m));
  EXPECT_EQ(EINVAL, errno);
}

// fb_deferred_io_work with mxc_epdc_fb_deferred_io: the first write of a
// cycle schedules one refresh after the delay; it covers the rows spanned by
// the pages written until it runs (less the span's last row), at full width
// with a full update, when the automatic mode is on as it runs; pages
// written shortly before the mode was switched on are refreshed too.
TEST(Framebuffer, AutomaticMode_RefreshesWrittenPagesAsMxcEpdcFbDeferredIo) {
  Profile p = Profile::Small(64, 256);  // 128-byte rows: a page is 32 rows
  p.deferred_io_ms = 200;
  p.update_scheme = Profile::UpdateScheme::kSnapshot;
  Board board(p);
  auto& model = board.Add<FramebufferModel>();
  const size_t threads = ThreadCount();
  Mapped fb;
  ASSERT_NE(nullptr, fb.px);
  auto wait_for = [&](auto done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  auto set = [&](uint32_t x, uint32_t y) { fb.px[y * 64 + x] = 0x0000; };
  uint32_t mode = 0;
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SET_AUTO_UPDATE_MODE, &mode));
  // White as the panel is; that cycle's work runs with the mode off.
  memset(fb.px, 0xFF, fb.len);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * p.deferred_io_ms));
  ASSERT_EQ(0, model.auto_refreshes());

  // Written, then the mode switched on before the work runs: refreshed.
  set(3, 40);  // page 1: rows 32..63
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mode = 1;
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SET_AUTO_UPDATE_MODE, &mode));
  set(5, 100);  // page 3 (rows 96..127), within the same cycle
  ASSERT_TRUE(wait_for([&] { return model.auto_refreshes() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(p.deferred_io_ms / 2));
  auto refreshes = model.AutoUpdates();
  ASSERT_EQ(1u, refreshes.size()) << "one work for the cycle";
  EXPECT_EQ(32u, refreshes[0].top);
  EXPECT_EQ(127u - 32u, refreshes[0].height) << "y2 - y1: the last row of the span is left out";
  EXPECT_EQ(0u, refreshes[0].left);
  EXPECT_EQ(64u, refreshes[0].width);
  EXPECT_EQ(epd::EPD_UPDATE_MODE_FULL, refreshes[0].update_mode);
  EXPECT_EQ(257u, refreshes[0].waveform_mode);
  EXPECT_EQ(0x00, board.panel().At(3, 40));
  EXPECT_EQ(0x00, board.panel().At(5, 100));
  EXPECT_TRUE(model.Updates().empty()) << "no request was made";
  // What the board knows of it (no kernel interface): the row left out.
  std::vector<bool> left_out = model.RowsLeftOut();
  ASSERT_EQ(256u, left_out.size());
  EXPECT_TRUE(left_out[127]);
  EXPECT_EQ(1, std::count(left_out.begin(), left_out.end(), true));

  // A write in the span's last row is left for the panel's next refresh.
  set(7, 127);
  ASSERT_TRUE(wait_for([&] { return model.auto_refreshes() >= 2; }));
  EXPECT_EQ(96u, model.AutoUpdates()[1].top);
  EXPECT_EQ(0xFF, board.panel().At(7, 127));

  // Writes that go on for longer than the delay do not put the work off:
  // it was scheduled by the cycle's first write (schedule_delayed_work does
  // nothing while the work is pending).
  const int before = model.auto_refreshes();
  const auto writing_until = Clock::now() + std::chrono::milliseconds(4 * p.deferred_io_ms);
  for (uint32_t x = 0; Clock::now() < writing_until; x = (x + 1) % 64) {
    set(x, 150);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(model.auto_refreshes() - before, 2) << "refreshed while the writes went on";
  ASSERT_TRUE(wait_for([&] { return model.auto_refreshes() >= before + 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * p.deferred_io_ms));
  const int refreshed = model.auto_refreshes();

  // Written, then switched off before the work runs: nothing reaches the
  // panel, and no refresh is made.
  set(9, 200);
  mode = 0;
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SET_AUTO_UPDATE_MODE, &mode));
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * p.deferred_io_ms));
  EXPECT_EQ(0xFF, board.panel().At(9, 200));
  EXPECT_EQ(refreshed, model.auto_refreshes());

  // The row stays known as left out until an update draws it across the
  // panel; part of its width is not enough.
  EXPECT_TRUE(model.RowsLeftOut()[127]);
  auto part = Rect(0, 126, 32, 2);
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &part));
  EXPECT_TRUE(model.RowsLeftOut()[127]);
  auto across = Rect(0, 127, 64, 1);
  ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &across));
  EXPECT_FALSE(model.RowsLeftOut()[127]);
  EXPECT_EQ(0x00, board.panel().At(7, 127));
  // Deferred I/O ran on a thread the model had before the node was opened,
  // so threads a library starts can be counted apart from it.
  EXPECT_EQ(threads, ThreadCount());
}

// The two update schemes of the driver: SNAPSHOT reads the frame memory at
// the request; QUEUE_AND_MERGE (epdc_submit_work_func) reads it when the
// update is processed and merges later queued updates into it
// (epdc_submit_merge): rectangles that touch join, differing waveforms make
// it "auto", differing flags stop the merge.
TEST(Framebuffer, UpdateSchemes_ReadAtRequestOrWhenProcessedAsEpdcSubmitWorkFunc) {
  for (auto scheme : {Profile::UpdateScheme::kSnapshot, Profile::UpdateScheme::kQueueAndMerge}) {
    const bool queued = scheme == Profile::UpdateScheme::kQueueAndMerge;
    SCOPED_TRACE(queued ? "queue and merge" : "snapshot");
    Profile p = Profile::Small(16, 8);
    p.update_scheme = scheme;
    p.update_queue_us = 100 * 1000;  // long enough for the writes below
    Board board(p);
    auto& model = board.Add<FramebufferModel>();
    Mapped fb;
    ASSERT_NE(nullptr, fb.px);
    for (size_t i = 0; i < 16 * 8; ++i) fb.px[i] = 0x0000;
    auto a = Rect(0, 0, 4, 2, 0, 1);
    auto b = Rect(4, 0, 4, 4, 0, 2);  // touches a
    b.waveform_mode = 1;
    auto far = Rect(12, 6, 2, 2);  // touches neither: stays queued behind
    auto flagged = Rect(0, 0, 2, 2, epd::EPD_FLAG_ENABLE_INVERSION);
    auto after = Rect(4, 2, 4, 2);  // would join a and b, but the flagged one stands between
    // The board's observer hears of each update once the panel shows it.
    std::vector<std::pair<epd::epd_update_data, uint8_t>> seen;
    model.SetDrawnObserver([&](const epd::epd_update_data& u) { seen.push_back({u, board.panel().At(u.left, u.top)}); });
    for (auto* u : {&a, &b, &far, &flagged, &after}) ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, u));
    for (size_t i = 0; i < 16 * 8; ++i) fb.px[i] = 0xFFFF;  // drawn after the requests
    ASSERT_TRUE(model.WaitProcessed());
    model.SetDrawnObserver(nullptr);
    EXPECT_EQ(queued ? 0xFF : 0x00, board.panel().At(5, 3));
    const auto done = model.Processed();
    ASSERT_EQ(done.size(), seen.size());
    EXPECT_EQ(done[0].width, seen[0].first.width);
    EXPECT_EQ(queued ? 0xFF : 0x00, seen[0].second);
    if (!queued) {
      EXPECT_EQ(5u, done.size());
      continue;
    }
    ASSERT_EQ(4u, done.size());
    EXPECT_EQ(0u, done[0].left);
    EXPECT_EQ(8u, done[0].width);
    EXPECT_EQ(4u, done[0].height);
    EXPECT_EQ(257u, done[0].waveform_mode);
    EXPECT_EQ(12u, done[1].left) << "the one that did not touch comes next";
    EXPECT_EQ(epd::EPD_FLAG_ENABLE_INVERSION, done[2].flags);
    EXPECT_EQ(4u, done[3].left) << "a merge stops at an update it must not pass";
    epd::epd_marker_data m{2, 0};
    EXPECT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &m))
        << "the merged update finished b's marker as well";
  }
}

// fb_ioctl and mxc_epdc_fb_ioctl: the framebuffer core's requests with
// valid values answer 0, FBIOBLANK takes its level as the argument itself,
// and a request the driver does not know is EINVAL, not ENOTTY. FIONBIO is
// answered for the descriptor before the driver sees it.
TEST(Framebuffer, CoreRequestsAsFbIoctl) {
  Board board(Profile::Small(8, 4));
  board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_GE(fb.fd, 0);
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, FBIOPAN_DISPLAY, &fb.var));
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, FBIOPUT_VSCREENINFO, &fb.var));
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, FBIOBLANK, reinterpret_cast<void*>(FB_BLANK_UNBLANK)));
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, FBIOBLANK, reinterpret_cast<void*>(FB_BLANK_POWERDOWN)));
  uint32_t word = 0;
  errno = 0;
  EXPECT_EQ(-1, plovo::DevIoctl(fb.fd, _IOW('F', 0x7F, uint32_t), &word));
  EXPECT_EQ(EINVAL, errno);
  int on = 1;
  EXPECT_EQ(0, plovo::DevIoctl(fb.fd, FIONBIO, &on));
  EXPECT_NE(0, fcntl(fb.fd, F_GETFL) & O_NONBLOCK);
}

// Panels as the driver lays them out: padded rows, a width that is not a
// multiple of 32, a rotation; updates read rows line_length apart.
TEST(Framebuffer, Profiles_RowPitchAlignmentAndRotation) {
  Profile padded = Profile::Small(10, 4);
  padded.xres_virtual = 16;
  padded.yres_virtual = 8;
  padded.line_length = 48;  // 24 pixels per row of memory, 10 shown
  Profile epd = Profile::Epd(50, 20);
  epd.rotate = 3;
  EXPECT_EQ(64u, epd.xres_virtual);
  EXPECT_EQ(256u, epd.yres_virtual);
  EXPECT_EQ(128u, epd.line_length);
  for (const Profile& p : {padded, epd}) {
    SCOPED_TRACE(p.xres);
    Board board(p);
    auto& model = board.Add<FramebufferModel>();
    Mapped fb;
    ASSERT_NE(nullptr, fb.px);
    EXPECT_EQ(p.line_length, fb.fix.line_length);
    EXPECT_EQ(p.xres, fb.var.xres);
    EXPECT_EQ(p.xres_virtual, fb.var.xres_virtual);
    EXPECT_EQ(p.rotate, fb.var.rotate);
    EXPECT_GE(fb.fix.smem_len, p.line_length * p.yres);
    memset(fb.px, 0xFF, fb.len);
    const size_t pitch = p.line_length / 2;
    fb.px[2 * pitch + p.xres - 1] = 0x0000;  // last pixel of row 2
    auto u = Rect(0, 0, p.xres, p.yres);
    ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
    ASSERT_TRUE(model.WaitProcessed());
    EXPECT_EQ(0x00, board.panel().At(p.xres - 1, 2));
    EXPECT_EQ(0xFF, board.panel().At(p.xres - 1, 1));
    EXPECT_EQ(0xFF, board.panel().At(0, 3));
  }
}

TEST(Framebuffer, WithoutTheModel_TheNodeIsMissing) {
  Board board(Profile::Small(8, 4));
  errno = 0;
  EXPECT_EQ(-1, plovo::DevOpen(epd::kFramebufferPath, O_RDWR));
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace

namespace {

// The profile's panel times, scaled, hold a marker wait for each waveform
// class; without a scale updates complete at once.
TEST(Framebuffer, ProfileRefreshTimes_HoldTheMarkerWaitByWaveform) {
  Profile p = Profile::Small(8, 4);
  p.refresh_ms_a2 = 40;
  p.refresh_ms_gc16 = 300;
  p.refresh_time_scale = 0.5;
  EXPECT_EQ(40u, p.RefreshMs(4));
  EXPECT_EQ(p.refresh_ms_du, p.RefreshMs(1));
  EXPECT_EQ(300u, p.RefreshMs(2));
  EXPECT_EQ(300u, p.RefreshMs(257));
  EXPECT_EQ(p.refresh_ms_init, p.RefreshMs(0));
  Board board(p);
  board.Add<FramebufferModel>();
  Mapped fb;
  ASSERT_GE(fb.fd, 0);
  const struct {
    uint32_t waveform;
    std::chrono::milliseconds at_least;
  } kCases[] = {{4, std::chrono::milliseconds(20)}, {2, std::chrono::milliseconds(150)}};
  uint32_t marker = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.waveform);
    auto u = Rect(0, 0, 8, 4, 0, ++marker);
    u.waveform_mode = c.waveform;
    const auto start = Clock::now();
    ASSERT_EQ(0, plovo::DevIoctl(fb.fd, epd::MXCFB_SEND_UPDATE, &u));
    // mxc_epdc_fb_wait_update_complete: a wait that had to block answers the
    // time it had left, which is positive.
    ASSERT_GT(plovo::DevIoctl(fb.fd, epd::MXCFB_WAIT_FOR_UPDATE_COMPLETE, &u.update_marker), 0);
    EXPECT_GE(Clock::now() - start, c.at_least - kWaitSlack);
  }
}

}  // namespace
