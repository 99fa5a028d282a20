// The writing page's messages as the server reads them: what is taken, with
// what values, and what is refused with which complaint.
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace serve {
namespace {

// Panel size handed to the parser for bounds checks. Coordinates run from 0 up to but not
// including it: 479 and 639 pass, while 480, 640 and -0.5 are refused.
constexpr uint32_t kW = 480, kH = 640;

// A pen point is [x, y, pressure, time in ms]. Tool "rubber" sets rubber and device "mouse" sets
// mouse. Fields may come in any order, as the pen_type message with value before type shows.
TEST(ServeProtocol, ReadsEachKindOfMessage) {
  ClientMessage m;
  std::string error;
  ASSERT_TRUE(ParseClientMessage(
      R"({"type":"pen","phase":"down","tool":"rubber","device":"pen","points":[[10.5,20,0.25,100],[479,639,1,100.5]]})",
      kW, kH, &m, &error))
      << error;
  EXPECT_EQ(m.kind, ClientMessage::kPen);
  EXPECT_EQ(m.phase, PenPhase::kDown);
  EXPECT_TRUE(m.rubber);
  EXPECT_FALSE(m.mouse);
  ASSERT_EQ(m.points.size(), 2u);
  EXPECT_DOUBLE_EQ(m.points[0].x, 10.5);
  EXPECT_DOUBLE_EQ(m.points[0].pressure, 0.25);
  EXPECT_DOUBLE_EQ(m.points[1].y, 639);
  EXPECT_DOUBLE_EQ(m.points[1].t_ms, 100.5);

  ASSERT_TRUE(ParseClientMessage(R"({"type":"pen","phase":"leave","tool":"pen","device":"mouse","points":[[0,0,0,0]]})",
                                 kW, kH, &m, &error));
  EXPECT_EQ(m.phase, PenPhase::kLeave);
  EXPECT_TRUE(m.mouse);
  EXPECT_FALSE(m.rubber);

  ASSERT_TRUE(ParseClientMessage(R"({"type":"library","name":"quillpad"})", kW, kH, &m, &error));
  EXPECT_EQ(m.kind, ClientMessage::kLibrary);
  EXPECT_EQ(m.library, "quillpad");
  ASSERT_TRUE(ParseClientMessage(R"({"type":"width","value":30})", kW, kH, &m, &error));
  EXPECT_EQ(m.kind, ClientMessage::kWidth);
  EXPECT_EQ(m.value, 30);
  ASSERT_TRUE(ParseClientMessage(R"({"value":2,"type":"pen_type"})", kW, kH, &m, &error));
  EXPECT_EQ(m.kind, ClientMessage::kPenType);
  EXPECT_EQ(m.value, 2);
  ASSERT_TRUE(ParseClientMessage(R"({"type":"clear"})", kW, kH, &m, &error));
  EXPECT_EQ(m.kind, ClientMessage::kClear);
  ASSERT_TRUE(ParseClientMessage(R"({"type":"save"})", kW, kH, &m, &error));
  EXPECT_EQ(m.kind, ClientMessage::kSave);
}

// Each case must be refused, and its complaint must contain the given text. The cases cover
// nesting 5000 deep, a message one byte over kMaxMessageBytes, a NUL inside the type, fields not
// known for a type, a library name holding a path, width outside 1 to 30, pen_type outside 0 to 2,
// non-integer values, and 1e400, which the JSON reader itself refuses.
TEST(ServeProtocol, RefusesBadMessagesWithTheReason) {
  const std::string pen = R"({"type":"pen","phase":"move","tool":"pen","device":"pen","points":)";
  std::string many = "[";
  // Builds kMaxPenPoints + 1 well-formed points whose times rise 0, 1, 2 and so on, so the point
  // count is the only fault.
  for (size_t i = 0; i <= kMaxPenPoints; ++i) many += std::string(i ? "," : "") + "[1,1,0.5," + std::to_string(i) + "]";
  many += "]";
  const struct {
    std::string text;
    const char* complaint;
  } kCases[] = {
      {"", "not a JSON object"},
      {"{", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {"\"pen\"", "not a JSON object"},
      {std::string(5000, '['), "not a JSON object"},
      {std::string(kMaxMessageBytes + 1, ' '), "longer than"},
      {R"({"type":"pen\u0000"})", "unknown message type"},
      {R"({"type":"paint"})", "unknown message type"},
      {R"({"type":7})", "no \"type\""},
      {R"({"kind":"clear"})", "no \"type\""},
      {R"({"type":"clear","all":true})", "unknown field \"all\""},
      {R"({"type":"save","path":"/etc/passwd"})", "unknown field \"path\""},
      {R"({"type":"library","name":"../../lib"})", "\"name\" must be"},
      {R"({"type":"library"})", "\"name\" must be"},
      {R"({"type":"width","value":0})", "from 1 to 30"},
      {R"({"type":"width","value":31})", "from 1 to 30"},
      {R"({"type":"width","value":3.5})", "must be an integer"},
      {R"({"type":"width","value":"3"})", "must be an integer"},
      {R"({"type":"width","value":99999999999999999999})", "must be an integer"},
      {R"({"type":"pen_type","value":3})", "from 0 to 2"},
      {R"({"type":"pen_type","value":-1})", "from 0 to 2"},
      {R"({"type":"pen","phase":"hover","tool":"pen","device":"pen","points":[[1,1,0,0]]})", "\"phase\" must be"},
      {R"({"type":"pen","phase":"down","tool":"brush","device":"pen","points":[[1,1,0,0]]})", "\"tool\" must be"},
      {R"({"type":"pen","phase":"down","tool":"pen","device":"finger","points":[[1,1,0,0]]})", "\"device\" must be"},
      {R"({"type":"pen","phase":"down","tool":"pen","device":"pen","points":[[1,1,0,0]],"x":1})", "unknown field"},
      {pen + "[]}", "1 to 64 points"},
      {pen + "{}}", "1 to 64 points"},
      {pen + many + "}", "1 to 64 points"},
      {pen + "[[480,1,0.5,0]]}", "on the 480x640 panel"},
      {pen + "[[1,640,0.5,0]]}", "on the 480x640 panel"},
      {pen + "[[-0.5,1,0.5,0]]}", "on the 480x640 panel"},
      {pen + "[[1,1,1.01,0]]}", "pressure 0..1"},
      {pen + "[[1,1,0.5,-1]]}", "[x, y, pressure, time]"},
      {pen + "[[1,1,0.5]]}", "[x, y, pressure, time]"},
      {pen + "[[1,1,0.5,0,9]]}", "[x, y, pressure, time]"},
      {pen + "[[1,\"1\",0.5,0]]}", "[x, y, pressure, time]"},
      {pen + "[[1,1,0.5,1e400]]}", "not a JSON object"},
      {pen + "[[1,1,0.5,5],[2,2,0.5,4]]}", "times not going back"},
  };
  // Failure output is cut to 120 characters because some case texts run to thousands of bytes.
  for (const auto& c : kCases) {
    ClientMessage m;
    std::string error;
    EXPECT_FALSE(ParseClientMessage(c.text, kW, kH, &m, &error)) << c.text.substr(0, 120);
    EXPECT_NE(error.find(c.complaint), std::string::npos)
        << c.text.substr(0, 120) << ": complaint \"" << error << "\" lacks \"" << c.complaint << "\"";
  }
}

TEST(ServeProtocol, JsonStringEscapesWhatItQuotes) {
  // The quote, backslash and newline come back as escapes.
  EXPECT_EQ(JsonString("a\"b\\c\n"), R"("a\"b\\c\n")");
  // Bytes that are not UTF-8 (from a refused message's field name) still
  // make valid JSON.
  EXPECT_EQ(JsonString(std::string("x\xff") + "y"), "\"x\\ufffdy\"");
}

}  // namespace
}  // namespace serve
}  // namespace sim
