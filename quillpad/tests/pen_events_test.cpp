// process_input and its helpers, driven event by event on the test thread:
// a small panel, one digitizer slot, a bitmap over test memory, the real
// android::Looper (its due messages run by the test) and the board's
// composer and power attribute.
#define LOG_TAG "quillpad_test"

#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_pen.h"
#include "pen_fixture.h"
#include "plovo/properties.h"
#include "plovo/testing/log_capture.h"

namespace {

using quillpad_test::PenFixture;
using quillpad_test::kH;
using quillpad_test::kW;

// Adds nothing to PenFixture; it gives the event tests a suite of their own on the fixture's
// screen, digitizer and bitmap.
class PenEventsTest : public PenFixture {};

// Worked rows: x 325 of 640 on the 64-wide screen is 32.5, truncated to 32; y 479 of 480 on 48
// rows is 47.9, truncated to 47, and the engine adds one, giving 48. With offset (10, 3), x 100
// scales to 10 and gains the rotated x 3, giving 13, while y 100 scales to 10, loses 10 and gains
// one, giving 1.
TEST_F(PenEventsTest, Scaling_TableOfAxes) {
  struct Row {
    const char* what;
    uint16_t code;
    int32_t value;
    int32_t maximum;  // of that axis
    cursor_t offset;  // as given to setCursorOffset
    int32_t want;     // touch.x, touch.y, or pressure * 1000
  } rows[] = {
      {"x scaled, truncated", ABS_X, 325, 640, {0, 0}, 32},
      {"y is one more than scaled", ABS_Y, 0, 480, {0, 0}, 1},
      {"y scaled", ABS_Y, 479, 480, {0, 0}, 47 + 1},
      {"x maximum 0 scales to 0", ABS_X, 300, 0, {0, 0}, 0},
      {"y maximum 0 scales to 0 plus one", ABS_Y, 300, 0, {0, 0}, 1},
      // Offset (10, 3) rotated by code 3 is (3, -10).
      {"x with rotated offset", ABS_X, 100, 640, {10, 3}, 10 + 3},
      {"y with rotated offset", ABS_Y, 100, 480, {10, 3}, 10 - 10 + 1},
      {"x beyond its maximum", ABS_X, 1280, 640, {0, 0}, 128},
      {"x far beyond, saturated", ABS_X, INT32_MAX, 1, {0, 0}, INT32_MAX},
      {"pressure half", ABS_PRESSURE, 50, 100, {0, 0}, 500},
      {"pressure maximum 0 is no pressure", ABS_PRESSURE, 50, 0, {0, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row installs a fresh device list, so a maximum changed for one row never carries into
    // the next.
    input_device_t dev = PenDevice();
    if (row.code == ABS_X) dev.abs_x.maximum = row.maximum;
    if (row.code == ABS_Y) dev.abs_y.maximum = row.maximum;
    if (row.code == ABS_PRESSURE) dev.abs_pressure.maximum = row.maximum;
    InstallDevices({dev});
    // The offset is set unrotated and only counts once rotateCursorOffset has turned it by code 3,
    // so both calls come before the event is fed.
    setCursorOffset(row.offset.x, row.offset.y);
    rotateCursorOffset();
    Event(EV_ABS, row.code, row.value);
    // Pressure is a float fraction; times 1000 and truncated, 50 of 100 compares as exactly 500.
    const int32_t got = row.code == ABS_X   ? touch_.x
                        : row.code == ABS_Y ? touch_.y
                                            : static_cast<int32_t>(touch_.pressure * 1000);
    EXPECT_EQ(row.want, got);
  }
}

TEST_F(PenEventsTest, NonDigitizer_EventsAreDropped) {
  input_device_t touch_panel = PenDevice();
  touch_panel.is_digitizer = false;
  InstallDevices({PenDevice(), touch_panel});
  // Slot 2 is the second device, the one marked as no digitizer, because InstallDevices keeps slot
  // 0 for the directory entry.
  Event(EV_ABS, ABS_X, 320, /*slot=*/2);
  Event(EV_KEY, BTN_TOUCH, 1, /*slot=*/2);
  EXPECT_EQ(0, touch_.x);
  EXPECT_FALSE(touch_.is_down);
  EXPECT_FALSE(draw_.is_down.load());
  // Slots outside the poll set are not looked up at all.
  Event(EV_KEY, BTN_TOUCH, 1, /*slot=*/7);
  // Slot 0 is the directory entry, not a device, so its touch is dropped too.
  Event(EV_KEY, BTN_TOUCH, 1, /*slot=*/0);
  EXPECT_FALSE(touch_.is_down);
}

TEST_F(PenEventsTest, TwoReports_MoveThenLineWithUnionRegion) {
  draw_.stroke_paint.setStrokeWidth(3);  // h = 2, rectangles 5 x 5
  Report(10, 10, 1);
  EXPECT_EQ(1u, draw_.points.size());
  ExpectRegion(Region_1{8, 8, 5, 5, 77}, draw_.update_region);
  EXPECT_EQ(0, BlackPixels()) << "a first point draws nothing";

  Report(30, 10, 1);
  ASSERT_EQ(2u, draw_.points.size());
  EXPECT_EQ(30, draw_.points[1].x);
  EXPECT_EQ(10, draw_.points[1].y);
  // The union of the rectangles around (10,10) and (30,10) runs from 8 to 30 + 2 = 32, so its
  // width is 32 - 8 + 1 = 25, and the height stays 5.
  ExpectRegion(Region_1{8, 8, 25, 5, 77}, draw_.update_region);
  EXPECT_TRUE(IsBlack(20, 10));
  // Column 11 is black only because the round cap extends the line past the first point.
  EXPECT_TRUE(IsBlack(11, 10));
  EXPECT_FALSE(IsBlack(20, 14)) << "3 wide: rows 9..11 only";
  EXPECT_TRUE(composer_.held());
}

TEST_F(PenEventsTest, RegionTakenByDrawThread_RestartsFromPreviousRectangle) {
  draw_.stroke_paint.setStrokeWidth(1);  // h = 1, 3 x 3
  Report(10, 10, 1);
  // All four fields at -1 mark the region as already sent and empty.
  draw_.update_region = Region_1{-1, -1, -1, -1, 77};  // as the draw thread leaves it
  Report(20, 12, 1);
  // The new rectangle around (20,12) is (19,11,3,3). It is joined with the previous point's
  // (9,9,3,3), not with the emptied region, so it spans 9..21 by 9..13: 13 x 5.
  ExpectRegion(Region_1{9, 9, 13, 5, 77}, draw_.update_region);
}

// Half the width is rounded to the closest integer, so width 9 reaches 5 pixels out: (20,20) gives
// 15..25, 11 wide. At (2,3) the left and top are clipped to 0, leaving widths 8 and 9. At (62,46)
// the right and bottom are clipped to 63 and 47, leaving 7 x 7.
TEST_F(PenEventsTest, PointRectangle_TableOfWidthsAndClipping) {
  struct Row {
    float width;
    cursor_t at;
    Region_1 want;
  } rows[] = {
      {9, {20, 20}, {15, 15, 11, 11, 77}},
      {0, {20, 20}, {20, 20, 1, 1, 77}},
      {1, {20, 20}, {19, 19, 3, 3, 77}},
      {9, {2, 3}, {0, 0, 8, 9, 77}},
      {9, {62, 46}, {57, 41, 7, 7, 77}},  // right and bottom edges (64 x 48)
      // An absurd width (Java or pressure) saturates instead of overflowing.
      {3e9f, {20, 20}, {0, 0, 64, 48, 77}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "width " << row.width << " at " << row.at.x << ","
                                    << row.at.y);
    // Each row's report is then the first point of a stroke, and the expected rectangles show
    // nothing left over from the previous row.
    reset_pen_state();
    draw_.stroke_paint.setStrokeWidth(row.width);
    Report(row.at.x, row.at.y, 1);
    ExpectRegion(row.want, draw_.update_region);
  }
}

TEST_F(PenEventsTest, SynDropped_NextReportSkippedThenContinues) {
  Report(10, 10, 1);
  Event(EV_SYN, SYN_DROPPED, 0);
  Report(20, 10, 1);
  EXPECT_EQ(1u, draw_.points.size()) << "the report after SYN_DROPPED is ignored";
  EXPECT_EQ(0, BlackPixels());
  // After the skipped report, this one continues from (10,10), so the segment passes through
  // (20,10).
  Report(30, 10, 1);
  ASSERT_EQ(2u, draw_.points.size());
  EXPECT_TRUE(IsBlack(20, 10)) << "drawn as a continuation from the first point";
}

// Each digitizer's overflow and pen end are its own: the other
// digitizer's SYN_DROPPED or eraser end neither skips nor blocks this one's
// reports.
TEST_F(PenEventsTest, AnotherDigitizersDropAndRubber_LeaveThisOnesReportsDrawn) {
  InstallDevices({PenDevice(), PenDevice()});
  reset_pen_state();
  // The last argument sends both events to the second digitizer only; slot 1 stays the drawing
  // pen.
  Event(EV_KEY, BTN_TOOL_RUBBER, 1, 2);
  Event(EV_SYN, SYN_DROPPED, 0, 2);
  Report(10, 10, 1);
  Report(20, 10, 1);
  EXPECT_EQ(2u, draw_.points.size());
  EXPECT_TRUE(IsBlack(15, 10));
}

TEST_F(PenEventsTest, Rubber_TipDownDrawsNothingAndDoesNotHoldComposer) {
  Event(EV_KEY, BTN_TOOL_RUBBER, 1);
  Report(10, 10, 1);
  Report(20, 10, 1);
  EXPECT_TRUE(draw_.points.empty());
  EXPECT_TRUE(composer_.Calls("controlSurfaceFlinger").empty());
  Event(EV_KEY, BTN_TOOL_RUBBER, 0);
  // With the eraser lifted, a report is taken again; alone, it is the first point of a new stroke.
  Report(20, 10, 1);
  EXPECT_EQ(1u, draw_.points.size());
}

TEST_F(PenEventsTest, OutsideRegion_EndsStrokeWithoutLineAcrossGap) {
  SetPanelRegions({{0, 0, 40, 48}});
  Report(10, 10, 1);
  Report(50, 10, 1);  // outside
  EXPECT_EQ(1u, draw_.points.size());
  EXPECT_TRUE(composer_.held()) << "held before the region test";
  Report(30, 10, 1);  // inside again: a new stroke
  EXPECT_EQ(2u, draw_.points.size());
  EXPECT_EQ(0, BlackPixels()) << "no segment from (10,10) across the gap";
}

TEST_F(PenEventsTest, NoRegion_NothingDrawn) {
  SetPanelRegions({});
  plovo::testing::LogCapture logs;
  Report(10, 10, 1);
  EXPECT_TRUE(draw_.points.empty());
  EXPECT_TRUE(logs.Contains("QOR_DRAW-JNI_INPUT", "not in ActiveRegion")) << logs.Dump();
}

TEST_F(PenEventsTest, TipUp_EndsStroke) {
  Report(10, 10, 1);
  Report(10, 10, 0);
  Report(30, 10, 1);
  EXPECT_EQ(0, BlackPixels()) << "a new stroke begins with a moveTo";
  // The rectangle is the new point's alone, (28,8,5,5), with nothing from the stroke the tip-up
  // ended.
  ExpectRegion(Region_1{28, 8, 5, 5, 77}, draw_.update_region);
}

TEST_F(PenEventsTest, Suspended_ReportsIgnoredButProximityPowersPanel) {
  input_pen_suspend();
  EXPECT_FALSE(composer_.held()) << "suspend releases the composer";
  Report(10, 10, 1);
  Report(20, 10, 1);
  EXPECT_TRUE(draw_.points.empty());
  // Even while reports are ignored, the pen's proximity writes "1" to the power attribute.
  Event(EV_KEY, BTN_TOOL_PEN, 1);
  EXPECT_EQ("1", PowerText());
  input_pen_resume();
  Report(20, 10, 1);
  EXPECT_EQ(1u, draw_.points.size());
}

TEST_F(PenEventsTest, SuspendMidStroke_NextReportStartsNewStroke) {
  Report(10, 10, 1);
  input_pen_suspend();
  input_pen_resume();
  Report(30, 10, 1);
  EXPECT_EQ(0, BlackPixels());
}

// The bitmap starts at screen (5,2), so screen (20,10) is bitmap (15,8). Column 20 of bitmap row 8
// is screen (25,10), which is still on the segment, and bitmap row 10 is screen row 12, which the
// 3-wide line misses.
TEST_F(PenEventsTest, SubBitmapRect_ShiftsBitmapCoordinates) {
  draw_.sub_bitmap_rect = SkIRect::MakeLTRB(5, 2, 60, 40);
  Report(10, 10, 1);
  Report(30, 10, 1);
  EXPECT_TRUE(IsBlack(20, 8));
  EXPECT_FALSE(IsBlack(20, 10));
  EXPECT_EQ(30, draw_.points[1].x) << "points stay in screen coordinates";
}

TEST_F(PenEventsTest, Messages_ComposerReleasedAndPanelPoweredOff) {
  // With the delay divided by this much, the release and power-off messages are due at once, so a
  // single poll runs them.
  set_message_delay_divisor(1000000000);  // due at once
  Report(10, 10, 1);
  EXPECT_TRUE(composer_.held());
  RunLoopFor();
  EXPECT_FALSE(composer_.held());

  Event(EV_KEY, BTN_TOOL_PEN, 1);
  EXPECT_EQ("1", PowerText());
  Event(EV_KEY, BTN_TOOL_PEN, 0);
  RunLoopFor();
  // The power-off message writes "0, 20" after the "1" that was read and cleared above.
  EXPECT_EQ("0, 20", PowerText());
}

TEST_F(PenEventsTest, Messages_PenReturnsBeforePowerOff_MessageWithdrawn) {
  set_message_delay_divisor(50);  // 100 ms
  Event(EV_KEY, BTN_TOOL_PEN, 0);
  Event(EV_KEY, BTN_TOOL_PEN, 1);
  EXPECT_EQ("1", PowerText());
  // 250 ms is well past the 100 ms delay. The "1" was already read and cleared, so any power-off
  // write would show here.
  RunLoopFor(250);
  EXPECT_EQ("", PowerText()) << "no power-off once the pen came back";
}

TEST_F(PenEventsTest, Messages_EachReportReplacesTheRelease) {
  set_message_delay_divisor(10);  // 300 ms
  Report(10, 10, 1);
  RunLoopFor(100);
  // The first release was due at about 300 ms; this report at about 100 ms moves it to about 400
  // ms.
  Report(20, 10, 1);  // replaces the pending release: due 300 ms from now
  RunLoopFor(250);
  EXPECT_TRUE(composer_.held()) << "the first report's release was withdrawn";
  // Running to about 650 ms passes the moved due time, and exactly one release call must have been
  // made.
  RunLoopFor(300);
  EXPECT_FALSE(composer_.held());
  size_t releases = 0;
  for (const auto& c : composer_.Calls("controlSurfaceFlinger")) releases += c.arg == 1;
  EXPECT_EQ(1u, releases);
}

// Drives the message handler directly, on a board without the fixture's devices or bitmap.
TEST(PenHandlerTest, MessageCodes_TableOfActions) {
  PenFixture::BoardOnly b;
  android::sp<android::StubMessageHandler> h = new android::StubMessageHandler();
  h->handleMessage(android::Message(MSG_UNLOCK_NATIVE_UPDATE));
  ASSERT_EQ(1u, b.composer.Calls("setLockNativeUpdate").size());
  EXPECT_EQ(0, b.composer.Calls("setLockNativeUpdate")[0].arg);
  h->handleMessage(android::Message(7));
  h->handleMessage(android::Message(0));
  // Codes 7 and 0 match no action, so the composer has still seen only the first call.
  EXPECT_EQ(1u, b.composer.Calls().size()) << "unknown codes do nothing";
  plovo::testing::LogCapture logs;
  reset_composer_release();  // no report moved the due time
  h->handleMessage(android::Message(MSG_UNLOCK_COMPOSER));
  EXPECT_TRUE(logs.Contains("QOR_DRAW-JNI_INPUT", "unlock surfaceflinger"));
  ASSERT_EQ(2u, b.composer.Calls().size());
  EXPECT_EQ("controlSurfaceFlinger", b.composer.Calls()[1].op);
  EXPECT_EQ(1, b.composer.Calls()[1].arg);
  // The power-off code writes the same "0, 20" text as the pen's delayed power-off.
  h->handleMessage(android::Message(MSG_EPD_POWER_OFF));
  EXPECT_EQ("0, 20", b.PowerText());
}

TEST(PenStrokeWidthTest, PressureCurves_Table) {
  struct Row {
    int32_t pen_type;
    int32_t max_width;
    float pressure;
    float start_width;
    float want;
  } rows[] = {
      {PEN_TYPE_LINEAR, 20, 0.5f, 4, 10.0f},
      {PEN_TYPE_CUBIC, 20, 0.5f, 4, 2.5f},
      {PEN_TYPE_LINEAR, 20, 1.0f, 4, 20.0f},
      {PEN_TYPE_CUBIC, 20, 1.0f, 4, 20.0f},
      {0, 20, 0.5f, 4, 4.0f},
      {3, 20, 0.5f, 4, 4.0f},
      // Never thinner than a pixel: light pressure still inks.
      {PEN_TYPE_LINEAR, 5, 0.1f, 4, 1.0f},
      {PEN_TYPE_CUBIC, 5, 0.5f, 4, 1.0f},
      {PEN_TYPE_LINEAR, 5, 0.2f, 4, 1.0f},
      {PEN_TYPE_LINEAR, 5, 0.3f, 4, 1.5f},
      {PEN_TYPE_LINEAR, 20, -0.5f, 4, 1.0f},
      {PEN_TYPE_CUBIC, 20, std::nanf(""), 4, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.pen_type << " pressure " << row.pressure);
    // A fresh Draw for each row, so no width or type carries over.
    Draw d;
    d.stroke_paint.setStrokeWidth(row.start_width);
    d.pen_type = row.pen_type;
    d.max_stroke_width = row.max_width;
    setPenStrokeWidth(&d, row.pressure);
    EXPECT_FLOAT_EQ(row.want, d.stroke_paint.getStrokeWidth());
  }
}

TEST_F(PenEventsTest, PressureWidth_UsedOnlyWhenMaximumIsSet) {
  draw_.stroke_paint.setStrokeWidth(3);
  draw_.pen_type = PEN_TYPE_LINEAR;
  draw_.max_stroke_width = -1;
  // With max_stroke_width at -1, a pressure of 50 of 100 leaves the setter's width of 3 untouched.
  ReportWithPressure(20, 20, 50);
  EXPECT_FLOAT_EQ(3.0f, draw_.stroke_paint.getStrokeWidth());
  draw_.max_stroke_width = 20;
  ReportWithPressure(30, 20, 50);
  // With a maximum of 20, the same half pressure gives linear 20 x 0.5 = 10.
  EXPECT_FLOAT_EQ(10.0f, draw_.stroke_paint.getStrokeWidth());
}

TEST_F(PenEventsTest, PressureMaximumZero_WidthStaysFinite) {
  input_device_t dev = PenDevice();
  dev.abs_pressure.maximum = 0;
  // A pressure maximum of 0 scales every pressure to 0, which the curves raise to the one-pixel
  // floor.
  InstallDevices({dev});
  draw_.pen_type = PEN_TYPE_CUBIC;
  draw_.max_stroke_width = 20;
  ReportWithPressure(20, 20, 50);
  ReportWithPressure(30, 20, 50);
  EXPECT_FLOAT_EQ(1.0f, draw_.stroke_paint.getStrokeWidth()) << "no pressure is the lightest";
  EXPECT_EQ(2u, draw_.points.size());
  EXPECT_TRUE(IsBlack(25, 20));
}

// The tail of a stroke written lightly: width 5 x 0.1 would be half a pixel,
// which covers no pixel centre along a row and leaves the segment blank.
TEST_F(PenEventsTest, LightPressure_SegmentStillInks) {
  draw_.pen_type = PEN_TYPE_LINEAR;
  draw_.max_stroke_width = 5;
  ReportWithPressure(10, 20, 10);
  ReportWithPressure(30, 20, 10);
  int inked = 0;
  // A one-pixel line along row 20 may fall on row 19 or row 20, so either row counts; columns
  // 12..28 are 17 columns.
  for (int x = 12; x <= 28; ++x) inked += IsBlack(x, 20) || IsBlack(x, 19);
  EXPECT_EQ(17, inked) << "every column of the segment has ink";
}

// Every pixel a report changes must be inside the rectangle the draw thread
// will send, or it never reaches the panel. The segment is drawn with the
// new report's width around both ends, so a pressure that rises along the
// stroke widens the ink around the previous point too.
TEST_F(PenEventsTest, ChangedPixels_AlwaysInsideUpdateRegion) {
  struct Row {
    int pen_type;
    int p0, p1;          // pressure at the first and second point
    int dx, dy;          // direction of the segment
  } rows[] = {
      {PEN_TYPE_LINEAR, 10, 100, 12, 0},  {PEN_TYPE_LINEAR, 10, 100, -12, 0},
      {PEN_TYPE_LINEAR, 10, 100, 0, 10},  {PEN_TYPE_LINEAR, 10, 100, 0, -10},
      {PEN_TYPE_LINEAR, 20, 90, 9, 7},    {PEN_TYPE_LINEAR, 100, 10, 12, 0},
      {PEN_TYPE_CUBIC, 40, 100, -9, 7},   {PEN_TYPE_CUBIC, 60, 100, 0, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "pen type " << row.pen_type << " pressure " << row.p0 << "->"
                                    << row.p1 << " direction " << row.dx << "," << row.dy);
    // Repainting white for each row keeps the previous row's ink from hiding this row's changes.
    std::fill(pixels_.begin(), pixels_.end(), 0xFFFF);
    reset_pen_state();
    draw_.update_region = Region_1{-1, -1, -1, -1, 77};
    draw_.pen_type = row.pen_type;
    // With a maximum of 11, linear pressure 10 of 100 gives about 1 pixel and 100 gives 11, so the
    // second report widens the ink most around the earlier point.
    draw_.max_stroke_width = 11;
    const int x0 = 30, y0 = 24;
    ReportWithPressure(x0, y0, row.p0);
    // As the draw thread does: the first point's rectangle goes out alone.
    draw_.update_region = Region_1{-1, -1, -1, -1, 77};
    const std::vector<uint16_t> before = pixels_;
    ReportWithPressure(x0 + row.dx, y0 + row.dy, row.p1);
    const Region_1 u = draw_.update_region;
    int changed = 0, outside = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        if (pixels_[i] == before[i]) continue;
        ++changed;
        if (x < u.left || y < u.top || x >= u.left + u.width || y >= u.top + u.height) ++outside;
      }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(0, outside) << "region " << u.left << "," << u.top << " " << u.width << "x" << u.height;
  }
}

// The result is a / b rounded to the closest integer: 7 / 3 = 2.33 gives 2 and 8 / 3 = 2.67 gives
// 3. A divisor of 0 gives 0, and INT32_MIN / -1 is clamped to INT32_MAX.
TEST(PenGeometryTest, RoundClosest_Table) {
  struct Row {
    int a, b, want;
  } rows[] = {
      {9, 2, 5},   {0, 2, 0},   {1, 2, 1},  {10, 2, 5}, {-3, 2, -1}, {7, 0, 0},
      {7, 3, 2},   {8, 3, 3},   {INT32_MAX, 2, 1073741824},
      {INT32_MIN, -1, INT32_MAX},  // would overflow: saturated
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.a << " / " << row.b);
    EXPECT_EQ(row.want, round_closest(row.a, row.b));
  }
}

// The result is the bounding union, and it keeps the first rectangle's update mode; the added
// one's -1 is ignored. For example, 10..14 and 20..22 join into 10..22, so the width is 13.
TEST(PenGeometryTest, OrRect_Table) {
  struct Row {
    Region_1 into, add, want;
  } rows[] = {
      {{10, 10, 5, 5, 3}, {20, 12, 3, 3, -1}, {10, 10, 13, 5, 3}},
      {{20, 12, 3, 3, 3}, {10, 10, 5, 5, -1}, {10, 10, 13, 5, 3}},
      {{0, 0, 10, 10, 3}, {2, 2, 2, 2, -1}, {0, 0, 10, 10, 3}},
      {{5, 5, 1, 1, 9}, {5, 5, 1, 1, -1}, {5, 5, 1, 1, 9}},
  };
  for (const Row& row : rows) {
    Region_1 r = row.into;
    Region_1 add = row.add;
    OrRect(&r, &add);
    PenFixture::ExpectRegion(row.want, r);
  }
}

// ---------------------------------------------------------------------------
// Regions, rotation and offsets.

class RegionsTest : public ::testing::Test {
 protected:
  // The sizes are globals shared with the engine, so they are saved here and put back in TearDown.
  void SetUp() override {
    saved_w_ = g_screen_width.load();
    saved_h_ = g_screen_height.load();
    g_screen_width = 1404;
    g_screen_height = 1872;
  }
  void TearDown() override {
    // Clearing the regions leaves no rectangles for later tests, which read the same globals.
    setActiveRegions(0, nullptr);
    rotateActiveRegions();
    g_screen_width = saved_w_;
    g_screen_height = saved_h_;
  }
  // Takes four ints per rectangle, left, top, right, bottom, in Java's orientation.
  void Set(std::vector<int> ltrb) {
    setActiveRegions(static_cast<int>(ltrb.size() / 4), ltrb.data());
    rotateActiveRegions();
  }
  int32_t saved_w_ = 0, saved_h_ = 0;
};

TEST_F(RegionsTest, Rotated_JavaRectangleLandsAtPanelBottomLeft) {
  Set({0, 0, 500, 500});
  ASSERT_EQ(1u, g_RotatedActiveRegions.size());
  const SkRect r = g_RotatedActiveRegions[0];
  // With H = 1872, Java (0,0,500,500) becomes (0, 1872 - 500, 500, 1872 - 0).
  EXPECT_EQ(SkRect::MakeLTRB(0, 1372, 500, 1872), r);
  struct Row {
    cursor_t p;
    int want;
  } rows[] = {
      {{10, 1800}, 0}, {{10, 1300}, -1}, {{500, 1800}, -1}, {{0, 1372}, 0},
      {{499, 1871}, 0}, {{10, 1872}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.p.x << "," << row.p.y);
    EXPECT_EQ(row.want, InActiveRegion(row.p));
  }
  EXPECT_EQ(3, current_rotation());
}

TEST_F(RegionsTest, Overlapping_LowerIndexWins_AndNoRegionIsOutside) {
  Set({0, 0, 500, 500, 0, 0, 1000, 1000});
  // The second rectangle rotates to (0,872,1000,1872). It also covers (10,1800), but index 0 is
  // returned first, and (10,1000) lies in the second only.
  EXPECT_EQ(0, InActiveRegion(cursor_t{10, 1800}));
  EXPECT_EQ(1, InActiveRegion(cursor_t{10, 1000}));
  Set({});
  EXPECT_EQ(-1, InActiveRegion(cursor_t{10, 1800}));
  EXPECT_TRUE(g_ActiveRegions.empty());
}

TEST_F(RegionsTest, SetActiveRegions_KeepsRectanglesAsGiven) {
  // No swap of the edges is made on the way in.
  Set({30, 40, 10, 20});  // right < left: taken as it comes
  ASSERT_EQ(1u, g_ActiveRegions.size());
  EXPECT_EQ(SkRect::MakeLTRB(30, 40, 10, 20), g_ActiveRegions[0]);
}

TEST_F(RegionsTest, CursorOffset_RotatedByCodeThree) {
  Set({0, 0, 10, 10});
  setCursorOffset(10, 0);
  rotateCursorOffset();
  // Code 3 turns (x, y) into (y, -x), so (10, 0) becomes (0, -10).
  EXPECT_EQ(0, rotated_cursor_offset().x);
  EXPECT_EQ(-10, rotated_cursor_offset().y);
  setCursorOffset(INT32_MIN, INT32_MIN);  // -(-2^31) does not fit: saturated
  rotateCursorOffset();
  EXPECT_EQ(INT32_MIN, rotated_cursor_offset().x);
  EXPECT_EQ(INT32_MAX, rotated_cursor_offset().y);
  // Zeroing the shared offset again keeps it out of later tests.
  setCursorOffset(0, 0);
  rotateCursorOffset();
}

TEST_F(RegionsTest, SetRotation_UsesHwRotationThenRotatesWithCodeThree) {
  plovo::SetProperty("ro.sf.hwrotation", "90");
  // At -1, setRotation reads the hardware rotation property again. The log's second 1 and the
  // stored value show that "90" became 1.
  g_hw_rotation = -1;
  plovo::testing::LogCapture logs;
  setRotation(1);
  EXPECT_TRUE(logs.Contains("QOR_DRAW-JNI_INPUT", "window_rotation g_hw_rotation: 1 1"))
      << logs.Dump();
  EXPECT_EQ(1, g_hw_rotation.load());
  EXPECT_EQ(3, current_rotation());
  plovo::ClearProperty("ro.sf.hwrotation");
  // The property and the cached value are both restored, so later tests start unrotated.
  g_hw_rotation = -1;
}

}  // namespace
