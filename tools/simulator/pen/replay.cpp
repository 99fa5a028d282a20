/*
 * Prepares recorded pen events for a board digitizer and writes them to it in real time.
 * ScaleToDevice copies the events and rescales ABS_X, ABS_Y and ABS_PRESSURE from the recording's
 * declared ranges to the device's maxima. Replay then writes them a packet at a time, each
 * packet's send time fixed against one steady-clock start.
 */
#include "replay.h"

#include <linux/input.h>

#include <chrono>
#include <thread>

namespace sim {

std::vector<PenEvent> ScaleToDevice(const PenRecording& rec, const plovo::board::InputDeviceSpec& spec) {
  auto device_max = [&](uint16_t code) {
    for (const auto& a : spec.axes) {
      if (a.code == code) return a.info.maximum;
    }
    return 0;
  };
  // Maps minimum..maximum onto 0..to_max: from 0..1000 onto 20966, 500 gives 10483. An empty span,
  // a device without the axis (to_max 0) or ranges that already match leave v as it is.
  auto scale = [](int32_t v, const PenAxisRange& from, int32_t to_max) {
    const int64_t span = static_cast<int64_t>(from.maximum) - from.minimum;
    if (span <= 0 || to_max <= 0 || (from.minimum == 0 && from.maximum == to_max)) return v;
    return static_cast<int32_t>((static_cast<int64_t>(v) - from.minimum) * to_max / span);
  };
  const int32_t mx = device_max(ABS_X), my = device_max(ABS_Y), mp = device_max(ABS_PRESSURE);
  std::vector<PenEvent> out = rec.events;
  for (PenEvent& e : out) {
    if (e.type != EV_ABS) continue;
    if (e.code == ABS_X) e.value = scale(e.value, rec.x, mx);
    if (e.code == ABS_Y) e.value = scale(e.value, rec.y, my);
    if (e.code == ABS_PRESSURE) e.value = scale(e.value, rec.pressure, mp);
  }
  return out;
}

void Replay(plovo::board::InputDevice& dev, const std::vector<PenEvent>& events, double pace,
            const std::function<void(size_t, size_t)>& progress, const std::atomic<bool>* stop) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<plovo::board::InputEventData> packet;
  auto last_progress = start;
  for (size_t i = 0; i < events.size(); ++i) {
    const PenEvent& e = events[i];
    packet.push_back({e.type, e.code, e.value, -1});
    const bool end = (e.type == EV_SYN && e.code == SYN_REPORT) || i + 1 == events.size();
    if (!end) continue;
    if (stop != nullptr && stop->load()) return;
    if (pace > 0) {
      // Sleeping until start plus the scaled time, rather than for the gap, keeps a late packet
      // from delaying the ones after it.
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(e.time_us * pace)));
    }
    dev.Write(packet);
    packet.clear();
    const auto now = std::chrono::steady_clock::now();
    if (progress && (now - last_progress > std::chrono::milliseconds(500) || i + 1 == events.size())) {
      progress(i + 1, events.size());
      last_progress = now;
    }
  }
}

}  // namespace sim
