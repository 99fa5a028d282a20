/*
 * Reads pen recordings in two text formats into one list of evdev events whose times count from
 * the first event, and writes such lists back out in either format. ParseRecording picks
 * ParseEvemu or ParseGetevent from the first non-blank line. Both parsers split the text with
 * Lines and Words, check numbers with the whole-string parsers, and append events through
 * AddEvent, which rebases times and refuses any that go backwards. The name tables serve both
 * directions: getevent names are looked up to codes, and the writers turn codes back into names.
 * PenSamples folds a parsed event list into the pen state seen at each SYN_REPORT.
 */
#include "recording.h"

#include <errno.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace sim {
namespace {

// One kernel constant and its name. The N macro below stringifies the constant, so the name is the
// macro's own spelling: N(ABS_X) gives {ABS_X, "ABS_X"}.
struct Name {
  uint16_t value;
  const char* name;
};

#define N(x) {x, #x}
const Name kTypes[] = {N(EV_SYN), N(EV_KEY), N(EV_REL), N(EV_ABS), N(EV_MSC), N(EV_SW),
                       N(EV_LED), N(EV_SND), N(EV_REP), N(EV_FF),  N(EV_PWR), N(EV_FF_STATUS)};
const Name kSyn[] = {N(SYN_REPORT), N(SYN_CONFIG), N(SYN_MT_REPORT), N(SYN_DROPPED)};
const Name kAbs[] = {N(ABS_X),
                     N(ABS_Y),
                     N(ABS_Z),
                     N(ABS_RX),
                     N(ABS_RY),
                     N(ABS_RZ),
                     N(ABS_THROTTLE),
                     N(ABS_RUDDER),
                     N(ABS_WHEEL),
                     N(ABS_GAS),
                     N(ABS_BRAKE),
                     N(ABS_PRESSURE),
                     N(ABS_DISTANCE),
                     N(ABS_TILT_X),
                     N(ABS_TILT_Y),
                     N(ABS_TOOL_WIDTH),
                     N(ABS_VOLUME),
                     N(ABS_MISC),
                     N(ABS_MT_SLOT),
                     N(ABS_MT_TOUCH_MAJOR),
                     N(ABS_MT_TOUCH_MINOR),
                     N(ABS_MT_WIDTH_MAJOR),
                     N(ABS_MT_WIDTH_MINOR),
                     N(ABS_MT_ORIENTATION),
                     N(ABS_MT_POSITION_X),
                     N(ABS_MT_POSITION_Y),
                     N(ABS_MT_TOOL_TYPE),
                     N(ABS_MT_BLOB_ID),
                     N(ABS_MT_TRACKING_ID),
                     N(ABS_MT_PRESSURE),
                     N(ABS_MT_DISTANCE),
                     N(ABS_MT_TOOL_X),
                     N(ABS_MT_TOOL_Y)};
const Name kKeys[] = {N(BTN_TOOL_PEN),   N(BTN_TOOL_RUBBER), N(BTN_TOOL_BRUSH), N(BTN_TOOL_PENCIL),
                      N(BTN_TOOL_AIRBRUSH), N(BTN_TOOL_FINGER), N(BTN_TOOL_MOUSE), N(BTN_TOOL_LENS),
                      N(BTN_TOUCH),      N(BTN_STYLUS),      N(BTN_STYLUS2),    N(BTN_TOOL_DOUBLETAP),
                      N(BTN_TOOL_TRIPLETAP), N(BTN_LEFT),    N(BTN_RIGHT),      N(BTN_MIDDLE),
                      N(KEY_POWER),      N(KEY_HOME),        N(KEY_BACK),       N(KEY_MENU),
                      N(KEY_VOLUMEUP),   N(KEY_VOLUMEDOWN),  N(KEY_WAKEUP)};
const Name kMsc[] = {N(MSC_SERIAL), N(MSC_PULSELED), N(MSC_GESTURE), N(MSC_RAW), N(MSC_SCAN), N(MSC_TIMESTAMP)};
#undef N

// Linear search by value. Returns nullptr when the value is not listed, and EventTypeName turns
// that into an empty string.
template <size_t K>
const char* Lookup(const Name (&table)[K], uint16_t v) {
  for (const Name& n : table) {
    if (n.value == v) return n.name;
  }
  return nullptr;
}

// Matches a whole word against the names, exactly and case-sensitively; *v is left untouched when
// nothing matches.
template <size_t K>
bool Find(const Name (&table)[K], const std::string& s, uint16_t* v) {
  for (const Name& n : table) {
    if (s == n.name) {
      *v = n.value;
      return true;
    }
  }
  return false;
}

// Only SYN, ABS, KEY and MSC codes have names here; for any other type, callers fall back to hex
// codes.
bool CodeTable(uint16_t type, const Name** begin, size_t* n) {
  switch (type) {
    case EV_SYN: *begin = kSyn; *n = sizeof(kSyn) / sizeof(kSyn[0]); return true;
    case EV_ABS: *begin = kAbs; *n = sizeof(kAbs) / sizeof(kAbs[0]); return true;
    case EV_KEY: *begin = kKeys; *n = sizeof(kKeys) / sizeof(kKeys[0]); return true;
    case EV_MSC: *begin = kMsc; *n = sizeof(kMsc) / sizeof(kMsc[0]); return true;
    default: return false;
  }
}

// Builds error text in the "<name>:<line>: <what>" form that the parsers report.
std::string Fail(const std::string& name, int line, const std::string& what) {
  return name + ":" + std::to_string(line) + ": " + what;
}

// Whole-string number parsers; nothing else is accepted around the digits.
bool ParseHex(const std::string& s, uint64_t max, uint64_t* out) {
  // Sixteen hex digits is the most a uint64_t holds, so the loop cannot overflow. The max check
  // comes afterwards: "10000" with max 0xffff fails as 65536.
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// Accepts an optional sign, then digits only, so "-", "" and "1e3" all fail. Allowing at most 18
// digits keeps v below 10^18, inside int64_t, before the range check.
bool ParseDec(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  v = neg ? -v : v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "<sec>.<frac>" with at most six fraction digits, as microseconds.
bool ParseTime(const std::string& s, int64_t* us) {
  // The dot must be present with at least one digit before it, so "12" and ".5" both fail.
  const size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string frac = s.substr(dot + 1);
  if (frac.empty() || frac.size() > 6) return false;
  int64_t sec = 0, f = 0;
  // ParseDec would accept a sign, which a fraction may not carry, so frac[0] is checked
  // explicitly.
  if (!ParseDec(s.substr(0, dot), 0, 1000000000000LL, &sec) || frac[0] == '-' || frac[0] == '+' ||
      !ParseDec(frac, 0, 999999, &f)) {
    return false;
  }
  // Short fractions are padded out to microseconds: "12.5" gives f = 5, then 500000, so *us =
  // 12500000.
  for (size_t k = frac.size(); k < 6; ++k) f *= 10;
  *us = sec * 1000000 + f;
  return true;
}

// Formats four lowercase hex digits, zero padded, for types and codes with no known name; 8 bytes
// hold them and the terminator.
std::string Format4(uint16_t v) {
  char buf[8];
  snprintf(buf, sizeof(buf), "%04x", v);
  return buf;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF files parse like LF ones. A final
// newline adds no empty line ("a\nb\n" gives {"a", "b"}), while blank lines in between stay as
// empty entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    pos = end + 1;
  }
  return lines;
}

// Times in a recording only go forwards; the first event is time 0.
bool AddEvent(PenRecording* out, int64_t t, uint16_t type, uint16_t code, int32_t value, int64_t* t0,
              std::string* what) {
  // The first event's absolute time becomes t0, and so time 0. Equal times are allowed; only a
  // strictly smaller time fails.
  if (out->events.empty()) *t0 = t;
  const int64_t rel = t - *t0;
  if (!out->events.empty() && rel < out->events.back().time_us) {
    *what = "event time goes backwards";
    return false;
  }
  out->events.push_back({rel, type, code, value});
  return true;
}

}  // namespace

std::string EventTypeName(uint16_t type) {
  const char* n = Lookup(kTypes, type);
  return n != nullptr ? n : "";
}

std::string EventCodeName(uint16_t type, uint16_t code) {
  const Name* t = nullptr;
  size_t n = 0;
  if (!CodeTable(type, &t, &n)) return "";
  for (size_t i = 0; i < n; ++i) {
    if (t[i].value == code) return t[i].name;
  }
  return "";
}

// s carries over between reports, so a report that omits an axis or key keeps the last value seen.
// Events after the last SYN_REPORT produce no sample.
std::vector<PenSample> PenSamples(const std::vector<PenEvent>& events) {
  std::vector<PenSample> out;
  PenSample s;
  bool pen = false, rubber = false;
  for (const PenEvent& e : events) {
    if (e.type == EV_ABS) {
      if (e.code == ABS_X) s.x = e.value;
      if (e.code == ABS_Y) s.y = e.value;
      if (e.code == ABS_PRESSURE) s.pressure = e.value;
    } else if (e.type == EV_KEY) {
      if (e.code == BTN_TOUCH) s.touching = e.value != 0;
      if (e.code == BTN_TOOL_PEN) pen = e.value != 0;
      if (e.code == BTN_TOOL_RUBBER) rubber = e.value != 0;
    } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
      // in_range is recomputed at each report from the two tool keys and is true while either key
      // is down.
      s.in_range = pen || rubber;
      s.time_us = e.time_us;
      out.push_back(s);
    }
  }
  return out;
}

