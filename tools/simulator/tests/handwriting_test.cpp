// Generated handwriting: glyphs read from the font, laid out in the writing
// area, and written as a hand writes them; replayed through the board's
// digitizer from a recording in either format, it gives the generator's
// points back.
#include "handwriting.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "plovo/board/board.h"
#include "plovo/board/evdev.h"
#include "plovo/devio.h"
#include "replay.h"

namespace {

using sim::PenRecording;
using sim::PenSample;

// Two glyphs: ' ' (no strokes) and '!' with two strokes, the second one
// continued on the next line as long glyphs are in the package's files.
const char kFont[] =
    "12345  1JZ\n"
    "12346  8MWRFRT RRYQZ\n"
    "RZSZ\n";

// Checks the parsed glyphs against the values the sample font should give, including that a
// continuation line adds to the second stroke rather than starting a new glyph.
TEST(Hershey, GlyphsAreReadWithTheirStrokesAndContinuations) {
  sim::HersheyFont font;
  std::string error;
  ASSERT_TRUE(sim::ParseHersheyFont(kFont, "f.jhf", &font, &error)) << error;
  ASSERT_EQ(2u, font.glyphs.size());
  EXPECT_TRUE(font.Glyph(' ')->strokes.empty());
  const sim::HersheyGlyph* g = font.Glyph('!');
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(-5, g->left);
  EXPECT_EQ(5, g->right);
  ASSERT_EQ(2u, g->strokes.size());
  EXPECT_EQ(2u, g->strokes[0].size());
  EXPECT_EQ(0, g->strokes[0][0].x);
  EXPECT_EQ(-12, g->strokes[0][0].y);
  EXPECT_EQ(4u, g->strokes[1].size());
  EXPECT_EQ(1, g->strokes[1][3].x);
  // A character the font lacks gives null, not a substitute glyph.
  EXPECT_EQ(nullptr, font.Glyph('"'));
}

// Each malformed input must fail with the file name and the 1-based line number in front of the
// message; a missing file reports its path with the system's error text.
TEST(Hershey, MalformedFontsAreNamedByFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } const kCases[] = {
      {"12345  1JZ\nabcde  1JZ\n", "f.jhf:2: not a Hershey glyph line"},
      {"12345  3JZRR\n", "f.jhf:1: glyph has 2 vertices, its count says 3"},
      {"\n", "f.jhf:1: no glyphs"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    sim::HersheyFont font;
    std::string error;
    EXPECT_FALSE(sim::ParseHersheyFont(c.text, "f.jhf", &font, &error));
    EXPECT_EQ(c.error, error);
  }
  sim::HersheyFont font;
  std::string error;
  EXPECT_FALSE(sim::LoadHersheyFont("/nonexistent/x.jhf", &font, &error));
  EXPECT_EQ("/nonexistent/x.jhf: No such file or directory", error);
}

class Handwriting : public ::testing::Test {
 protected:
  // Every test in the fixture uses one layout of "Hello pen" in a 600 by 400 panel with a 20-pixel
  // margin, turned into timed pen events and decoded into samples.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::LoadHersheyFont(sim::kDefaultHersheyFont, &font_, &error)) << error;
    geometry_.max_x = 20967;
    geometry_.max_y = 15725;
    geometry_.max_pressure = 4095;
    geometry_.panel_width = 600;
    geometry_.panel_height = 400;
    ASSERT_TRUE(sim::LayOutText(font_, "Hello pen", {20, 20, 580, 380}, 40, 7, &strokes_, &error)) << error;
    rec_ = sim::WriteHand(strokes_, geometry_, sim::HandTiming());
    samples_ = sim::PenSamples(rec_.events);
  }
  sim::HersheyFont font_;
  sim::DigitizerGeometry geometry_;
  std::vector<sim::PanelStroke> strokes_;
  PenRecording rec_;
  std::vector<PenSample> samples_;
};

