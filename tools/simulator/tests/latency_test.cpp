// Latency from pen report to the update request that carried its point.
#include "latency.h"

#include <linux/input.h>

#include <png.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ink.h"

namespace {

TEST(Latency, EachReportIsMatchedToTheFirstLaterUpdateThatCoversIt) {
  const std::vector<sim::ReportStamp> reports = {
      {100, 10, 10}, {104, 50, 50}, {106, 50, 50, false}, {108, 52, 51}, {112, 300, 300}};
  const std::vector<sim::UpdateStamp> updates = {
      {99, 0, 0, 20, 20},     // before the first report: not its update
      {101, 40, 40, 60, 60},  // not over the first point
      {103, 0, 0, 20, 20},    // the first report's: 3 ms
      {110, 45, 45, 55, 55},  // the second's and third's: 6 ms and 2 ms
  };
  const auto r = sim::MeasureLatency("lib", reports, updates, 0);
  EXPECT_EQ(5u, r.reports);
  EXPECT_EQ(4u, r.moving);  // the report that stayed on its pixel is not timed
  EXPECT_EQ(3u, r.covered);
  EXPECT_EQ(4u, r.updates);
  ASSERT_EQ((std::vector<double>{3, 6, 2}), r.latency_ms);
  EXPECT_EQ(3, r.median_ms);
  EXPECT_EQ(6, r.p99_ms);
  EXPECT_EQ(6, r.worst_ms);
  EXPECT_DOUBLE_EQ(4 / 0.012, r.reports_per_s);
}

TEST(Latency, PanelTimeIsTheCarryingUpdatesAndReportsOutsideTheAreaAreNotTimed) {
  std::vector<sim::ReportStamp> reports = {{100, 10, 10}, {104, 50, 50}, {105, 500, 500, true, false}};
  const std::vector<sim::UpdateStamp> updates = {{103, 0, 0, 20, 20, 113}, {110, 45, 45, 55, 55, 130}};
  auto r = sim::MeasureLatency("lib", reports, updates, 0);
  EXPECT_EQ(3u, r.reports);
  EXPECT_EQ(1u, r.outside);
  EXPECT_EQ(2u, r.moving);
  EXPECT_EQ(2u, r.covered);
  ASSERT_TRUE(r.has_panel);
  EXPECT_EQ((std::vector<double>{10, 20}), r.panel_ms);
  EXPECT_EQ(20, r.panel_worst_ms);
  EXPECT_EQ(26, r.total_worst_ms);  // written at 104, shown at 130
  EXPECT_EQ(13, r.total_median_ms);
  // Without every done time there is no panel figure at all.
  auto unknown = updates;
  unknown[1].done_ms = -1;
  EXPECT_FALSE(sim::MeasureLatency("lib", reports, unknown, 0).has_panel);
  r.waits_for_panel = true;
  const std::string text = sim::LatencyText({r});
  EXPECT_NE(std::string::npos, text.find("lib waits for each update to be done")) << text;
  EXPECT_NE(std::string::npos, sim::LatencyJson({r}).find("\"panel_worst_ms\": 20.000"));
}

TEST(Latency, PercentilesAreNearestRank) {
  std::vector<double> v;
  for (int i = 100; i >= 1; --i) v.push_back(i);
  EXPECT_EQ(50, sim::Percentile(v, 0.5));
  EXPECT_EQ(99, sim::Percentile(v, 0.99));
  EXPECT_EQ(1, sim::Percentile(v, 0));
  EXPECT_EQ(0, sim::Percentile({}, 0.5));
}

TEST(Latency, ALibraryWithoutUpdatesHasNoFiguresButANote) {
  const auto r = sim::MeasureLatency("quiet", {{1, 1, 1}}, {});
  EXPECT_EQ(0u, r.covered);
  const std::string json = sim::LatencyJson({r});
  EXPECT_NE(std::string::npos, json.find("\"median_ms\": null")) << json;
  EXPECT_NE(std::string::npos, json.find("no update request reached the panel")) << json;
  EXPECT_NE(std::string::npos, sim::LatencyText({r}).find("no update request reached the panel"));
}

TEST(Latency, PlotIsAPngAndAFailedWriteLeavesNothing) {
  char dir[] = "/tmp/latency-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const auto r = sim::MeasureLatency("lib", {{100, 10, 10}, {104, 10, 10}}, {{103, 0, 0, 20, 20}, {110, 0, 0, 20, 20}});
  const std::string path = std::string(dir) + "/latency.png";
  std::string error;
  ASSERT_TRUE(sim::WriteLatencyPlot(path, {r}, nullptr, &error)) << error;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
  EXPECT_EQ(1000u, img.width);
  png_image_free(&img);
  struct stat st;
  EXPECT_NE(0, stat((path + ".part").c_str(), &st));
  EXPECT_FALSE(sim::WriteFileAtomic(std::string(dir) + "/missing/x.json", "{}", &error));
  EXPECT_EQ(std::string(dir) + "/missing/x.json: No such file or directory", error);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace

namespace {

// A 20 x 10 white image and a recording over a digitizer of the same size:
// one stroke from (4, 5) to (12, 5).
sim::PenRecording Line() {
  sim::PenRecording rec;
  rec.x = {0, 20};
  rec.y = {0, 10};
  rec.events = {{0, EV_ABS, ABS_X, 4},     {0, EV_ABS, ABS_Y, 5},   {0, EV_KEY, BTN_TOUCH, 1},
                {0, EV_SYN, SYN_REPORT, 0}, {1, EV_ABS, ABS_X, 12}, {1, EV_SYN, SYN_REPORT, 0},
                {2, EV_KEY, BTN_TOUCH, 0},  {2, EV_SYN, SYN_REPORT, 0}};
  return rec;
}

TEST(Ink, InkAlongThePathPassesAMissingEndOrAStrayDotDoesNot) {
  std::vector<uint8_t> px(200, 255);
  for (int x = 4; x <= 12; ++x) px[5 * 20 + x] = 0;
  auto c = sim::CheckInk(px, 20, 10, Line(), 2);
  EXPECT_EQ(2u, c.points);
  EXPECT_EQ(2u, c.inked);
  EXPECT_EQ(9u, c.dark);
  EXPECT_EQ(0u, c.stray);

  px[0] = 0;  // far from the line
  c = sim::CheckInk(px, 20, 10, Line(), 2);
  EXPECT_EQ(1u, c.stray);
  EXPECT_EQ(0, c.first_stray_x);
  EXPECT_EQ(0, c.first_stray_y);

  px[0] = 255;
  for (int x = 9; x <= 12; ++x) px[5 * 20 + x] = 255;  // the stroke stops short
  c = sim::CheckInk(px, 20, 10, Line(), 2);
  EXPECT_EQ(1u, c.inked);
}

TEST(Ink, OnlyReportsInsideTheAreaAreOwedInk) {
  std::vector<uint8_t> px(200, 255);
  for (int x = 4; x <= 8; ++x) px[5 * 20 + x] = 0;  // ink up to the area's edge only
  const sim::PanelRect area{0, 0, 10, 10};
  const auto c = sim::CheckInk(px, 20, 10, Line(), 2, &area);
  EXPECT_EQ(1u, c.points);  // (12, 5) lies outside
  EXPECT_EQ(1u, c.outside);
  EXPECT_EQ(1u, c.inked);
}

TEST(Ink, ThePanelIsComparedWithTheDrawingInsideTheAreaOnly) {
  // A 6 x 4 panel, the area its middle 4 x 2.
  std::vector<uint8_t> panel(24, 255);
  const sim::PanelRect area{1, 1, 5, 3};
  std::vector<uint8_t> drawn(8, 255);
  panel[0] = 0;      // outside the area: not compared
  drawn[3] = 0;      // (4, 1): ink the panel lacks
  panel[2 * 6 + 1] = 7;  // (1, 2): ink the drawing does not have
  const auto c = sim::ComparePixels(panel, 6, 4, drawn, area);
  EXPECT_EQ(8u, c.compared);
  ASSERT_EQ(2u, c.differing);
  ASSERT_EQ(2u, c.first.size());
  EXPECT_EQ(4, c.first[0].x);
  EXPECT_EQ(1, c.first[0].y);
  EXPECT_EQ(255, c.first[0].panel);
  EXPECT_EQ(0, c.first[0].drawn);
  EXPECT_EQ(1, c.first[1].x);
  EXPECT_EQ(2, c.first[1].y);
  EXPECT_EQ("(4, 1) panel 255 drawn 0; (1, 2) panel 7 drawn 255", sim::DescribeDifferences(c));
  EXPECT_EQ(1u, sim::ComparePixels(panel, 6, 4, drawn, area, 1).first.size());
  EXPECT_EQ(0u, sim::ComparePixels(panel, 6, 4, panel, {0, 0, 6, 4}).differing);
}

}  // namespace
