/*
 * Checks one text message of the page and turns it into a ClientMessage. The size is checked
 * before any parsing. The text is then parsed without exceptions, and the "type" field picks which
 * kind-specific checks run. Each kind refuses unknown fields, wrong JSON types and out-of-range
 * values, leaving a one-line error. Pen messages go through ParsePen, which also checks each point
 * against the panel's bounds and against the time of the point before it.
 */
#include "protocol.h"

#include <math.h>
#include <stdio.h>

#include <nlohmann/json.hpp>

namespace sim {
namespace serve {
namespace {

using nlohmann::json;

// Every member of j must be one of keys, so a message with any extra field fails; the key is cut
// to 40 characters in the error to keep the reply short.
bool OnlyKeys(const json& j, std::initializer_list<const char*> keys, std::string* error) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) {
      *error = "unknown field \"" + it.key().substr(0, 40) + "\"";
      return false;
    }
  }
  return true;
}

// An integer field within [lo, hi].
bool IntField(const json& j, const char* key, int lo, int hi, int* out, std::string* error) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) {
    *error = std::string("\"") + key + "\" must be an integer";
    return false;
  }
  // The value is read and compared as 64 bits and only narrowed to int once it lies within [lo,
  // hi], so a value such as 2^40 is refused rather than wrapped into range.
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) {
    *error = std::string("\"") + key + "\" must be from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool Number(const json& v, double lo, double hi, double* out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  // Both bounds are inclusive; a non-number or non-finite value is refused.
  if (!isfinite(d) || d < lo || d > hi) return false;
  *out = d;
  return true;
}

bool ParsePen(const json& j, uint32_t width, uint32_t height, ClientMessage* m, std::string* error) {
  if (!OnlyKeys(j, {"type", "phase", "tool", "device", "points"}, error)) return false;
  static const struct {
    const char* name;
    PenPhase phase;
  } kPhases[] = {{"enter", PenPhase::kEnter}, {"down", PenPhase::kDown}, {"move", PenPhase::kMove},
                 {"up", PenPhase::kUp},       {"leave", PenPhase::kLeave}};
  auto phase = j.find("phase");
  bool found = false;
  if (phase != j.end() && phase->is_string()) {
    for (const auto& p : kPhases) {
      if (*phase == p.name) {
        m->phase = p.phase;
        found = true;
      }
    }
  }
  if (!found) {
    *error = "\"phase\" must be enter, down, move, up or leave";
    return false;
  }
  auto tool = j.find("tool");
  if (tool == j.end() || !tool->is_string() || (*tool != "pen" && *tool != "rubber")) {
    *error = "\"tool\" must be pen or rubber";
    return false;
  }
  // tool was already checked to be "pen" or "rubber", so this is true only for "rubber".
  m->rubber = *tool == "rubber";
  auto device = j.find("device");
  if (device == j.end() || !device->is_string() || (*device != "mouse" && *device != "pen" && *device != "touch")) {
    *error = "\"device\" must be mouse, pen or touch";
    return false;
  }
  m->mouse = *device == "mouse";
  auto points = j.find("points");
  if (points == j.end() || !points->is_array() || points->empty() || points->size() > kMaxPenPoints) {
    *error = "\"points\" must be a list of 1 to " + std::to_string(kMaxPenPoints) + " points";
    return false;
  }
  // Starts below any allowed time, so the first point always passes the order check; equal times
  // pass and only a strictly earlier time fails (5, 5, 7 is accepted, 5, 4 is not).
  double last_t = -1;
  for (const json& p : *points) {
    PointerSample s;
    // The page keeps the pointer on the panel; a point off it is a fault.
    if (!p.is_array() || p.size() != 4 || !Number(p[0], 0, width - 1, &s.x) || !Number(p[1], 0, height - 1, &s.y) ||
        !Number(p[2], 0, 1, &s.pressure) || !Number(p[3], 0, 1e10, &s.t_ms) || s.t_ms < last_t) {
      *error = "each point must be [x, y, pressure, time] on the " + std::to_string(width) + "x" +
               std::to_string(height) + " panel, pressure 0..1, times not going back";
      return false;
    }
    last_t = s.t_ms;
    m->points.push_back(s);
  }
  return true;
}

}  // namespace

bool ParseClientMessage(const std::string& text, uint32_t width, uint32_t height, ClientMessage* out,
                        std::string* error) {
  *out = ClientMessage();
  // Checked before parsing so an over-long text is never parsed at all.
  if (text.size() > kMaxMessageBytes) {
    *error = "message longer than " + std::to_string(kMaxMessageBytes) + " bytes";
    return false;
  }
  // With exceptions off, malformed JSON comes back as a discarded value rather than throwing.
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  auto type = j.find("type");
  if (type == j.end() || !type->is_string()) {
    *error = "no \"type\"";
    return false;
  }
  const std::string t = type->get<std::string>();
  if (t == "pen") {
    out->kind = ClientMessage::kPen;
    return ParsePen(j, width, height, out, error);
  }
  if (t == "clear" || t == "save") {
    out->kind = t == "clear" ? ClientMessage::kClear : ClientMessage::kSave;
    // These kinds carry nothing but their type.
    return OnlyKeys(j, {"type"}, error);
  }
  if (t == "library") {
    out->kind = ClientMessage::kLibrary;
    if (!OnlyKeys(j, {"type", "name"}, error)) return false;
    auto name = j.find("name");
    if (name == j.end() || !name->is_string() || (*name != "inkscribe" && *name != "quillpad")) {
      *error = "\"name\" must be inkscribe or quillpad";
      return false;
    }
    out->library = name->get<std::string>();
    return true;
  }
  if (t == "pen_type" || t == "width") {
    out->kind = t == "width" ? ClientMessage::kWidth : ClientMessage::kPenType;
    if (!OnlyKeys(j, {"type", "value"}, error)) return false;
    // Pen types run from 0 to kPenTypes - 1 (0 to 2); widths run from kMinWidth to kMaxWidth (1 to
    // 30).
    return t == "width" ? IntField(j, "value", kMinWidth, kMaxWidth, &out->value, error)
                        : IntField(j, "value", 0, kPenTypes - 1, &out->value, error);
  }
  *error = "unknown message type \"" + t.substr(0, 40) + "\"";
  return false;
}

std::string JsonString(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace serve
}  // namespace sim
