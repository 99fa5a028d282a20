// evdev input devices under "/dev/input": a pen digitizer, a multi-touch
// panel and a keyboard, or any device a test describes.
//
// An open returns a real descriptor (one end of a Unix stream socket), so a
// library's own poll, epoll and close run for real; its reads go through the
// seam (DevRead) and are answered here as evdev_read answers them: whole
// events only, EINVAL for a buffer shorter than one event, EAGAIN when
// non-blocking and no packet is complete, ENODEV for every read after an
// unplug. Each open has a ring of client_buffer events as evdev's client
// does: a reader sees a packet once its SYN_REPORT has arrived, and a reader
// that falls behind loses its unread events to one SYN_DROPPED
// (__pass_event). poll reports POLLIN while a packet is complete and, after
// an unplug, POLLHUP | POLLERR for good (evdev_poll). Plugging creates the
// directory entry (inotify sees IN_CREATE); unplugging hangs up every open
// descriptor and removes the entry. Closing a descriptor ends its grab at
// once (evdev_release): the board keeps no reference to the reader's end, so
// the close is seen on ours. EVIOCGKEY answers the keys down now and flushes
// the asking client's queued key events (evdev_handle_get_val).
//
// Whatever the device sends passes the input core first, as every driver's
// events do: events of undeclared types or codes, SYN codes other than
// REPORT, MT_REPORT and CONFIG, REL 0 and repeated ABS values and key states
// are dropped, the rest is collected into packets that reach the readers
// whole at SYN_REPORT with one timestamp, and a packet left empty is never
// sent (input_handle_event). Nothing a test writes can fake SYN_DROPPED: a
// reader sees it only when its own ring overflows. The ring holds as many
// events as evdev_compute_buffer_size gives for the device.
//
// One corner the readiness byte cannot follow: when the ring overflows in
// the middle of a packet the kernel has nothing readable until the packet's
// SYN_REPORT, but poll may still report POLLIN; a read then answers EAGAIN
// (or waits, when blocking) as evdev_read does for an empty queue.
#pragma once

#include <linux/input.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plovo/board/board.h"

// Readers get the platform's own record; on the 32-bit device it is the
// 16-byte one (32-bit time fields).
#if defined(__arm__)
static_assert(sizeof(struct input_event) == 16, "input_event is 16 bytes on the device");
#endif

namespace plovo {
namespace board {

struct AbsAxis {
  uint16_t code;       // ABS_*
  input_absinfo info;  // value, minimum, maximum, fuzz, flat, resolution
};

// What the device reports about itself.
struct InputDeviceSpec {
  std::string node;            // entry name under /dev/input, e.g. "event1"
  std::string name;            // EVIOCGNAME
  input_id id = {};            // EVIOCGID
  std::vector<uint16_t> keys;  // EV_KEY codes (EVIOCGBIT(EV_KEY))
  std::vector<AbsAxis> axes;   // EV_ABS axes; none means EVIOCGABS is refused
  std::vector<uint16_t> props; // INPUT_PROP_* (EVIOCGPROP)
  std::vector<uint16_t> msc;   // EV_MSC codes the device declares
  std::vector<uint16_t> rel;   // EV_REL codes the device declares
  // The driver's hint of events per packet; input_register_device raises it
  // to the core's estimate, so 0 leaves the estimate.
  uint32_t hint_events_per_packet = 0;

  // Absolute x, y and pressure over the profile's pen ranges, pen, rubber and
  // touch keys; "event1" by default.
  static InputDeviceSpec PenDigitizer(const Profile& profile, const std::string& node = "event1");
  // Multi-touch panel over the panel's pixels: x, y and pressure plus the
  // multi-touch axes and BTN_TOUCH, no pen tool; "event0", which the
  // handwriting library takes to be the touch panel.
  static InputDeviceSpec TouchPanel(const Profile& profile, const std::string& node = "event0");
  // Keys only, no absolute axes.
  static InputDeviceSpec Keyboard(const std::string& node = "event2");
};

// input_estimate_events_per_packet: (multi-touch slots + 1) + one per
// absolute axis (the slot count per multi-touch axis) + one per relative
// axis + 7 for keys and MSC.
uint32_t EstimateEventsPerPacket(const InputDeviceSpec& spec);
// evdev_compute_buffer_size: events a client's ring holds,
// roundup_pow_of_two(max(events per packet * 8, 64)), with the events per
// packet the larger of the driver's hint and the core's estimate.
uint32_t EvdevBufferSize(const InputDeviceSpec& spec);

// One event as a test writes it. time_us < 0 stamps it when it is written,
// on each reader's clock (CLOCK_REALTIME unless the reader set
// EVIOCSCLOCKID); otherwise it is the event's time in microseconds.
struct InputEventData {
  uint16_t type;
  uint16_t code;
  int32_t value;
  int64_t time_us = -1;
};

enum class PenTool { kPen, kRubber };

struct StrokePoint {
  int32_t x;            // panel column, or ABS_X when the stroke is raw
  int32_t y;            // panel row, or ABS_Y when the stroke is raw
  int32_t pressure;     // ABS_PRESSURE units
  int64_t time_us = -1; // as InputEventData::time_us
};

// Pen down at the first point, moves to the others, up at the last (pressure
// 0, then the tool leaves proximity).
struct Stroke {
  PenTool tool = PenTool::kPen;
  std::vector<StrokePoint> points;
  // Points are panel positions, converted to digitizer units over the panel
  // size so that value * panel_size / maximum gives the position back;
  // false: points are raw ABS_X / ABS_Y values.
  bool panel_units = true;
};

class InputDevice : public Model {
 public:
  InputDevice(Board& board, InputDeviceSpec spec, bool plugged = true);
  ~InputDevice() override;

