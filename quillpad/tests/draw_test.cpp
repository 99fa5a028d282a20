// The draw side: framebuffer mapping, panel power texts, software pixels,
// the bitmap over the visible page, paints, update mode and the draw thread.
#include <string.h>

#include <future>
#include <set>
#include <utility>
#include <vector>

#include "SkCanvas.h"
#include "engine_fixture.h"
#include "plovo/board/panel_power.h"

namespace quillpad_test {
namespace {

class PowerTest : public BoardTest {};

TEST_F(PowerTest, SetEpdPower_WritesTheDriverTextAsItStands) {
  struct Case {
    int state, value;
    const char* text;
  } cases[] = {
      {1, 0, "1"}, {0, 20, "0, 20"}, {0, 0, "0"}, {0, -4, "0"}, {0, 1, "0, 1"}, {1, 20, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << ", " << c.value);
    MakePowerAttribute();
    setEpdPower(c.state, c.value);
    EXPECT_EQ(c.text, PowerText());
  }
  EXPECT_FALSE(log_.Contains(kDrawTag, "fail to write"));
}

TEST_F(PowerTest, SetEpdPower_WithoutTheAttribute_LogsTheFailedWrite) {
  setEpdPower(0, 20);
  EXPECT_TRUE(log_.Contains(kDrawTag, "] fail to write command:0, 20 to file:"
                                      "/sys/class/graphics/fb0/power_state"))
      << log_.Dump();
}

TEST_F(PowerTest, GetEpdPower_AnswersFromTheTextUpToTheLastLineBreak) {
  struct Case {
    const char* content;
    int result;
  } cases[] = {
      {"on\n", 1},  {"off\n", 0},   {"off", -1},       {"on", -1},
      {"", -1},     {"idle\n", -1}, {"on\noff\n", -1}, {"off\n\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    MakePowerAttribute(c.content);
    EXPECT_EQ(c.result, getEpdPower());
  }
  EXPECT_TRUE(log_.Contains(kDrawTag, "] epd_power_state on"));
  EXPECT_TRUE(log_.Contains(kDrawTag, "] now no"));
}

TEST_F(PowerTest, AgainstTheDriverAttribute_EachTextIsOneStoreAndTheStateReadsBack) {
  auto& power = board_.Add<plovo::board::PanelPower>(false);
  setEpdPower(1, 0);
  EXPECT_EQ(1, getEpdPower());
  setEpdPower(0, 20);
  EXPECT_EQ(0, getEpdPower());
  EXPECT_EQ((std::vector<std::string>{"1", "0, 20"}), power.Writes());
}

TEST_F(PowerTest, GetEpdPower_WithoutTheAttribute_IsUnknown) {
  EXPECT_EQ(-1, getEpdPower());
  auto lines = log_.Lines();
  bool error_logged = false;
  for (const auto& l : lines) {
    error_logged |= l.priority == ANDROID_LOG_ERROR &&
                    l.text == "error for open /sys/class/graphics/fb0/power_state";
  }
  EXPECT_TRUE(error_logged) << log_.Dump();
}

class FramebufferTest : public BoardTest {
 protected:
  void TearDown() override { fb_die(); }
};

TEST_F(FramebufferTest, FbInit_MapsTheWholeVirtualScreenShared) {
  AddFramebuffer();
  ASSERT_EQ(1, fb_init());
  EXPECT_EQ(48u * 64 * 2, fb.len);
  EXPECT_EQ(48u * 2, finfo.line_length);
  EXPECT_EQ(32u, vinfo.yoffset);
  // Shared: what the library writes is the driver's frame memory.
  static_cast<uint16_t*>(fb.base)[48 * 64 - 1] = 0x1234;
  EXPECT_EQ(0x1234, fb_->frame()[48 * 64 - 1]);
  EXPECT_TRUE(log_.Contains(kDrawTag, "] vinfo.res(40 30)"));
  EXPECT_TRUE(log_.Contains(kDrawTag, "] mmap_vinfo.yoffset = 32"));
}

TEST(FramebufferLength, SixteenBitPanel1024x1536_Maps3145728Bytes) {
  plovo::board::Profile p = plovo::board::Profile::Small(1024, 1536);
  plovo::board::Board board(p);
  board.Add<plovo::board::FramebufferModel>();
  ASSERT_EQ(1, fb_init());
  EXPECT_EQ(3145728u, fb.len);
  fb_die();
}

TEST_F(FramebufferTest, FbInit_Failures_ReportZeroAndLeaveNoMapping) {
  struct Case {
    unsigned long fail;  // 0: no framebuffer device at all
    const char* text;
  } cases[] = {
      {0, "] error open /dev/graphics/fb0"},
      {FBIOGET_FSCREENINFO, "] error ioctl FBIOGET_FSCREENINFO"},
      {FBIOGET_VSCREENINFO, "] error ioctl FBIOGET_VSCREENINFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.fail != 0) {
      if (fb_ == nullptr) AddFramebuffer();
      fb_->FailNext(c.fail, EIO);
    }
    log_.Clear();
    EXPECT_EQ(0, fb_init());
    EXPECT_EQ(nullptr, fb.base);
    EXPECT_TRUE(log_.Contains(kDrawTag, c.text)) << log_.Dump();
    // The descriptor of a failed ioctl stays open until fb_die closes it.
    EXPECT_EQ(c.fail != 0, fb.fd != 0);
    fb_die();
    EXPECT_EQ(0, fb.fd);
  }
}

TEST_F(FramebufferTest, FbDie_Twice_UnmapsAndClosesOnce) {
  AddFramebuffer();
  ASSERT_EQ(1, fb_init());
  fb_die();
  fb_die();
  EXPECT_EQ(nullptr, fb.base);
  EXPECT_EQ(0, fb.fd);
  EXPECT_EQ(1u, log_.Count(kDrawTag, "] munmap from fb_die"));
  EXPECT_EQ(1u, log_.Count(kDrawTag, "] close fb.fd"));
}

TEST_F(FramebufferTest, SetResolution_ReadsThePanelSizeAndKeepsNothingOpen) {
  AddFramebuffer();
  g_screen_width = 0;
  g_screen_height = 0;
  ASSERT_EQ(1, set_resolution());
  EXPECT_EQ(40, g_screen_width.load());
  EXPECT_EQ(30, g_screen_height.load());
  EXPECT_EQ(0, fb.fd);
  fb_->FailNext(FBIOGET_VSCREENINFO, EIO);
  EXPECT_EQ(0, set_resolution());
}

TEST_F(FramebufferTest, ShowBlankScreen_FillsTheWholeMappingWhite) {
  AddFramebuffer();
  show_blank_screen();  // nothing mapped yet: nothing to fill
  FillFrame(0x0841);
  ASSERT_EQ(1, fb_init());
  show_blank_screen();
  for (size_t i = 0; i < fb_->frame_bytes() / 2; ++i) ASSERT_EQ(0xFFFF, fb_->frame()[i]) << i;
  EXPECT_EQ(0u, board_.journal().Entries("fb0", "MXCFB_SEND_UPDATE").size());
}

// Every word of the visible page that is not 0, as (x, y).
std::set<std::pair<int, int>> Marked(BoardTest* t, int w, int h,
                                     const std::function<uint16_t(int, int)>& at) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (at(x, y) != 0) out.insert({x, y});
    }
  }
  return out;
}

