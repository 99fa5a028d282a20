// The two recording formats: what a device's tools write reads back to the
// pen's reports, and what cannot be read is named by file and line.
#include "recording.h"

#include <linux/input.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using sim::PenRecording;
using sim::PenSample;

// Reads a fixture from the SIM_PEN_TEST_DATA directory. A missing fixture gives an empty string
// rather than an exception, so the parse assertion in the test is what fails.
std::string Data(const std::string& name) {
  std::ifstream in(std::string(SIM_PEN_TEST_DATA) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stroke both fixtures hold: in range, touch, move, lift, leave.
const std::vector<PenSample> kFixtureSamples = {
    {0, 1500, 1200, 0, false, true},     {4012, 1500, 1200, 812, true, true},
    {8020, 1530, 1210, 1500, true, true}, {12001, 1530, 1210, 0, false, true},
    {30000, 1530, 1210, 0, false, false},
};

// The evemu header supplies the device name and the X, Y and pressure maxima. PenSamples then
// folds the raw events into the same five samples the getevent fixture yields.
TEST(Recording, EvemuFileReadsToThePensReports) {
  PenRecording rec;
  std::string error;
  ASSERT_TRUE(sim::ParseRecording(Data("pen.evemu"), "pen.evemu", &rec, &error)) << error;
  EXPECT_EQ("Wacom I2C Digitizer", rec.device_name);
  EXPECT_EQ(20967, rec.x.maximum);
  EXPECT_EQ(15725, rec.y.maximum);
  EXPECT_EQ(4095, rec.pressure.maximum);
  EXPECT_EQ(kFixtureSamples, sim::PenSamples(rec.events));
}

// getevent output can interleave several input devices. Only the pen's events are kept, which the
// loop checks by finding no multitouch ABS_MT_POSITION_X code among them.
TEST(Recording, GeteventFileReadsToThePensReportsLeavingOtherDevicesOut) {
  PenRecording rec;
  std::string error;
  ASSERT_TRUE(sim::ParseRecording(Data("pen.getevent"), "pen.getevent", &rec, &error)) << error;
  EXPECT_EQ("Wacom I2C Digitizer", rec.device_name);
  EXPECT_EQ(kFixtureSamples, sim::PenSamples(rec.events));
  for (const auto& e : rec.events) EXPECT_NE(ABS_MT_POSITION_X, e.code);
}

// Values are 32-bit two's complement hex, so ffffffd8 becomes -40. The key word REPEAT becomes 2,
// and a line with numeric type and code 0003 0019 resolves to EV_ABS ABS_DISTANCE with hex 0a as
// 10. Times count microseconds from the first event: 5.000001 s becomes 0 and 5.000002 s becomes
// 1.
TEST(Recording, GeteventValuesAreTwosComplementHexAndKeyWords) {
  PenRecording rec;
  std::string error;
  ASSERT_TRUE(sim::ParseGetevent("[  5.000001] EV_ABS ABS_TILT_X ffffffd8\n"
                                 "[  5.000002] EV_KEY BTN_STYLUS REPEAT\n"
                                 "[  5.000003] 0003 0019 0000000a\n",
                                 "t", &rec, &error))
      << error;
  ASSERT_EQ(3u, rec.events.size());
  EXPECT_EQ((sim::PenEvent{0, EV_ABS, ABS_TILT_X, -40}), rec.events[0]);
  EXPECT_EQ((sim::PenEvent{1, EV_KEY, BTN_STYLUS, 2}), rec.events[1]);
  EXPECT_EQ((sim::PenEvent{2, EV_ABS, ABS_DISTANCE, 10}), rec.events[2]);
}

// Evemu and getevent texts go through the same ParseRecording, so each case also shows which
// format's complaint the text draws. The cases include a seventh fraction digit finer than a
// microsecond, a value too large for 32 bits, and times that go backwards.
TEST(Recording, BadInputIsNamedByFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } const kCases[] = {
      {"N: pen\nE: 0.000100 0003 0000 12\nE: 0.00x 0003 0000 12\n", "f:3: bad event line"},
      {"N: pen\nE: 0.000100 0003 0000\n", "f:2: bad event line"},
      {"N: pen\nE: 0.000100 0003 0000 99999999999\n", "f:2: bad event line"},
      {"N: pen\nE: 0.0000001 0003 0000 1\n", "f:2: bad event line"},  // seven fraction digits
      {"N: pen\nE: 0.000200 0003 0000 1\nE: 0.000100 0003 0000 1\n", "f:3: event time goes backwards"},
      {"N: pen\nA: 00 0\n", "f:2: bad axis line"},
      {"# only\nX: 1\n", "f:2: unknown line kind"},
      {"hello\n", "f:1: not an evemu line"},
      {"\n\n", "f:1: empty recording"},
      {"[ 1.000000] EV_ABS ABS_NOPE 00000001\n", "f:1: unknown event code"},
      {"[ 1.000000] EV_BOGUS ABS_X 00000001\n", "f:1: unknown event type"},
      {"[ 1.000000] EV_ABS ABS_X 1x\n", "f:1: bad value"},
      {"[ 1.000000 EV_ABS ABS_X 00000001\n", "f:1: bad time stamp"},
      {"[ 1.000000] EV_ABS ABS_X\n", "f:1: bad event"},
      {"add device 1: /dev/input/event1\nrubbish\n", "f:2: not a getevent -lt line"},
      {"[ 2.000000] EV_ABS ABS_X 00000001\n[ 1.000000] EV_ABS ABS_X 00000001\n", "f:2: event time goes backwards"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    PenRecording rec;
    std::string error;
    EXPECT_FALSE(sim::ParseRecording(c.text, "f", &rec, &error));
    // Position 0 means the message must begin with the file-and-line prefix given in the case;
    // whatever follows it is not checked.
    EXPECT_EQ(0u, error.find(c.error)) << error;
    // Every complaint must fit on one line.
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
  }
}

// The message is the path followed by the system's error text for the failed open.
TEST(Recording, MissingFileIsNamed) {
  PenRecording rec;
  std::string error;
  EXPECT_FALSE(sim::LoadRecording("/nonexistent/pen.evemu", &rec, &error));
  EXPECT_EQ("/nonexistent/pen.evemu: No such file or directory", error);
}

// The added events force both writers to handle a negative value and an EV_MSC code 0x3f that has
// no name. Every event must read back identical through both parsers; the axis maximum is checked
// for the evemu form only.
TEST(Recording, WritersRoundTripEveryEvent) {
  PenRecording rec;
  std::string error;
  ASSERT_TRUE(sim::ParseRecording(Data("pen.evemu"), "pen.evemu", &rec, &error)) << error;
  rec.events.push_back({40000, EV_ABS, ABS_TILT_X, -7});
  rec.events.push_back({40000, EV_MSC, 0x3f, 5});  // a code without a name
  PenRecording evemu, getevent;
  ASSERT_TRUE(sim::ParseEvemu(sim::WriteEvemu(rec), "w", &evemu, &error)) << error;
  ASSERT_TRUE(sim::ParseGetevent(sim::WriteGetevent(rec), "w", &getevent, &error)) << error;
  EXPECT_EQ(rec.events, evemu.events);
  EXPECT_EQ(rec.events, getevent.events);
  EXPECT_EQ(rec.x.maximum, evemu.x.maximum);
}

}  // namespace
