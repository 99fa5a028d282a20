// Replays pen events into a digitizer of the virtual board at the pace they
// were recorded, so the libraries read them from their own descriptors as
// they would read a hand.
#pragma once

#include <stddef.h>

#include <atomic>
#include <functional>
#include <vector>

#include "plovo/board/evdev.h"
#include "recording.h"

namespace sim {

// The recording's axis values scaled from its declared ranges onto the
// device's (unchanged where either side declares none).
std::vector<PenEvent> ScaleToDevice(const PenRecording& rec, const plovo::board::InputDeviceSpec& spec);

// Writes the events packet by packet (each up to its SYN_REPORT), a packet
// when its time has come: pace is wall seconds per recorded second, 0 writes
// as fast as possible. progress(done, total) is called now and then; a set
// stop flag ends the replay early. Events are stamped when written.
void Replay(plovo::board::InputDevice& dev, const std::vector<PenEvent>& events, double pace,
            const std::function<void(size_t, size_t)>& progress = nullptr, const std::atomic<bool>* stop = nullptr);

}  // namespace sim