TEST_F(FramebufferTest, DrawLine_StepsTheLongerAxisAndTruncatesTheOther) {
  AddFramebuffer();
  ASSERT_EQ(1, fb_init());
  using P = std::set<std::pair<int, int>>;
  struct Case {
    cursor_t from, to;
    P pixels;
  } cases[] = {
      {{3, 4}, {3, 4}, P{{3, 4}}},
      {{0, 0}, {4, 2}, P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {{0, 4}, {4, 2}, P{{0, 4}, {1, 3}, {2, 3}, {3, 2}, {4, 2}}},
      {{1, 1}, {2, 4}, P{{1, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {{5, 5}, {5, 7}, P{{5, 5}, {5, 6}, {5, 7}}},
      // Beyond the frame memory: those pixels are dropped, not written.
      {{-3, 0}, {1, 0}, P{{0, 0}, {1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y << " -> " << c.to.x << ","
                                    << c.to.y);
    FillFrame(0);
    cursor_t from = c.from, to = c.to;
    DrawLine(&from, &to, 0xABCD);
    EXPECT_EQ(c.pixels, Marked(this, 40, 30, [this](int x, int y) { return Visible(x, y); }));
    EXPECT_EQ(0xABCD, Visible(c.to.x, c.to.y));
  }
}

TEST_F(FramebufferTest, DrawPixel_OutsideTheMapping_WritesNothing) {
  AddFramebuffer();
  ASSERT_EQ(1, fb_init());
  FillFrame(0);
  for (cursor_t p : {cursor_t{0, -33}, cursor_t{-1, -32}, cursor_t{0, 32}, cursor_t{48, 31},
                     cursor_t{1 << 30, 0}, cursor_t{0, 1 << 30}}) {
    DrawPixel(&p, 0xFFFF);
  }
  for (size_t i = 0; i < fb_->frame_bytes() / 2; ++i) ASSERT_EQ(0, fb_->frame()[i]) << i;
  // The last word of the mapping is still inside.
  cursor_t last{47, 31};
  DrawPixel(&last, 0x5A5A);
  EXPECT_EQ(0x5A5A, fb_->frame()[48 * 64 - 1]);
  cursor_t far_from{-(1 << 30), 0}, far_to{1 << 30, 1};
  DrawLine(&far_from, &far_to, 0x1111);  // must not walk two billion steps
}

// --- the draw side ---------------------------------------------------------

class DrawSideTest : public BoardTest {
 protected:
  void TearDown() override { draw_exit(); }
  Draw& d() { return engine_record(); }

  // What the input thread does for a point, reduced to the bookkeeping.
  void StorePoint(int x, int y, Region_1 r) {
    std::lock_guard<std::mutex> lock(d().mutex);
    if (d().update_region.left == -1 && d().update_region.top == -1) {
      d().update_region.left = r.left;
      d().update_region.top = r.top;
      d().update_region.width = r.width;
      d().update_region.height = r.height;
    } else {
      d().update_region.width = r.left + r.width - d().update_region.left;
      d().update_region.height = r.top + r.height - d().update_region.top;
    }
    d().points.push_back(cursor_t{x, y});
    d().cond.notify_one();
  }
  bool Taken() {
    std::lock_guard<std::mutex> lock(d().mutex);
    return d().points.empty() && d().update_region.left == -1;
  }
  // The thread logs a pass's update after it let go of the points, so a
  // test that reads the log waits for the pass to finish, not only for the
  // points to be taken.
  bool Finished(size_t passes) { return Taken() && log_.Count(kDrawTag, " send update finish(") >= passes; }
};

TEST_F(DrawSideTest, Init_BacksTheBitmapWithTheVisiblePageAndErasesItBlack) {
  AddFramebuffer();
  FillFrame(0xAAAA);
  ASSERT_EQ(0, draw_init(&d()));
  EXPECT_EQ(&d(), g_draw);
  const SkBitmap& bm = d().fb_bitmap;
  EXPECT_EQ(40, bm.width());
  EXPECT_EQ(30, bm.height());
  EXPECT_EQ(kRGB_565_SkColorType, bm.colorType());
  EXPECT_EQ(96u, bm.rowBytes());
  // The library's own mapping, at the visible page's offset.
  EXPECT_EQ(static_cast<uint8_t*>(fb.base) + 32 * 96, bm.getPixels());
  // Black over the visible page only: the other page and the columns past
  // xres are not part of the bitmap.
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 48; ++x) {
      bool visible = y >= 32 && y < 62 && x < 40;
      ASSERT_EQ(visible ? 0x0000 : 0xAAAA, fb_->frame()[y * 48 + x]) << x << "," << y;
    }
  }
  // A segment drawn with the stroke paint lands in the frame memory.
  {
    std::lock_guard<std::mutex> lock(d().mutex);
    SkPaint white = d().stroke_paint;
    white.setColor(SK_ColorWHITE);
    SkCanvas canvas(d().fb_bitmap);
    canvas.drawLine(5, 10, 25, 10, white);
  }
  EXPECT_EQ(0xFFFF, Visible(15, 10));
  EXPECT_EQ(0x0000, Visible(15, 20));
  EXPECT_TRUE(log_.Contains("", "bitmap has pixel : "));
  EXPECT_TRUE(log_.Contains(kDrawTag, "] i:0 00 i:1 00 i:2 00"));
}

// Rows of frame memory padded past the virtual width: the mapping (virtual
// width x height) may then end before the visible page does, and a bitmap
// over it would draw past the mapping's end.
TEST(DrawSidePaddedRows, BitmapOnlyWhereTheVisiblePageFitsTheMapping) {
  struct Row {
    uint32_t yres;
    bool backed;
  } rows[] = {
      {16, true},   // 16 rows of 128 bytes in the 40 x 32 x 2 = 2560 mapped
      {30, false},  // 30 rows of 128 bytes do not fit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.yres);
    plovo::board::Profile p;
    p.xres = p.xres_virtual = 40;
    p.yres = row.yres;
    p.yres_virtual = 32;
    p.line_length = 64 * 2;
    p.yoffset = 0;
    plovo::board::Board board(p);
    board.Add<plovo::board::FramebufferModel>();
    ResetEngineRecord();
    ASSERT_EQ(0, draw_init(&engine_record()));
    {
      std::lock_guard<std::mutex> lock(engine_record().mutex);
      EXPECT_EQ(row.backed, engine_record().fb_bitmap.getPixels() != nullptr);
      if (row.backed) {
        EXPECT_EQ(fb.base, engine_record().fb_bitmap.getPixels());
      }
    }
    draw_exit();
  }
}

// A stop that comes while the thread is not waiting for points (paused
// here, or busy taking the last ones) is not lost: the thread looks for it
// before it waits.
TEST_F(DrawSideTest, StopWhileNotWaiting_NeverLost) {
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "busy");
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(0, draw_init(&d()));
      if (paused) {
        // Waiting for points, so the point is taken before the pause is seen.
        ASSERT_TRUE(WaitFor([this] { return log_.Contains(kDrawTag, "] cond wait draw->is_down"); }));
        draw_suspend();
        StorePoint(1, 1, Region_1{0, 0, 3, 3, -1});  // taken, then the pause is seen
        ASSERT_TRUE(WaitFor([this] { return Finished(1); }));
      } else {
        StorePoint(1, 1, Region_1{0, 0, 3, 3, -1});
      }
      auto stop = std::async(std::launch::async, [] { draw_exit(); });
      if (stop.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "draw_exit hangs: the stop was lost";
        std::abort();  // the thread cannot be recovered
      }
      log_.Clear();
    }
  }
}

TEST_F(DrawSideTest, Init_WithoutFramebuffer_RunsWithABitmapThatHasNoPixels) {
  ASSERT_EQ(0, draw_init(&d()));
  EXPECT_TRUE(d().fb_bitmap.isNull());
  EXPECT_TRUE(log_.Contains("", "bitmap has no pixel"));
  StorePoint(1, 1, Region_1{0, 0, 3, 3, -1});
  EXPECT_TRUE(WaitFor([this] { return Taken(); }));
}

TEST_F(DrawSideTest, Init_Twice_ReturnsOneAndKeepsTheThread) {
  AddFramebuffer();
  ASSERT_EQ(0, draw_init(&d()));
  pthread_t first = draw_thread;
  EXPECT_EQ(1, draw_init(&d()));
  EXPECT_TRUE(pthread_equal(first, draw_thread));
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw thread already initial!!"));
}

TEST_F(DrawSideTest, Exit_UnmapsAndDetachesTheBitmap) {
  AddFramebuffer();
  ASSERT_EQ(0, draw_init(&d()));
  draw_exit();
  EXPECT_EQ(nullptr, fb.base);
  EXPECT_EQ(0, fb.fd);
  EXPECT_TRUE(d().fb_bitmap.isNull());
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw thread finish"));
  // A second stop finds nothing running; a new start maps again.
  draw_exit();
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw thread does not initial"));
  ASSERT_EQ(0, draw_init(&d()));
  EXPECT_NE(nullptr, fb.base);
}

TEST_F(DrawSideTest, PaintInit_DefaultsWidthNineWithRoundEnds_KeepsAJavaWidth) {
  for (float java_width : {0.0f, 4.0f}) {
    SCOPED_TRACE(java_width);
    ResetEngineRecord();
    d().stroke_paint.setStrokeWidth(java_width);
    skia2fb_paint_init(&d());
    float want = java_width == 0 ? 9.0f : java_width;
    EXPECT_EQ(want, d().stroke_paint.getStrokeWidth());
    EXPECT_EQ(SkPaint::kStroke_Style, d().stroke_paint.getStyle());
    EXPECT_EQ(SkPaint::kRound_Cap, d().stroke_paint.getStrokeCap());
    EXPECT_EQ(SkPaint::kRound_Join, d().stroke_paint.getStrokeJoin());
    EXPECT_EQ(want, d().stroke_paint_copy.getStrokeWidth());
    EXPECT_EQ(want, d().aux_paint.getStrokeWidth());
    EXPECT_EQ(SK_ColorBLACK, d().stroke_paint.getColor());
    EXPECT_FALSE(d().stroke_paint.isAntiAlias());
  }
}

TEST_F(DrawSideTest, UpdateMode_FromHardwareType_UnlessJavaSetOne) {
  struct Case {
    const char* type;  // null: unset
    int32_t java_mode;
    int32_t mode;
  } cases[] = {{"MP5W28", 0, 1}, {"MP5W27", 0, 5}, {nullptr, 0, 5}, {"MP5W28", 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(unset)");
    if (c.type != nullptr) {
      plovo::SetProperty("ro.product.hardwareType", c.type);
    } else {
      plovo::ClearProperty("ro.product.hardwareType");
    }
    d().update_region.update_mode = c.java_mode;
    update_mode_init(&d());
    EXPECT_EQ(c.mode, d().update_region.update_mode);
  }
}

TEST_F(DrawSideTest, Init_ReadsTheHardwareName) {
  plovo::SetProperty("ro.product.hardwareType", "MP5W28");
  ASSERT_EQ(0, draw_init(&d()));
  EXPECT_STREQ("MP5W28", hardware_name);
  EXPECT_EQ(1, d().update_region.update_mode);
}

TEST_F(DrawSideTest, Thread_TakesThePointsAndMarksTheRegionTaken) {
  AddFramebuffer();
  d().update_region = Region_1{-1, -1, -1, -1, 5};
  ASSERT_EQ(0, draw_init(&d()));
  StorePoint(10, 10, Region_1{5, 5, 11, 11, -1});
  ASSERT_TRUE(WaitFor([this] { return Finished(1); })) << log_.Dump();
  EXPECT_TRUE(log_.Contains(kDrawTag, " send update (5 5 11 11)"));
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw->update_region.update_mode:5"));
  EXPECT_EQ(5, d().update_region.update_mode);
}

TEST_F(DrawSideTest, Suspend_KeepsThePointsUntilResume_ThenTakesThemInOnePiece) {
  ASSERT_EQ(0, draw_init(&d()));
  // Let the thread reach its wait for points, then pause: it notices the
  // pause at its next pass, after taking the first point.
  StorePoint(1, 1, Region_1{0, 0, 3, 3, -1});
  ASSERT_TRUE(WaitFor([this] { return Taken(); }));
  draw_suspend();
  StorePoint(2, 2, Region_1{1, 1, 3, 3, -1});
  ASSERT_TRUE(WaitFor([this] { return Finished(2); }));  // this pass was already under way
  log_.Clear();
  StorePoint(3, 3, Region_1{2, 2, 3, 3, -1});
  StorePoint(4, 4, Region_1{3, 3, 3, 3, -1});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(d().mutex);
    EXPECT_EQ(2u, d().points.size());
  }
  draw_resume();
  ASSERT_TRUE(WaitFor([this] { return Finished(1); }));
  EXPECT_EQ(1u, log_.Count(kDrawTag, " send update (")) << "one update for both points" << log_.Dump();
  EXPECT_EQ(1u, log_.Count(kDrawTag, " send update (2 2 4 4)")) << log_.Dump();
}

TEST_F(DrawSideTest, Exit_WhileSuspended_StillEnds) {
  ASSERT_EQ(0, draw_init(&d()));
  draw_suspend();
  StorePoint(1, 1, Region_1{0, 0, 3, 3, -1});
  draw_exit();
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw thread finish"));
}

TEST_F(DrawSideTest, SetSkiaFBDrawRegion_MovesTheSubsetOnlyWhenItChanges) {
  AddFramebuffer();
  ASSERT_EQ(0, draw_init(&d()));
  int ltrb[] = {4, 6, 20, 16};
  setSkiaFBDrawRegion(ltrb, &d());
  setSkiaFBDrawRegion(ltrb, &d());
  EXPECT_EQ(1u, log_.Count(kDrawTag, "] new sub_bitmap_rect ltrb (4 6 20 16)"));
  EXPECT_EQ(SkIRect::MakeLTRB(4, 6, 20, 16), d().sub_bitmap_rect);
  EXPECT_EQ(16, d().subset_bitmap.width());
  EXPECT_EQ(10, d().subset_bitmap.height());
  EXPECT_EQ(d().fb_bitmap.getAddr(4, 6), d().subset_bitmap.getPixels());
}

TEST_F(DrawSideTest, Reinit_LeavesARunningThreadAlone) {
  ASSERT_EQ(0, draw_init(&d()));
  draw_thread_reinit();
  EXPECT_EQ(1, draw_init(&d()));  // still running: no second thread
  draw_exit();
  draw_thread_reinit();
  EXPECT_TRUE(log_.Contains(kDrawTag, "] draw.cpp start_flag reseto to 0"));
}

}  // namespace
}  // namespace quillpad_test