  const InputDeviceSpec& spec() const { return spec_; }
  const std::string& path() const { return path_; }  // "/dev/input/<node>"

  // Hot-plug. Plug creates the entry after the device accepts opens; Unplug
  // hangs up every open descriptor (queued events are lost) and then removes
  // the entry. Both are no-ops when already in that state.
  void Plug();
  void Unplug();
  bool plugged() const;

  // Events as the driver sends them (input_event); readers get what the
  // input core lets through. Times given on the events: the packet takes
  // the time of the event that completes it.
  void Report(const std::vector<InputEventData>& events);
  // The same as Report: a driver has no way past the input core.
  void Write(const std::vector<InputEventData>& events) { Report(events); }
  // A pen stroke (through Report). The device must have ABS_X, ABS_Y and
  // ABS_PRESSURE.
  void WriteStroke(const Stroke& stroke);
  // The digitizer value for a panel position (axis ABS_X or ABS_Y).
  int32_t ToDeviceUnits(uint16_t axis, int32_t panel_position) const;

  // Descriptors of this device still open in the process, hung up or not.
  size_t open_clients();
  // Events the slowest reader has not read yet, so that a tool feeding the
  // device as fast as a library keeps up can wait instead of overflowing it.
  size_t unread();

  // While on, the time each SYN_REPORT is passed to the readers is kept, so
  // a tool can measure from pen report to panel update. Take hands over what
  // was kept and forgets it.
  void RecordSyncTimes(bool on);
  std::vector<std::chrono::steady_clock::time_point> TakeSyncTimes();

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;
  bool Read(int fd, void* buf, size_t count, ssize_t* result) override;
  // evdev_write: whole events are injected as if the device sent them.
  bool Write(int fd, const void* buf, size_t count, ssize_t* result) override;
  // A device added plugged gets its entry only here, once the board answers
  // for it.
  void Added() override;

 private:
  struct Client;
  void QueueSynDroppedLocked(Client& c);
  void FlushQueueLocked(Client& c, uint16_t type);
  // input_handle_event and input_get_disposition for one event.
  void HandleLocked(const InputEventData& e);
  // Whether the core passes e on (and the state it changes), as
  // input_get_disposition answers; *slot is set when ABS_MT_SLOT must go
  // first.
  bool PassesLocked(const InputEventData& e, bool* slot);
  // input_pass_values: the collected packet to every reader.
  void PassPacketLocked(int64_t time_us);
  void QueueLocked(Client& c, input_event ev);
  void HangUpLocked(Client& c);
  // Forgets clients whose reader closed its descriptor (evdev_release).
  void ReapLocked();
  void SpareLocked(std::unique_ptr<Client> c);
  // Puts the readiness byte into the reader's end or takes it out (only
  // possible with the reader's descriptor at hand) to match the ring.
  void SignalLocked(Client& c, int reader_fd);
  Client* FindLocked(int fd);
  int DoIoctlLocked(Client& c, int fd, unsigned long request, void* arg);
  const input_absinfo* AxisLocked(uint16_t code) const;

  InputDeviceSpec spec_;
  std::string path_;
  const bool plug_when_added_;
  mutable std::mutex mu_;
  bool plugged_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Client>> spare_clients_;  // gone ones, for the next opens
  std::vector<std::pair<dev_t, ino_t>> hung_;  // reader ends hung up by an unplug, maybe still open
  Client* grab_ = nullptr;
  // The input core's view of the device: current axis values and key states.
  std::vector<AbsAxis> state_axes_;
  std::vector<uint8_t> key_down_;
  // Multi-touch slots: the values of each slot's multi-touch axes, the slot
  // the driver selected and the slot the readers last heard of.
  std::vector<std::vector<int32_t>> slots_;
  int32_t slot_ = 0;
  int32_t reported_slot_ = 0;
  // The packet being collected (dev->vals), at most max_vals_ events.
  std::vector<input_event> vals_;
  size_t max_vals_ = 0;
  uint32_t ring_ = 0;  // events per client ring
  bool record_syncs_ = false;
  std::vector<std::chrono::steady_clock::time_point> sync_times_;
};

// The three devices of the default board: touch panel "event0", pen
// digitizer "event1", keyboard "event2".
struct StandardInput {
  InputDevice& touch;
  InputDevice& pen;
  InputDevice& keys;
};
StandardInput AddStandardInput(Board& board);

}  // namespace board
}  // namespace plovo