// evemu-record's text: "# ..." comments, the device description (N: name,
// I: ids, P: properties, B: bit masks, A: axis ranges, L: LEDs, S: switches)
// and then one "E: <sec>.<usec> <type> <code> <value>" line per event, type
// and code in hex, value in decimal, maybe followed by a "#" comment.
bool ParseEvemu(const std::string& text, const std::string& name, PenRecording* out, std::string* error) {
  PenRecording rec;
  int64_t t0 = 0;
  const auto lines = Lines(text);
  bool any = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int ln = static_cast<int>(i + 1);
    std::string line = lines[i];
    // Blank and '#' lines are skipped before the two-character kind check runs.
    if (line.empty() || line[0] == '#') continue;
    if (line.size() < 2 || line[1] != ':') {
      *error = Fail(name, ln, "not an evemu line (expected \"E:\", \"N:\", \"A:\" ... or \"#\")");
      return false;
    }
    const char kind = line[0];
    std::string body = line.substr(2);
    // The name is taken before '#' comments are cut, so a '#' inside a device name stays part of
    // it; leading spaces are dropped.
    if (kind == 'N') {
      const size_t b = body.find_first_not_of(' ');
      rec.device_name = b == std::string::npos ? "" : body.substr(b);
      any = true;
      continue;
    }
    const size_t hash = body.find('#');
    if (hash != std::string::npos) body = body.substr(0, hash);
    const auto w = Words(body);
    // Ids, properties, bit masks, LEDs and switches are only checked to be hex words up to 0xffff;
    // their values are not kept.
    if (kind == 'I' || kind == 'P' || kind == 'B' || kind == 'L' || kind == 'S') {
      for (const auto& s : w) {
        uint64_t v;
        if (!ParseHex(s, 0xffff, &v)) {
          *error = Fail(name, ln, "bad hex number \"" + s + "\" in the device description");
          return false;
        }
      }
      any = true;
      continue;
    }
    if (kind == 'A') {
      uint64_t code;
      int64_t v[5];
      // Expects five or six words: code, min, max, fuzz, flat and an optional resolution. All the
      // numbers are checked, but only min and max (v[0], v[1]) are kept, and only for ABS_X, ABS_Y
      // and ABS_PRESSURE.
      bool ok = (w.size() == 5 || w.size() == 6) && ParseHex(w[0], ABS_MAX, &code);
      for (size_t k = 1; ok && k < w.size(); ++k) ok = ParseDec(w[k], INT32_MIN, INT32_MAX, &v[k - 1]);
      if (!ok) {
        *error = Fail(name, ln, "bad axis line (expected \"A: <code> <min> <max> <fuzz> <flat> [<res>]\")");
        return false;
      }
      PenAxisRange r{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1])};
      if (code == ABS_X) rec.x = r;
      if (code == ABS_Y) rec.y = r;
      if (code == ABS_PRESSURE) rec.pressure = r;
      any = true;
      continue;
    }
    if (kind != 'E') {
      *error = Fail(name, ln, std::string("unknown line kind \"") + kind + ":\"");
      return false;
    }
    int64_t t = 0, value = 0;
    uint64_t type = 0, code = 0;
    // Type, code and value are range checked against EV_MAX, KEY_MAX and int32 before the
    // narrowing casts below.
    if (w.size() != 4 || !ParseTime(w[0], &t) || !ParseHex(w[1], EV_MAX, &type) || !ParseHex(w[2], KEY_MAX, &code) ||
        !ParseDec(w[3], INT32_MIN, INT32_MAX, &value)) {
      *error = Fail(name, ln, "bad event line (expected \"E: <sec>.<usec> <type-hex> <code-hex> <value>\")");
      return false;
    }
    std::string what;
    if (!AddEvent(&rec, t, static_cast<uint16_t>(type), static_cast<uint16_t>(code), static_cast<int32_t>(value), &t0,
                  &what)) {
      *error = Fail(name, ln, what);
      return false;
    }
    any = true;
  }
  // Every accepted non-comment line sets any, so a file of only comments and blanks is refused;
  // the error points at its last line.
  if (!any) {
    *error = Fail(name, static_cast<int>(lines.size()), "no device description and no events");
    return false;
  }
  *out = std::move(rec);
  return true;
}

