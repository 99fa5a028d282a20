// What the writing page and the server say to each other over the
// WebSocket. The page's messages are JSON text; each is checked whole here
// (size, shape, types, ranges) before anything acts on it, so a bad one is
// answered with an error and changes nothing.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {
namespace serve {

// Longest message the page sends (a pen message carries at most
// kMaxPenPoints points).
constexpr size_t kMaxMessageBytes = 8192;
constexpr size_t kMaxPenPoints = 64;
constexpr int kMinWidth = 1;
constexpr int kMaxWidth = 30;
constexpr int kPenTypes = 3;  // 0 fixed width, 1 linear and 2 cubic in pressure

enum class PenPhase { kEnter, kDown, kMove, kUp, kLeave };

// One sample of the pointer, in panel pixels.
struct PointerSample {
  double x = 0, y = 0;
  double pressure = 0;  // 0..1 as the pointer gives it
  double t_ms = 0;      // the page's clock
};

struct ClientMessage {
  enum Kind { kPen, kClear, kLibrary, kPenType, kWidth, kSave } kind = kPen;
  // kPen
  PenPhase phase = PenPhase::kMove;
  bool rubber = false;
  bool mouse = false;  // a mouse gives no pressure: the server uses a fixed one
  std::vector<PointerSample> points;
  // kLibrary
  std::string library;
  // kPenType, kWidth
  int value = 0;
};

// Parses one text message of the page for a panel of width x height; false
// with a one-line *error naming what is wrong.
bool ParseClientMessage(const std::string& text, uint32_t width, uint32_t height, ClientMessage* out,
                        std::string* error);

// A JSON string literal of s (quotes and escapes included).
std::string JsonString(const std::string& s);

}  // namespace serve
}  // namespace sim
