// End to end: strokes written to the board's digitizer go through the whole
// engine (input thread, regions, pressure width, Skia, the bitmap over the
// visible framebuffer page) and land in the mapped frame memory inside the
// active regions and nowhere else.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "input_pen.h"
#include "plovo/board/evdev.h"

namespace quillpad_test {
namespace {

// A two-page panel, the visible page second, so that a bitmap on the wrong
// page shows.
plovo::board::Profile PenProfile() {
  plovo::board::Profile p;
  p.xres = p.xres_virtual = 96;
  p.yres = 64;
  p.yres_virtual = 128;
  p.line_length = 96 * 2;
  p.yoffset = 64;
  return p;
}

constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kBlack = 0x0000;

class PenEndToEndTest : public BoardTest {
 protected:
  PenEndToEndTest() : BoardTest(PenProfile()) {}
  void SetUp() override {
    BoardTest::SetUp();
    pen_ = AddEngineDevices();
  }
  void TearDown() override {
    NDrawSkia2FBUnInit();
    setActiveRegions(0, nullptr);
    rotateActiveRegions();
  }

  void Start() {
    ASSERT_EQ(0, NDrawSkia2FBInit());
    FillFrame(kWhite);  // the start erased the page black
  }

  // A horizontal stroke at row y (as the engine stores it: one lower than
  // the digitizer's value) from x0 to x1, points 4 apart.
  void Stroke(int x0, int x1, int y, int pressure) {
    plovo::board::Stroke s;
    for (int x = x0; x <= x1; x += 4) s.points.push_back({x, y - 1, pressure});
    pen_->WriteStroke(s);
  }
  // Waits until the pixel turns black.
  bool WaitBlack(int x, int y) { return WaitFor([&] { return Visible(x, y) == kBlack; }); }

  // Black rows in column x.
  int Thickness(int x) {
    int n = 0;
    for (int y = 0; y < static_cast<int>(board_.profile().yres); ++y) n += Visible(x, y) == kBlack;
    return n;
  }

  // Pixels of the frame memory outside the visible page that are not white,
  // and black pixels of the visible page outside [l, r) x [t, b).
  int StrayPixels(int l, int t, int r, int b) {
    const auto& p = board_.profile();
    int n = 0;
    const size_t page = static_cast<size_t>(p.yoffset) * p.line_length / 2;
    const size_t words = fb_->frame_bytes() / 2;
    for (size_t i = 0; i < words; ++i) {
      if (i >= page && i < page + static_cast<size_t>(p.yres) * p.line_length / 2) continue;
      n += fb_->frame()[i] != kWhite;
    }
    for (int y = 0; y < static_cast<int>(p.yres); ++y) {
      for (int x = 0; x < static_cast<int>(p.xres); ++x) {
        const bool inside = x >= l && x < r && y >= t && y < b;
        n += !inside && Visible(x, y) != kWhite;
      }
    }
    return n;
  }

