// The random session pieces that need no library: the generator is a
// function of its seed, its recording reads back as the same script, the
// shrinker keeps scripts well formed, and the ink check tells stray and lost
// ink on a small panel.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "session.h"

namespace sim {
namespace {

SessionConfig Config() {
  SessionConfig c;
  c.library = "test";
  c.panel_width = 120;
  c.panel_height = 90;
  c.area_left = 20;
  c.area_top = 15;
  c.area_right = 100;
  c.area_bottom = 75;
  c.to_device_x = [](int x) { return x * 10; };
  c.to_device_y = [](int y) { return y * 10; };
  c.slow_client = true;
  c.regions = true;
  c.rotation = true;
  return c;
}

bool SameScript(const SessionScript& a, const SessionScript& b) {
  if (a.steps.size() != b.steps.size()) return false;
  for (size_t i = 0; i < a.steps.size(); ++i) {
    const SessionStep &x = a.steps[i], &y = b.steps[i];
    if (x.kind != y.kind || x.args != y.args || !(x.events == y.events)) return false;
    if ((x.kind == SessionStep::kPackets || x.kind == SessionStep::kPlug || x.kind == SessionStep::kUnplug) &&
        x.node != y.node) {
      return false;
    }
  }
  return true;
}

TEST(PenSession, SameSeed_SameScript_AndTheRecordingReadsBackAsIt) {
  for (uint32_t seed : {1u, 2u, 77u, 4000000000u}) {
    SCOPED_TRACE(seed);
    const SessionScript s = GenerateSession(seed, Config());
    EXPECT_TRUE(SameScript(s, GenerateSession(seed, Config())));
    PenRecording dev;
    dev.device_name = "pen";
    dev.x = {0, 1200};
    dev.y = {0, 900};
    dev.pressure = {0, 4095};
    const std::string text = WriteSessionScript(s, dev);
    SessionScript back;
    std::string error;
    ASSERT_TRUE(ParseSessionScript(text, &back, &error)) << error;
    EXPECT_EQ(seed, back.seed);
    EXPECT_EQ("test", back.library);
    EXPECT_TRUE(SameScript(s, back));
    // The simulator reads it as an ordinary recording of the pen.
    PenRecording rec;
    ASSERT_TRUE(ParseEvemu(text, "session", &rec, &error)) << error;
    EXPECT_FALSE(rec.events.empty());
  }
}

TEST(PenSession, EveryFeatureAppearsOverAFewSeeds) {
  std::vector<bool> seen(SessionStep::kRotation + 1, false);
  bool burst = false, second = false, rubber = false;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    for (const SessionStep& st : GenerateSession(seed, Config()).steps) {
      seen[st.kind] = true;
      size_t reports = 0;
      for (const PenEvent& e : st.events) {
        reports += e.type == EV_SYN && e.code == SYN_REPORT;
        rubber |= e.type == EV_KEY && e.code == BTN_TOOL_RUBBER && e.value == 1;
      }
      burst |= reports > 1;
      second |= st.node == "event3";
    }
  }
  for (size_t k = 0; k < seen.size(); ++k) {
    SessionStep st;
    st.kind = static_cast<SessionStep::Kind>(k);
    EXPECT_TRUE(seen[k]) << DescribeStep(st);
  }
  EXPECT_TRUE(burst);
  EXPECT_TRUE(second);
  EXPECT_TRUE(rubber);
}

// The screen turns only while no session runs, to each of the four
// rotations over a few seeds; a library that cannot turn gets the same
// strokes and steps from a seed, without the turns.
TEST(PenSession, Rotation_BetweenSessionsOnly_AndTheRestOfTheSeedUnchanged) {
  SessionConfig flat = Config();
  flat.rotation = false;
  std::map<int64_t, int> degrees;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const SessionScript turned = GenerateSession(seed, Config());
    SessionScript without = turned;
    without.steps.clear();
    bool running = false;
    for (const SessionStep& st : turned.steps) {
      running = st.kind == SessionStep::kStart ? true : st.kind == SessionStep::kStop ? false : running;
      if (st.kind != SessionStep::kRotation) {
        without.steps.push_back(st);
        continue;
      }
      EXPECT_FALSE(running) << "turned during a session";
      ASSERT_EQ(1u, st.args.size());
      ++degrees[st.args[0]];
    }
    EXPECT_TRUE(SameScript(without, GenerateSession(seed, flat)));
  }
  for (int d : {0, 90, 180, 270}) EXPECT_GT(degrees[d], 0) << d;
  EXPECT_EQ(4u, degrees.size()) << "a rotation a screen cannot have";
}

TEST(PenSession, ShrinkCandidates_KeepStartsWithStopsAndUnplugsWithPlugs) {
  const SessionScript s = GenerateSession(5, Config());
  const auto candidates = ShrinkCandidates(s);
  ASSERT_FALSE(candidates.empty());
  for (const SessionScript& c : candidates) {
    ASSERT_LT(c.steps.size(), s.steps.size());
    int running = 0;
    std::map<std::string, int> away;
    for (const SessionStep& st : c.steps) {
      if (st.kind == SessionStep::kStart) ++running;
      if (st.kind == SessionStep::kStop) --running;
      if (st.kind == SessionStep::kUnplug) ++away[st.node];
      if (st.kind == SessionStep::kPlug && away[st.node] > 0) --away[st.node];
      ASSERT_GE(running, 0);
      ASSERT_LE(running, 1);
    }
    EXPECT_EQ(0, running);
    EXPECT_EQ(0, away["event1"]);
  }
}

