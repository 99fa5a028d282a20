// Pen input as text: recordings made on a device with evemu-record (evemu's
// text format) or with Android's `getevent -lt`, read into one event list,
// and written back in either format so generated handwriting can be replayed
// by the same tools.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

// One evdev event; time relative to the first event of the recording.
struct PenEvent {
  int64_t time_us = 0;
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  bool operator==(const PenEvent& o) const {
    return time_us == o.time_us && type == o.type && code == o.code && value == o.value;
  }
};

// An axis range the recording declares (0 when it declares none).
struct PenAxisRange {
  int32_t minimum = 0;
  int32_t maximum = 0;
};

struct PenRecording {
  std::string device_name;
  PenAxisRange x, y, pressure;  // ABS_X, ABS_Y, ABS_PRESSURE
  std::vector<PenEvent> events;
};

// The pen's state after each SYN_REPORT: what a reader sees per report.
struct PenSample {
  int64_t time_us = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t pressure = 0;
  bool touching = false;   // BTN_TOUCH
  bool in_range = false;   // BTN_TOOL_PEN or BTN_TOOL_RUBBER
  bool operator==(const PenSample& o) const {
    return time_us == o.time_us && x == o.x && y == o.y && pressure == o.pressure && touching == o.touching &&
           in_range == o.in_range;
  }
};
std::vector<PenSample> PenSamples(const std::vector<PenEvent>& events);

// Parsers: true on success; otherwise false with *error set to one line
// "<name>:<line>: <what is wrong>". `name` is the file name to show.
bool ParseEvemu(const std::string& text, const std::string& name, PenRecording* out, std::string* error);
bool ParseGetevent(const std::string& text, const std::string& name, PenRecording* out, std::string* error);
// Picks the format from the first line that is not blank.
bool ParseRecording(const std::string& text, const std::string& name, PenRecording* out, std::string* error);
// Reads a file and parses it; a file that cannot be read is reported as
// "<path>: <reason>".
bool LoadRecording(const std::string& path, PenRecording* out, std::string* error);

std::string WriteEvemu(const PenRecording& rec);
std::string WriteGetevent(const PenRecording& rec, const std::string& device_path = "/dev/input/event1");

// Kernel names of event types and codes ("EV_ABS", "ABS_X"); empty when the
// name is not one we know.
std::string EventTypeName(uint16_t type);
std::string EventCodeName(uint16_t type, uint16_t code);

}  // namespace sim