// `getevent -lt`: "[    1234.567890] /dev/input/event1: EV_ABS ABS_X 0000abcd"
// (the device path only when several devices are open), with types and codes
// by name or in hex, values in hex or, for keys, UP / DOWN / REPEAT. Device
// lines ("add device 1: /dev/input/event1", "  name: ...") come first. Events
// of other devices than the pen are left out.
bool ParseGetevent(const std::string& text, const std::string& name, PenRecording* out, std::string* error) {
  struct Raw {
    std::string device;
    int64_t t;
    PenEvent e;
    int line;
  };
  std::vector<Raw> raws;
  std::string last_added, pen_device;
  std::vector<std::pair<std::string, std::string>> names;  // device, name
  const auto lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int ln = static_cast<int>(i + 1);
    const std::string& line = lines[i];
    const auto w = Words(line);
    if (w.empty()) continue;
    // Lines that do not start with '[' are device lines. "add device" remembers its last word as
    // the device path, and an indented "name:" attaches the text between its first and last quotes
    // to that path. Other indented lines and ones beginning "could not" are ignored; anything else
    // is an error.
    if (line[0] != '[') {
      if (w.size() >= 3 && w[0] == "add" && w[1] == "device") {
        last_added = w.back();
      } else if (line[0] == ' ' && w[0] == "name:") {
        const size_t q = line.find('"'), r = line.rfind('"');
        if (q != std::string::npos && r > q) names.push_back({last_added, line.substr(q + 1, r - q - 1)});
      } else if (line[0] != ' ' && line.rfind("could not", 0) != 0) {
        *error = Fail(name, ln, "not a getevent -lt line (expected \"[ <sec>.<usec>] ...\")");
        return false;
      }
      continue;
    }
    const size_t close = line.find(']');
    // The stamp is the single word between '[' and the first ']'. getevent pads it with spaces,
    // which Words discards.
    const auto stamp = close == std::string::npos ? std::vector<std::string>() : Words(line.substr(1, close - 1));
    int64_t t = 0;
    if (stamp.size() != 1 || !ParseTime(stamp[0], &t)) {
      *error = Fail(name, ln, "bad time stamp (expected \"[ <sec>.<usec>]\")");
      return false;
    }
    auto rest = Words(line.substr(close + 1));
    std::string device;
    // A first word ending in ':' is the device path. Without one, device stays empty, as when only
    // one device is open.
    if (!rest.empty() && rest[0].back() == ':') {
      device = rest[0].substr(0, rest[0].size() - 1);
      rest.erase(rest.begin());
    }
    if (rest.size() != 3) {
      *error = Fail(name, ln, "bad event (expected \"<type> <code> <value>\")");
      return false;
    }
    uint16_t type = 0, code = 0;
    uint64_t h = 0;
    // Type and code may be kernel names or hex. Codes are looked up by name only in the table of
    // the type already found.
    if (!Find(kTypes, rest[0], &type)) {
      if (!ParseHex(rest[0], EV_MAX, &h)) {
        *error = Fail(name, ln, "unknown event type \"" + rest[0] + "\"");
        return false;
      }
      type = static_cast<uint16_t>(h);
    }
    const Name* table = nullptr;
    size_t n = 0;
    bool named = false;
    if (CodeTable(type, &table, &n)) {
      for (size_t k = 0; k < n && !named; ++k) {
        if (rest[1] == table[k].name) {
          code = table[k].value;
          named = true;
        }
      }
    }
    if (!named) {
      if (!ParseHex(rest[1], KEY_MAX, &h)) {
        *error = Fail(name, ln, "unknown event code \"" + rest[1] + "\"");
        return false;
      }
      code = static_cast<uint16_t>(h);
    }
    int32_t value = 0;
    // Key words map DOWN to 1, UP to 0 and REPEAT to 2. Other values are up to eight hex digits
    // read as a 32-bit two's complement pattern, so ffffffff becomes -1.
    if (type == EV_KEY && (rest[2] == "DOWN" || rest[2] == "UP" || rest[2] == "REPEAT")) {
      value = rest[2] == "DOWN" ? 1 : rest[2] == "UP" ? 0 : 2;
    } else if (ParseHex(rest[2], 0xffffffffu, &h)) {
      value = static_cast<int32_t>(static_cast<uint32_t>(h));
    } else {
      *error = Fail(name, ln, "bad value \"" + rest[2] + "\" (expected hex, or UP / DOWN / REPEAT for a key)");
      return false;
    }
    // The pen device is the first one to report a pen or rubber tool key or pressure. Every line
    // is parsed into raws first because that report may come after other devices' events.
    if ((type == EV_KEY && (code == BTN_TOOL_PEN || code == BTN_TOOL_RUBBER)) ||
        (type == EV_ABS && code == ABS_PRESSURE)) {
      if (pen_device.empty()) pen_device = device;
    }
    raws.push_back({device, t, {0, type, code, value}, ln});
  }
  PenRecording rec;
  int64_t t0 = 0;
  for (const Raw& r : raws) {
    // Without a pen tool or pressure anywhere, the first device is taken.
    if (pen_device.empty() && !raws.empty()) pen_device = raws.front().device;
    // Only the pen device's events are rebased and order checked, so another device's times cannot
    // fail the recording. When no line has a device prefix, every device and pen_device are empty,
    // and all events are kept.
    if (r.device != pen_device) continue;
    std::string what;
    if (!AddEvent(&rec, r.t, r.e.type, r.e.code, r.e.value, &t0, &what)) {
      *error = Fail(name, r.line, what);
      return false;
    }
  }
  if (rec.events.empty()) {
    *error = Fail(name, static_cast<int>(lines.size()), "no events");
    return false;
  }
  // Names were collected per device path, and the last one listed for the pen device wins. With no
  // known pen device, the last name of any device wins.
  for (const auto& kv : names) {
    if (kv.first == pen_device || pen_device.empty()) rec.device_name = kv.second;
  }
  *out = std::move(rec);
  return true;
}