// A cut never leaves a pen with both ends near on one digitizer (the
// eraser end's leaving dropped, its pen end coming): no device reports that,
// and a fault shrunk into it would be a different one.
TEST(PenSession, ShrinkCandidates_NeverBringOneEndNearWhileTheOtherIs) {
  SessionScript s;
  auto packet = [&](uint16_t code, int32_t value) {
    SessionStep st;
    st.node = "event1";
    st.events = {{0, EV_KEY, code, value}, {0, EV_SYN, SYN_REPORT, 0}};
    s.steps.push_back(st);
  };
  SessionStep start;
  start.kind = SessionStep::kStart;
  s.steps.push_back(start);
  for (uint16_t tool : {BTN_TOOL_RUBBER, BTN_TOOL_PEN, BTN_TOOL_RUBBER}) {
    packet(tool, 1);
    packet(BTN_TOUCH, 1);
    packet(BTN_TOUCH, 0);
    packet(tool, 0);
  }
  SessionStep stop;
  stop.kind = SessionStep::kStop;
  s.steps.push_back(stop);
  const auto candidates = ShrinkCandidates(s);
  ASSERT_FALSE(candidates.empty());
  for (const SessionScript& c : candidates) {
    bool pen = false, rubber = false;
    for (const SessionStep& st : c.steps) {
      for (const PenEvent& e : st.events) {
        if (e.type == EV_KEY && e.code == BTN_TOOL_PEN) pen = e.value != 0;
        if (e.type == EV_KEY && e.code == BTN_TOOL_RUBBER) rubber = e.value != 0;
        ASSERT_FALSE(pen && rubber) << "a cut of " << s.steps.size() - c.steps.size() << " steps";
      }
    }
  }
}

// A 20 x 10 panel, a stroke along row 5 from x 2 to x 10 drawn with radius 2.
struct InkCase {
  const char* what;
  std::vector<std::array<int, 2>> dark;
  size_t stray, lost;
};

TEST(PenSession, CheckSessionInk_TellsStrayAndLostInk) {
  std::vector<InkReport> reports;
  for (int x = 2; x <= 10; x += 4) {
    InkReport r;
    r.x = x;
    r.y = 5;
    r.touching = true;
    r.run = 0;
    r.must_ink = true;
    r.radius = 2;
    reports.push_back(r);
  }
  const InkCase cases[] = {
      {"the whole stroke", {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}}, 0, 0},
      {"a pixel 3 rows off the path", {{2, 5}, {6, 5}, {10, 5}, {6, 8}}, 1, 0},
      {"the end of the stroke missing", {{2, 5}, {6, 5}, {7, 5}}, 0, 1},
      {"ink past the end, far", {{2, 5}, {6, 5}, {10, 5}, {15, 5}}, 1, 0},
  };
  for (const InkCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> panel(20 * 10, 255);
    for (const auto& p : c.dark) panel[static_cast<size_t>(p[1]) * 20 + p[0]] = 0;
    const InkVerdict v = CheckSessionInk(panel, 20, 10, reports, false);
    EXPECT_EQ(c.stray, v.stray);
    EXPECT_EQ(c.lost, v.lost);
  }
  // A report the library was never owed (its contact began unseen) may be
  // drawn but need not be; a lone tap is not owed either.
  std::vector<uint8_t> blank(20 * 10, 255);
  std::vector<InkReport> unowed = reports;
  for (InkReport& r : unowed) r.must_ink = false;
  EXPECT_EQ(0u, CheckSessionInk(blank, 20, 10, unowed, false).lost);
  EXPECT_EQ(0u, CheckSessionInk(blank, 20, 10, {reports[0]}, false).lost);
  // So is a contact whose reports never left one place (seed 1378: the
  // pressure rose under a still 1 px pen); one that moved a pixel is owed.
  std::vector<InkReport> still = {reports[0], reports[0], reports[0]};
  EXPECT_EQ(0u, CheckSessionInk(blank, 20, 10, still, false).lost);
  still[2].x += 1;
  EXPECT_EQ(3u, CheckSessionInk(blank, 20, 10, still, false).lost);
  // A rubber pass over the start of the stroke forgives its ink there.
  std::vector<InkReport> erased = reports;
  InkReport rub = reports[0];
  rub.rubber = true;
  rub.must_ink = false;
  rub.run = -1;
  rub.rubber_radius = 3;
  erased.push_back(rub);
  std::vector<uint8_t> tail(20 * 10, 255);
  for (int x = 6; x <= 10; ++x) tail[5 * 20 + x] = 0;
  EXPECT_EQ(0u, CheckSessionInk(tail, 20, 10, erased, true).lost);
  EXPECT_EQ(1u, CheckSessionInk(tail, 20, 10, erased, false).lost);
}

}  // namespace
}  // namespace sim