TEST_F(Handwriting, TextStaysInTheWritingAreaAndWrapsBetweenWords) {
  std::vector<sim::PanelStroke> strokes;
  std::string error;
  // The 160-wide area must push the second word onto a line below the first, with every x inside
  // [0, 160).
  ASSERT_TRUE(sim::LayOutText(font_, "aaa bbb", {0, 0, 160, 300}, 30, 1, &strokes, &error)) << error;
  double max_y_first = 0, min_y_last = 1e9;
  for (const auto& p : strokes.front()) max_y_first = std::max(max_y_first, p.y);
  for (const auto& p : strokes.back()) min_y_last = std::min(min_y_last, p.y);
  EXPECT_GT(min_y_last, max_y_first) << "the second word goes on a new line";
  for (const auto& st : strokes) {
    for (const auto& p : st) {
      EXPECT_GE(p.x, 0);
      EXPECT_LT(p.x, 160.0);
    }
  }
  // A tab is not in the font and must fail with its name; a word wider than the area and text
  // longer than the area must fail too.
  EXPECT_FALSE(sim::LayOutText(font_, "a\tb", {0, 0, 130, 300}, 30, 1, &strokes, &error));
  EXPECT_EQ("character '\t' is not in the font", error);
  EXPECT_FALSE(sim::LayOutText(font_, "aaaaaaaaaaaaaaa", {0, 0, 130, 300}, 30, 1, &strokes, &error));
  EXPECT_FALSE(sim::LayOutText(font_, "a a a a a a a a a a a", {0, 0, 100, 100}, 30, 1, &strokes, &error));
  EXPECT_EQ("the text does not fit the writing area", error);
}

TEST_F(Handwriting, ReportsComeAt200To500PerSecondWithHoverBetweenStrokes) {
  ASSERT_GT(samples_.size(), 100u);
  size_t downs = 0, hovers_moving = 0;
  for (size_t i = 1; i < samples_.size(); ++i) {
    // The least gap is 1000000 / 500 * 97 / 100 = 1940 µs, the interval at 500 reports a second
    // less 3%.
    EXPECT_GE(samples_[i].time_us - samples_[i - 1].time_us, 1000000 / 500 * 97 / 100) << i;
    // A hover report is in range with the pen off the surface in both this report and the one
    // before.
    const bool hover = samples_[i].in_range && !samples_[i].touching && !samples_[i - 1].touching;
    hovers_moving += hover && (samples_[i].x != samples_[i - 1].x || samples_[i].y != samples_[i - 1].y);
    // Only the first report of each pen-down goes on, so each stroke is counted once.
    if (!samples_[i].touching || samples_[i - 1].touching) continue;
    ++downs;
    // A pen held still sends nothing, so the rate shows over a whole stroke.
    size_t end = i;
    while (end + 1 < samples_.size() && samples_[end + 1].touching) ++end;
    // Strokes with fewer than 10 reports after the first are left out of the rate check.
    if (end - i < 10) continue;
    // Reports after the first over the time they span: 50 reports in 200000 µs gives 50 * 1e6 /
    // 200000 = 250 a second.
    const double rate = (end - i) * 1e6 / static_cast<double>(samples_[end].time_us - samples_[i].time_us);
    EXPECT_GE(rate, 200 * 0.97) << i;
    EXPECT_LE(rate, 500 * 1.03) << i;
  }
  size_t expected_strokes = 0;
  // An empty stroke puts the pen down nowhere, so it is not counted.
  for (const auto& st : strokes_) expected_strokes += !st.empty();
  EXPECT_EQ(expected_strokes, downs);
  // More than five moving hover reports per stroke show that the pen travels between strokes while
  // in range.
  EXPECT_GT(hovers_moving, 5 * downs);
  EXPECT_TRUE(samples_.front().in_range);
  EXPECT_FALSE(samples_.back().in_range);
}

TEST_F(Handwriting, PressureRisesAtPenDownFallsAtPenUpAndSpeedVaries) {
  size_t strokes = 0;
  for (size_t i = 0; i < samples_.size(); ++i) {
    if (!samples_[i].touching || (i > 0 && samples_[i - 1].touching)) continue;
    size_t end = i;
    while (end + 1 < samples_.size() && samples_[end + 1].touching) ++end;
    // Strokes need at least 13 reports, which keeps i + 3 and end - 3 inside the stroke.
    if (end - i < 12) continue;  // dots are too short to show a shape
    ++strokes;
    const int32_t peak = std::max_element(samples_.begin() + i, samples_.begin() + end + 1,
                                          [](const PenSample& a, const PenSample& b) { return a.pressure < b.pressure; })
                             ->pressure;
    // Pressure must start and end below half the stroke's peak and climb over the first reports.
    EXPECT_LT(samples_[i].pressure, peak / 2);
    EXPECT_LT(samples_[i].pressure, samples_[i + 3].pressure);
    EXPECT_LT(samples_[end].pressure, peak / 2);
    EXPECT_GT(samples_[end - 3].pressure, samples_[end].pressure);
    EXPECT_LE(peak, geometry_.max_pressure);
    // Speed in digitizer units per report: slow at the ends, fast between.
    auto step = [&](size_t k) {
      return std::hypot(samples_[k].x - samples_[k - 1].x, samples_[k].y - samples_[k - 1].y);
    };
    double fastest = 0;
    for (size_t k = i + 1; k <= end; ++k) fastest = std::max(fastest, step(k));
    // The first and last steps must be under half the fastest, so the pen speeds up and slows down
    // within each stroke.
    EXPECT_LT(step(i + 1), fastest / 2);
    EXPECT_LT(step(end), fastest / 2);
  }
  EXPECT_GT(strokes, 3u);
}