  plovo::board::InputDevice* pen_ = nullptr;
};

// The window rotation and the panel's mounting do not move the regions:
// every rotation of the list uses code 3 (the panel is mounted a quarter
// turn from the Java side). The Java rectangle (10, 20, 40, 60) is the panel
// rectangle (20, 24, 60, 54) with H = 64.
TEST_F(PenEndToEndTest, StrokeAcrossRegionEdge_DrawnOnlyInsideForRotations0And90) {
  struct Row {
    int window_rotation;
    const char* hw_rotation;
  } rows[] = {{0, ""}, {1, "90"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "window rotation " << row.window_rotation * 90);
    if (*row.hw_rotation) plovo::SetProperty("ro.sf.hwrotation", row.hw_rotation);
    const int dy = row.window_rotation;  // rows differ: see the width test
    g_hw_rotation = -1;
    Start();
    NDrawSetStrokeWidth(nullptr, nullptr, 3);
    int java[] = {10, 20, 40, 60};
    setActiveRegions(1, java);
    setRotation(row.window_rotation);
    ASSERT_EQ(1u, g_RotatedActiveRegions.size());
    EXPECT_EQ(SkRect::MakeLTRB(20, 24, 60, 54), g_RotatedActiveRegions[0]);

    // From outside on the left, through the region, out on the right.
    Stroke(4, 80, 40 + dy, 2000);
    ASSERT_TRUE(WaitBlack(40, 40 + dy));
    Stroke(30, 30 + 4 * 10, 50 + dy, 2000);
    ASSERT_TRUE(WaitBlack(50, 50 + dy));
    EXPECT_EQ(kWhite, Visible(16, 40 + dy)) << "left of the region";
    EXPECT_EQ(kWhite, Visible(64, 40 + dy)) << "right of the region";
    // Points inside are at most 59 and their round 3-pixel pen reaches 2
    // further; nothing else of the frame memory changes.
    EXPECT_EQ(0, StrayPixels(20 - 2, 24 - 2, 60 + 2, 54 + 2));
    NDrawSkia2FBUnInit();
    plovo::ClearProperty("ro.sf.hwrotation");
  }
}

// A stop while the pen is down ends that stroke: the first point after the
// next start begins a stroke of its own, never a line from where the pen
// was when the engine stopped.
TEST_F(PenEndToEndTest, StopMidStroke_NextStartDrawsNoLineFromTheOldPoint) {
  Start();
  NDrawSetStrokeWidth(nullptr, nullptr, 3);
  int whole[] = {0, 0, 64, 96};
  setActiveRegions(1, whole);
  rotateActiveRegions();
  // Pen down and moving at row 50, then stopped before it is lifted.
  auto at = [&](int x, int y) {
    return std::vector<plovo::board::InputEventData>{{EV_ABS, ABS_X, pen_->ToDeviceUnits(ABS_X, x)},
                                                     {EV_ABS, ABS_Y, pen_->ToDeviceUnits(ABS_Y, y - 1)}};
  };
  std::vector<plovo::board::InputEventData> down = {{EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_PRESSURE, 2000},
                                                    {EV_KEY, BTN_TOUCH, 1}};
  for (const auto& e : at(70, 50)) down.push_back(e);
  down.push_back({EV_SYN, SYN_REPORT, 0});
  pen_->Report(down);
  for (int x = 74; x <= 82; x += 4) {
    std::vector<plovo::board::InputEventData> move = at(x, 50);
    move.push_back({EV_SYN, SYN_REPORT, 0});
    pen_->Report(move);
  }
  ASSERT_TRUE(WaitBlack(78, 50));
  NDrawSkia2FBUnInit();
  // Lifted while nobody reads the device, then a stroke of its own.
  pen_->Report({{EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
  pen_->Report({{EV_KEY, BTN_TOOL_PEN, 0}, {EV_SYN, SYN_REPORT, 0}});

  Start();
  setActiveRegions(1, whole);
  rotateActiveRegions();
  Stroke(10, 20, 20, 2000);
  ASSERT_TRUE(WaitBlack(18, 20));
  EXPECT_EQ(0, StrayPixels(10 - 3, 20 - 3, 20 + 3, 20 + 3))
      << "the first point after the start is joined to the stroke before the stop";
  NDrawSkia2FBUnInit();
}

// Paused, stopped and started again: the start runs the engine, as any
// start does, and the pen draws without a further switch.
TEST_F(PenEndToEndTest, PauseStopStart_RunsAgain) {
  Start();
  NDrawSwitch(nullptr, nullptr, 0);
  NDrawSkia2FBUnInit();
  Start();
  int whole[] = {0, 0, 64, 96};
  setActiveRegions(1, whole);
  rotateActiveRegions();
  Stroke(10, 30, 20, 2000);
  EXPECT_TRUE(WaitBlack(20, 20)) << "the pen draws after the start";
}

TEST_F(PenEndToEndTest, StrokeWidth_FromSetterAndBothPressureCurves) {
  struct Row {
    const char* what;
    int width;      // NDrawSetStrokeWidth
    int max_width;  // NDrawSetMaxStrokeWidthWhenUsingPressure, -1 off
    int pen_type;
    int pressure;  // of 4095
    int want;      // black rows across the stroke
  } rows[] = {
      {"fixed width, pressure off", 5, -1, 1, 4095, 5},
      {"linear at half pressure: 10", 5, 20, 1, 2048, 10},
      {"cubic at half pressure: 2.5", 5, 20, 2, 2048, 2},
      {"linear at full pressure: 20", 5, 20, 1, 4095, 20},
  };
  int y = 24;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new row each time: the input core passes on only values that
    // changed, and a new start begins with the pen state zeroed.
    y += 4;
    Start();
    NDrawSetStrokeWidth(nullptr, nullptr, row.width);
    NDrawSetMaxStrokeWidthWhenUsingPressure(nullptr, nullptr, row.max_width);
    NDrawSetPenType(row.pen_type);
    int whole[] = {0, 0, 64, 96};  // rotates onto the whole 96 x 64 panel
    setActiveRegions(1, whole);
    rotateActiveRegions();
    Stroke(10, 70, y, row.pressure);
    ASSERT_TRUE(WaitBlack(66, y));
    const int got = Thickness(40);
    EXPECT_GE(got, row.want - 1);
    EXPECT_LE(got, row.want + 1);
    NDrawSkia2FBUnInit();
  }
}

}  // namespace
}  // namespace quillpad_test