bool ParseRecording(const std::string& text, const std::string& name, PenRecording* out, std::string* error) {
  // Only the first line with a word decides the format: a '[' stamp or "add device" means
  // getevent, and anything else, a '#' comment included, means evemu.
  for (const std::string& line : Lines(text)) {
    const auto w = Words(line);
    if (w.empty()) continue;
    if (line[0] == '[' || (w.size() >= 2 && w[0] == "add" && w[1] == "device")) {
      return ParseGetevent(text, name, out, error);
    }
    return ParseEvemu(text, name, out, error);
  }
  *error = Fail(name, 1, "empty recording");
  return false;
}

bool LoadRecording(const std::string& path, PenRecording* out, std::string* error) {
  // Binary mode keeps '\r' characters, which Lines later strips; errno still holds the reason the
  // open failed.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  return ParseRecording(ss.str(), path, out, error);
}

std::string WriteEvemu(const PenRecording& rec) {
  // Writes the device name, a fixed I: line and A: lines, all of which ParseEvemu reads back.
  std::string s = "# EVEMU 1.3\n# Input device name: \"" + rec.device_name + "\"\n";
  char buf[160];
  s += "N: " + rec.device_name + "\n";
  s += "I: 0018 0000 0000 0000\n";
  auto axis = [&](uint16_t code, const PenAxisRange& r) {
    // An axis with both bounds 0 counts as undeclared and is not written, so it reads back as 0 0
    // again. Fuzz, flat and resolution are written as 0.
    if (r.maximum == 0 && r.minimum == 0) return;
    snprintf(buf, sizeof(buf), "A: %02x %d %d 0 0 0\n", code, r.minimum, r.maximum);
    s += buf;
  };
  axis(ABS_X, rec.x);
  axis(ABS_Y, rec.y);
  axis(ABS_PRESSURE, rec.pressure);
  s += "################################\n#      Waiting for events      #\n################################\n";
  for (const PenEvent& e : rec.events) {
    const std::string tn = EventTypeName(e.type), cn = EventCodeName(e.type, e.code);
    // Times are split into seconds and a six-digit fraction, so 1500000 us gives "1.500000". The
    // trailing names follow '#', which ParseEvemu cuts off.
    snprintf(buf, sizeof(buf), "E: %lld.%06lld %04x %04x %d\t# %s / %s\n", static_cast<long long>(e.time_us / 1000000),
             static_cast<long long>(e.time_us % 1000000), e.type, e.code, e.value, tn.c_str(), cn.c_str());
    s += buf;
  }
  return s;
}