// Reads every event queued on fd into samples, as a library's reader would.
std::vector<PenSample> ReadSamples(int fd) {
  std::vector<sim::PenEvent> events;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes the loop stop as soon as the queue is empty instead of waiting.
    if (poll(&p, 1, 0) != 1) break;
    input_event ev[64];
    const ssize_t n = plovo::DevRead(fd, ev, sizeof(ev));
    if (n <= 0) break;
    // n counts bytes; dividing by the event size gives whole events, up to 64 per read. Times are
    // set to 0 because only points are compared.
    for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof(input_event)); ++k) {
      events.push_back({0, ev[k].type, ev[k].code, ev[k].value});
    }
  }
  return sim::PenSamples(events);
}

void ExpectSamePoints(const std::vector<PenSample>& want, const std::vector<PenSample>& got) {
  // Report times are not compared, only positions, pressure and contact.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].x, got[i].x);
    EXPECT_EQ(want[i].y, got[i].y);
    EXPECT_EQ(want[i].pressure, got[i].pressure);
    EXPECT_EQ(want[i].touching, got[i].touching);
    EXPECT_EQ(want[i].in_range, got[i].in_range);
  }
}

TEST_F(Handwriting, RecordingsInBothFormatsReplayThroughTheBoardToTheGeneratorsPoints) {
  plovo::board::Profile profile = plovo::board::Profile::Small(600, 400);
  plovo::board::Board board(profile);
  auto spec = plovo::board::InputDeviceSpec::PenDigitizer(board.profile());
  // A driver may hint large packets; this hint gives a ring that holds the
  // whole recording, so it can be read after the replay.
  spec.hint_events_per_packet = 1 << 13;
  auto& pen = board.Add<plovo::board::InputDevice>(spec);
  // Attaching the board makes DevOpen and DevRead reach its devices.
  plovo::AttachDeviceBackend(&board);
  const struct {
    const char* format;
    std::string text;
  } kFormats[] = {{"evemu", sim::WriteEvemu(rec_)}, {"getevent", sim::WriteGetevent(rec_)}};
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.format);
    PenRecording back;
    std::string error;
    ASSERT_TRUE(sim::ParseRecording(f.text, f.format, &back, &error)) << error;
    // Both formats must parse back to exactly the generated events.
    EXPECT_EQ(rec_.events, back.events);
    // Each format gets its own descriptor on the pen device.
    const int fd = plovo::DevOpen("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    sim::Replay(pen, sim::ScaleToDevice(back, pen.spec()), 0);
    ExpectSamePoints(samples_, ReadSamples(fd));
    close(fd);
  }
  // Detached before the board goes out of scope, so later device calls do not reach it.
  plovo::AttachDeviceBackend(nullptr);
}

TEST(Replay, RangesOfAnotherDigitizerAreScaledOntoTheDevices) {
  PenRecording rec;
  rec.x = {0, 1000};
  rec.y = {0, 0};  // none declared: passed as recorded
  rec.pressure = {0, 1023};
  rec.events = {{0, EV_ABS, ABS_X, 500}, {0, EV_ABS, ABS_Y, 77}, {0, EV_ABS, ABS_PRESSURE, 1023}};
  plovo::board::Profile profile;
  const auto scaled = sim::ScaleToDevice(rec, plovo::board::InputDeviceSpec::PenDigitizer(profile));
  // The recorded x range of 0..1000 maps onto the device's: 500 becomes half of pen_max_x, and the
  // recorded maximum pressure of 1023 becomes the device maximum.
  EXPECT_EQ(profile.pen_max_x / 2, scaled[0].value);
  EXPECT_EQ(77, scaled[1].value);
  EXPECT_EQ(profile.pen_max_pressure, scaled[2].value);
}

TEST(Digitizer, PanelPositionsSurviveTheReadersScaling) {
  for (int p : {0, 1, 299, 599}) {
    SCOPED_TRACE(p);
    // A position such as 299.7, taken to digitizer units of a 20967 maximum and back over 600
    // pixels, must come back as pixel 299.
    EXPECT_EQ(p, sim::ToPanel(sim::ToDigitizer(p + 0.7, 600, 20967), 600, 20967));
  }
}

}  // namespace
