// Following a pen report through a session's trace, and the trace's JSON.
#include "trace.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

using sim::TraceClock;

TraceClock::time_point At(double ms) {
  return TraceClock::time_point() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
}

// Two touching reports read together and a hover one read later on thread
// 2, each handled in a section there (the first with a section nested in
// it), and updates on thread 3: one for the first point, one that misses the
// second, one for it. Digitizer units are panel pixels.
sim::TraceLog Session() {
  sim::TraceLog log;
  log.session = "lib";
  log.start = At(0);
  log.stop = At(20);
  log.threads = {{1, "writer"}, {2, "reader"}, {3, "drawer"}};
  log.reports = {{1, At(0), 1000, 50, "event1", 10, 10, true},
                 {1, At(0.5), 1001, 51, "event1", 20, 20, true},
                 {1, At(10), 1010, 60, "event1", 30, 30, false}};
  // The first stamp is on the monotonic clock, as a reader may ask.
  log.reads = {{2, At(1), 50, false}, {2, At(1), 1001, true}, {2, At(11), 1010, true}};
  log.sections = {{2, At(2), true, "input_event"}, {2, At(2.5), true, "inner"}, {2, At(2.6), false, ""},
                  {2, At(3), false, ""},           {2, At(3.5), true, "input_event"}, {2, At(4), false, ""},
                  {2, At(12), true, "input_event"}, {3, At(14), false, ""},           {3, At(15), true, "open"}};
  log.updates = {{3, At(4), At(6), "disp", 5, 5, 15, 15},
                 {3, At(9), At(11), "disp", 0, 0, 5, 5},
                 {3, At(9.5), At(11), "disp", 15, 15, 25, 25}};
  return log;
}

sim::TraceGeometry Geometry() {
  sim::TraceGeometry g;
  g.panel_width = g.panel_height = 100;
  g.max_x = g.max_y = 100;
  return g;
}

TEST(Trace, EachTouchingReportIsFollowedToTheSectionThatReadItAndTheUpdateThatCoversIt) {
  const auto chains = sim::FollowReports(Session(), Geometry());
  ASSERT_EQ(2u, chains.size());
  EXPECT_EQ(0u, chains[0].report);
  EXPECT_EQ(0u, chains[0].section);  // the outer section, not the nested one
  EXPECT_EQ(0u, chains[0].update);
  EXPECT_EQ(1u, chains[1].report);
  EXPECT_EQ(4u, chains[1].section);  // the next outer one
  EXPECT_EQ(2u, chains[1].update);   // the earlier updates miss the point
}

TEST(Trace, ReadsWithoutASectionBeforeTheNextReadOrWithAStrangeStampAreNotFollowed) {
  auto log = Session();
  log.sections.erase(log.sections.begin() + 4, log.sections.begin() + 6);  // the second report's section
  auto chains = sim::FollowReports(log, Geometry());
  ASSERT_EQ(1u, chains.size());
  EXPECT_EQ(0u, chains[0].report);
  log = Session();
  log.reads[0].stamp_us = 49;  // before every report on its clock
  chains = sim::FollowReports(log, Geometry());
  ASSERT_EQ(1u, chains.size());
  EXPECT_EQ(1u, chains[0].report);
  EXPECT_EQ(4u, chains[0].section);  // the unreadable read still took its section
}

TEST(Trace, JsonHasTheFlowsAndBalancedSectionsPerThread) {
  const std::string json = sim::TraceJson(Session(), Geometry());
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = json.find(what); at != std::string::npos; at = json.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(0u, json.find("{\"displayTimeUnit\": \"ms\""));
  EXPECT_EQ(2u, count("\"ph\": \"s\""));
  EXPECT_EQ(2u, count("\"ph\": \"t\""));
  EXPECT_EQ(2u, count("\"ph\": \"f\""));
  EXPECT_NE(std::string::npos, json.find("\"ph\": \"t\", \"ts\": 3500.000, \"pid\": 1, \"tid\": 2, \"name\": \"pen "
                                         "report\", \"cat\": \"pen\", \"id\": 2"))
      << json;
  // Thread 3's end has nothing open and is left out; its open section and
  // thread 2's last one are closed at the stop.
  EXPECT_EQ(5u, count("\"ph\": \"B\""));
  EXPECT_EQ(5u, count("\"ph\": \"E\""));
  EXPECT_EQ(2u, count("closed_at_trace_end"));
  EXPECT_EQ(3u, count("\"name\": \"update done\""));
  EXPECT_NE(std::string::npos, json.find("\"name\": \"thread_name\", \"args\": {\"name\": \"reader\"}"));
  EXPECT_EQ(std::string::npos, json.find("\"ts\": -"));
  // In time order.
  double last = -1;
  for (size_t at = json.find("\"ts\": "); at != std::string::npos; at = json.find("\"ts\": ", at + 1)) {
    const double ts = std::stod(json.substr(at + 6, 20));
    EXPECT_GE(ts, last);
    last = ts;
  }
}

}  // namespace