std::string WriteGetevent(const PenRecording& rec, const std::string& device_path) {
  // Every event line names device_path, so ParseGetevent, reading this output, takes that path as
  // the pen device and the name line as its name.
  std::string s = "add device 1: " + device_path + "\n  name:     \"" + rec.device_name + "\"\n";
  char buf[200];
  for (const PenEvent& e : rec.events) {
    std::string tn = EventTypeName(e.type), cn = EventCodeName(e.type, e.code), v;
    if (tn.empty()) tn = Format4(e.type);
    if (cn.empty()) cn = Format4(e.code);
    // Key values 0, 1 and 2 are written as UP, DOWN and REPEAT; other values as eight hex digits
    // of their 32-bit pattern, which the parser turns back into the same int32_t. Unnamed types
    // and codes fall back to Format4, which the parser's hex path accepts.
    if (e.type == EV_KEY && e.value >= 0 && e.value <= 2) {
      v = e.value == 1 ? "DOWN" : e.value == 0 ? "UP" : "REPEAT";
    } else {
      snprintf(buf, sizeof(buf), "%08x", static_cast<uint32_t>(e.value));
      v = buf;
    }
    // %8lld pads the seconds with spaces inside the brackets, and Words drops them again when the
    // line is parsed.
    snprintf(buf, sizeof(buf), "[%8lld.%06lld] %s: %-12s %-20s %s\n", static_cast<long long>(e.time_us / 1000000),
             static_cast<long long>(e.time_us % 1000000), device_path.c_str(), tn.c_str(), cn.c_str(), v.c_str());
    s += buf;
  }
  return s;
}

}  // namespace sim
