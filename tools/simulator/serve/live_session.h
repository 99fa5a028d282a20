// A pen library running for the writing page: started as its client starts
// it, told about the page's pen settings, stopped when the page closes or
// switches library. Every call comes from the server's main thread, the one
// the Java VM runs on.
#pragma once

#include <memory>
#include <string>

#include "handwriting.h"
#include "sim.h"

namespace sim {
namespace serve {

struct PenSettings {
  int pen_type = 0;
  int width = 3;
};

class LiveSession {
 public:
  virtual ~LiveSession() = default;
  // false with *error when the library did not start; the session is then
  // stopped already.
  virtual bool Start(const PenSettings& s, std::string* error) = 0;
  // Stops the library and joins what the session started.
  virtual void Stop() = 0;
  virtual bool SetPenType(int type, std::string* error) = 0;
  virtual bool SetWidth(int width, std::string* error) = 0;
  // The digitizer the library reads here, and its writing area.
  virtual plovo::board::InputDevice* device() const = 0;
  virtual PanelRect area() const = 0;
};

// The library's settings as the simulator's own pen session uses them, so a
// page saved with them replays to the same ink through `simulator --pen`.
PenSettings DefaultSettings(const std::string& library);

// nullptr with *error when the library is not part of this build or cannot
// be loaded.
std::unique_ptr<LiveSession> MakeSession(Context& ctx, const std::string& library, std::string* error);

}  // namespace serve
}  // namespace sim
