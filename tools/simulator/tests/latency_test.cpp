// Latency from pen report to the update request that carried its point.
#include "latency.h"

#include <png.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(Latency, EachReportIsMatchedToTheFirstLaterUpdateThatCoversIt) {
  const std::vector<sim::ReportStamp> reports = {{100, 10, 10}, {104, 50, 50}, {108, 52, 51}, {112, 300, 300}};
  const std::vector<sim::UpdateStamp> updates = {
      {99, 0, 0, 20, 20},     // before the first report: not its update
      {101, 40, 40, 60, 60},  // not over the first point
      {103, 0, 0, 20, 20},    // the first report's: 3 ms
      {110, 45, 45, 55, 55},  // the second's and third's: 6 ms and 2 ms
  };
  const auto r = sim::MeasureLatency("lib", reports, updates, 0);
  EXPECT_EQ(4u, r.reports);
  EXPECT_EQ(3u, r.covered);
  EXPECT_EQ(4u, r.updates);
  ASSERT_EQ((std::vector<double>{3, 6, 2}), r.latency_ms);
  EXPECT_EQ(3, r.median_ms);
  EXPECT_EQ(6, r.p99_ms);
  EXPECT_EQ(6, r.worst_ms);
  EXPECT_DOUBLE_EQ(3 / 0.012, r.reports_per_s);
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
