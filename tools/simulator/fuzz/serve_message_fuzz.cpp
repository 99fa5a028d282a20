// Feeds arbitrary bytes to the writing page's message parser, as a page (or
// anything else that reaches the WebSocket) could send them. A message taken
// must hold only values the server can act on; a refused one must say why.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sim::serve;
  constexpr uint32_t kW = 480, kH = 640;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ClientMessage m;
  std::string error;
  if (!ParseClientMessage(text, kW, kH, &m, &error)) {
    if (error.empty()) abort();
    // The complaint goes back to the page as JSON, whatever bytes it quotes.
    if (JsonString(error).empty()) abort();
    return 0;
  }
  switch (m.kind) {
    case ClientMessage::kPen: {
      if (m.points.empty() || m.points.size() > kMaxPenPoints) abort();
      double last = -1;
      for (const PointerSample& p : m.points) {
        if (!(p.x >= 0 && p.x <= kW - 1 && p.y >= 0 && p.y <= kH - 1 && p.pressure >= 0 && p.pressure <= 1 &&
              p.t_ms >= last)) {
          abort();
        }
        last = p.t_ms;
      }
      break;
    }
    case ClientMessage::kLibrary:
      if (m.library != "inkscribe" && m.library != "quillpad") abort();
      break;
    case ClientMessage::kWidth:
      if (m.value < kMinWidth || m.value > kMaxWidth) abort();
      break;
    case ClientMessage::kPenType:
      if (m.value < 0 || m.value >= kPenTypes) abort();
      break;
    case ClientMessage::kClear:
    case ClientMessage::kSave:
      break;
  }
  return 0;
}
