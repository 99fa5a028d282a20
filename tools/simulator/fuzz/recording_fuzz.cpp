// Feeds arbitrary text to the pen recording parsers (both formats) and the
// Hershey font parser. Whatever parses must survive a round trip through the
// writers unchanged.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "handwriting.h"
#include "recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  sim::PenRecording rec;
  if (sim::ParseRecording(text, "fuzz", &rec, &error)) {
    sim::PenRecording again;
    if (!sim::ParseEvemu(sim::WriteEvemu(rec), "evemu", &again, &error) || again.events != rec.events) abort();
    // A description without events has nothing to write in getevent's form.
    if (!rec.events.empty() &&
        (!sim::ParseGetevent(sim::WriteGetevent(rec), "getevent", &again, &error) || again.events != rec.events)) {
      abort();
    }
    sim::PenSamples(rec.events);
  } else if (error.empty()) {
    abort();
  }
  sim::HersheyFont font;
  error.clear();
  if (!sim::ParseHersheyFont(text, "fuzz", &font, &error) && error.empty()) abort();
  return 0;
}
