#define LOG_TAG "plovo-board-evdev"

#include "plovo/board/evdev.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <log/log.h>

#include <algorithm>

#include "plovo/board/trace.h"
#include "proc_refs.h"

namespace plovo {
namespace board {

namespace {

input_absinfo Range(int32_t min, int32_t max, int32_t resolution = 0) {
  input_absinfo a = {};
  a.minimum = min;
  a.maximum = max;
  a.resolution = resolution;
  return a;
}

void Stamp(input_event* ev, int64_t time_us, clockid_t clock) {
  if (time_us < 0) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    time_us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
  ev->input_event_sec = static_cast<decltype(ev->input_event_sec)>(time_us / 1000000);
  ev->input_event_usec = static_cast<decltype(ev->input_event_usec)>(time_us % 1000000);
}

// evdev answers bitmap requests in whole longs of the caller's ABI, as many
// as the kernel's BITS_TO_LONGS(max) gives, cut to the caller's length. The
// map is built on the stack: the kernel's answer costs the caller's process
// no memory, and a reader opening the device on its own thread must not
// leave allocations in that thread's arena.
class UserBits {
 public:
  explicit UserBits(unsigned max) : max_(std::min<unsigned>(max, KEY_MAX)) {}
  void Set(unsigned b) {
    if (b <= max_) map_[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  }
  template <typename Bits>
  UserBits& SetAll(const Bits& bits) {
    for (auto b : bits) Set(b);
    return *this;
  }
  int CopyOut(size_t size, void* arg) const {
    const size_t longs = (max_ + 8 * sizeof(long) - 1) / (8 * sizeof(long));
    const size_t len = std::min(longs * sizeof(long), size);
    if (arg == nullptr) return -EFAULT;
    memcpy(arg, map_, len);
    return static_cast<int>(len);
  }

 private:
  // KEY_MAX is the largest map evdev answers.
  static constexpr size_t kBytes = (KEY_MAX / (8 * sizeof(long)) + 1) * sizeof(long);
  unsigned max_;
  uint8_t map_[kBytes] = {};
};

std::string RequestName(unsigned long request) {
  const unsigned long masked = request & ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT);
  if (request == EVIOCGVERSION) return "EVIOCGVERSION";
  if (request == EVIOCGID) return "EVIOCGID";
  if (request == EVIOCGRAB) return "EVIOCGRAB";
  if (request == EVIOCSCLOCKID) return "EVIOCSCLOCKID";
  if (masked == EVIOCGNAME(0)) return "EVIOCGNAME";
  if (masked == EVIOCGPROP(0)) return "EVIOCGPROP";
  if (masked == EVIOCGKEY(0)) return "EVIOCGKEY";
  if (_IOC_TYPE(request) == 'E' && _IOC_DIR(request) == _IOC_READ) {
    if ((_IOC_NR(request) & ~EV_MAX) == _IOC_NR(EVIOCGBIT(0, 0))) return "EVIOCGBIT";
    if ((_IOC_NR(request) & ~ABS_MAX) == _IOC_NR(EVIOCGABS(0))) return "EVIOCGABS";
  }
  char buf[32];
  snprintf(buf, sizeof(buf), "0x%lx", request);
  return buf;
}

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// input_is_mt_value: the axes kept per slot.
bool IsMtValue(uint16_t code) { return code >= ABS_MT_TOUCH_MAJOR && code <= ABS_MT_TOOL_Y; }
// input_is_mt_axis: the axes counted once per slot.
bool IsMtAxis(uint16_t code) { return code == ABS_MT_SLOT || IsMtValue(code); }

bool Has(const std::vector<uint16_t>& codes, uint16_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

const AbsAxis* FindAxis(const InputDeviceSpec& spec, uint16_t code) {
  for (const auto& a : spec.axes) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

// Slots of a device that declares ABS_MT_SLOT (input_mt_init_slots).
int32_t SlotCount(const InputDeviceSpec& spec) {
  const AbsAxis* slot = FindAxis(spec, ABS_MT_SLOT);
  return slot != nullptr ? slot->info.maximum + 1 : 0;
}

uint32_t RoundUpPow2(uint32_t v) {
  uint32_t r = 1;
  while (r < v) r <<= 1;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
InputDeviceSpec InputDeviceSpec::PenDigitizer(const Profile& profile, const std::string& node) {
  InputDeviceSpec s;
  s.node = node;
  s.name = "plovo pen digitizer";
  s.id = input_id{BUS_I2C, 0x504c, 0x0001, 0x0100};
  s.keys = {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS, BTN_STYLUS2};
  s.axes = {{ABS_X, Range(0, profile.pen_max_x, 100)},
            {ABS_Y, Range(0, profile.pen_max_y, 100)},
            {ABS_PRESSURE, Range(0, profile.pen_max_pressure)}};
  s.props = {INPUT_PROP_DIRECT};
  return s;
}

InputDeviceSpec InputDeviceSpec::TouchPanel(const Profile& profile, const std::string& node) {
  InputDeviceSpec s;
  s.node = node;
  s.name = "plovo touch panel";
  s.id = input_id{BUS_I2C, 0x504c, 0x0002, 0x0100};
  s.keys = {BTN_TOUCH};
  const int32_t w = static_cast<int32_t>(profile.xres) - 1;
  const int32_t h = static_cast<int32_t>(profile.yres) - 1;
  s.axes = {{ABS_X, Range(0, w)},
            {ABS_Y, Range(0, h)},
            {ABS_PRESSURE, Range(0, 255)},
            {ABS_MT_SLOT, Range(0, 9)},
            {ABS_MT_TOUCH_MAJOR, Range(0, 255)},
            {ABS_MT_POSITION_X, Range(0, w)},
            {ABS_MT_POSITION_Y, Range(0, h)},
            {ABS_MT_TRACKING_ID, Range(0, 65535)},
            {ABS_MT_PRESSURE, Range(0, 255)}};
  s.props = {INPUT_PROP_DIRECT};
  return s;
}

InputDeviceSpec InputDeviceSpec::Keyboard(const std::string& node) {
  InputDeviceSpec s;
  s.node = node;
  s.name = "plovo keys";
  s.id = input_id{BUS_HOST, 0x504c, 0x0003, 0x0100};
  s.keys = {KEY_BACK, KEY_HOME, KEY_MENU, KEY_POWER, KEY_VOLUMEDOWN, KEY_VOLUMEUP};
  return s;
}

uint32_t EstimateEventsPerPacket(const InputDeviceSpec& spec) {
  int32_t mt_slots = SlotCount(spec);
  if (mt_slots == 0) {
    if (const AbsAxis* id = FindAxis(spec, ABS_MT_TRACKING_ID)) {
      mt_slots = std::min(std::max(id->info.maximum - id->info.minimum + 1, 2), 32);
    } else if (FindAxis(spec, ABS_MT_POSITION_X) != nullptr) {
      mt_slots = 2;
    }
  }
  uint32_t events = static_cast<uint32_t>(mt_slots) + 1;  // SYN_MT_REPORT and SYN_REPORT
  for (const auto& a : spec.axes) events += IsMtAxis(a.code) ? static_cast<uint32_t>(mt_slots) : 1;
  events += static_cast<uint32_t>(spec.rel.size());
  return events + 7;
}

uint32_t EvdevBufferSize(const InputDeviceSpec& spec) {
  const uint32_t per_packet = std::max(spec.hint_events_per_packet, EstimateEventsPerPacket(spec));
  return RoundUpPow2(std::max<uint32_t>(per_packet * 8, 64));
}

// ---------------------------------------------------------------------------
// One open of the device. The reader holds the read end of a pipe; the model
// keeps the write end and no reference to the reader's, so the reader's last
// close releases it at once and our end reports POLLERR: that is how the
// board learns of evdev_release. Events live in a ring of client_buffer
// slots as in struct evdev_client and are read through the seam (DevRead);
// the pipe only carries readiness: one byte waits in it while a complete
// packet is queued, so poll and epoll report POLLIN exactly then. A pipe,
// not a socket: a socket whose peer is gone reports POLLIN for ever, which a
// gone device with nothing queued never does (evdev_poll).
struct InputDevice::Client {
  int model_fd = -1;
  FileId id;
  clockid_t clock = CLOCK_REALTIME;
  std::vector<input_event> buffer;
  uint32_t head = 0, tail = 0, packet_head = 0;
  bool signalled = false;  // the readiness byte is in the reader's end
};

InputDevice::InputDevice(Board& board, InputDeviceSpec spec, bool plugged)
    : Model(board), spec_(std::move(spec)), path_("/dev/input/" + spec_.node), plug_when_added_(plugged) {
  ring_ = EvdevBufferSize(spec_);
  // input_register_device: room for the hint plus the slot and sync events.
  max_vals_ = std::max(spec_.hint_events_per_packet, EstimateEventsPerPacket(spec_)) + 2;
  board_.MakeDirs("/dev/input");
}

InputDevice::~InputDevice() { Unplug(); }

void InputDevice::Added() {
  // evdev_connect sets the device up whole before cdev_device_add makes its
  // node appear: a reader woken by the entry must find the board answering.
  if (plug_when_added_) Plug();
}

bool InputDevice::plugged() const {
  std::lock_guard<std::mutex> lock(mu_);
  return plugged_;
}

size_t InputDevice::unread() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t most = 0;
  for (const auto& c : clients_) {
    const size_t n = c->buffer.empty() ? 0 : (c->head - c->tail) & (c->buffer.size() - 1);
    most = std::max(most, n);
  }
  return most;
}

size_t InputDevice::open_clients() {
  std::lock_guard<std::mutex> lock(mu_);
  ReapLocked();
  // Descriptors hung up by an unplug stay open until the reader closes them;
  // the kernel keeps their evdev_client until evdev_release as well.
  if (!hung_.empty()) {
    std::map<FileId, int> fds;
    if (CountDescriptors(&fds)) {
      hung_.erase(std::remove_if(hung_.begin(), hung_.end(), [&](const FileId& id) { return fds[id] == 0; }),
                  hung_.end());
    }
  }
  return clients_.size() + hung_.size();
}

void InputDevice::Plug() {
  std::lock_guard<std::mutex> lock(mu_);
  if (plugged_) return;
  // A fresh device: the input core's state starts at zero.
  state_axes_ = spec_.axes;
  for (auto& a : state_axes_) a.info.value = 0;
  key_down_.assign(KEY_CNT, 0);
  slots_.assign(static_cast<size_t>(SlotCount(spec_)),
                std::vector<int32_t>(ABS_MT_TOOL_Y - ABS_MT_TOUCH_MAJOR + 1, 0));
  slot_ = reported_slot_ = 0;
  vals_.clear();
  // Opens are accepted before the entry exists, so a reader woken by the
  // entry's IN_CREATE can open it at once.
  plugged_ = true;
  if (!board_.MakeDirs("/dev/input") || !board_.WriteFile(path_, "", 0660)) {
    ALOGE("%s: cannot create the entry: %s", path_.c_str(), strerror(errno));
  }
}

void InputDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!plugged_) return;
  plugged_ = false;
  ReapLocked();
  // evdev_disconnect hangs up the clients before the node goes away.
  for (auto& c : clients_) {
    hung_.push_back(c->id);
    HangUpLocked(*c);
    SpareLocked(std::move(c));
  }
  clients_.clear();
  grab_ = nullptr;
  if (!board_.Remove(path_)) ALOGE("%s: cannot remove the entry: %s", path_.c_str(), strerror(errno));
}

void InputDevice::HangUpLocked(Client& c) {
  // The reader's end now reports POLLHUP, and POLLIN only if a packet was
  // queued (its byte stays, as evdev_poll keeps reporting the client's
  // unread packet); reads answer ENODEV here from now on. evdev_poll adds
  // POLLERR, which no pipe can report: readers must take either as gone.
  close(c.model_fd);
  c.model_fd = -1;
}

namespace {

// One readiness byte into a pipe. A reader that closed its end meanwhile
// makes the write fail with EPIPE; the SIGPIPE that comes with it is taken
// back here rather than delivered to the process.
bool WriteReadinessByte(int fd) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const char byte = 1;
  const ssize_t n = write(fd, &byte, 1);
  const int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    const timespec none = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n == 1;
}

}  // namespace

void InputDevice::ReapLocked() {
  for (size_t i = 0; i < clients_.size();) {
    Client& c = *clients_[i];
    pollfd p = {c.model_fd, 0, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLERR) == 0) {
      ++i;
      continue;
    }
    // evdev_release: the grab ends with its descriptor.
    if (grab_ == &c) grab_ = nullptr;
    HangUpLocked(c);
    SpareLocked(std::move(clients_[i]));
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void InputDevice::SpareLocked(std::unique_ptr<Client> c) {
  // The kernel keeps its clients in its own memory; the model keeps a few
  // gone ones for the next opens, so that an open on a library's thread
  // does not take a ring from that thread's allocator each time (a soak
  // that re-plugs would count them as the library's).
  constexpr size_t kSpareClients = 4;
  if (spare_clients_.size() < kSpareClients) spare_clients_.push_back(std::move(c));
}

void InputDevice::SignalLocked(Client& c, int reader_fd) {
  const bool readable = c.packet_head != c.tail;
  if (readable && !c.signalled) {
    c.signalled = WriteReadinessByte(c.model_fd);
    // A reader gone meanwhile is reaped at the next look; nothing to say.
    if (!c.signalled && errno != EPIPE) ALOGE("%s: cannot signal a reader: %s", spec_.node.c_str(), strerror(errno));
  } else if (!readable && c.signalled && reader_fd >= 0) {
    // Only the model reads the pipe, under mu_: a byte seen is still there.
    pollfd p = {reader_fd, POLLIN, 0};
    char byte;
    c.signalled = !(poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0 && read(reader_fd, &byte, 1) == 1);
  }
}

bool InputDevice::Open(const char* system_path, const char*, int flags, mode_t, int* result) {
  if (path_ != system_path) return false;
  std::lock_guard<std::mutex> lock(mu_);
  ReapLocked();
  int err = 0;
  int fd = -1;
  if (!plugged_) {
    err = ENOENT;
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      err = errno;
    } else {
      std::unique_ptr<Client> c;
      if (spare_clients_.empty()) {
        c = std::make_unique<Client>();
      } else {
        // A fresh client, with the ring's room of one that is gone.
        std::vector<input_event> room = std::move(spare_clients_.back()->buffer);
        c = std::move(spare_clients_.back());
        spare_clients_.pop_back();
        *c = Client();
        c->buffer = std::move(room);
      }
      c->model_fd = ends[1];
      c->buffer.assign(ring_, input_event{});
      fd = ends[0];
      bool ok = IdentifyFd(fd, &c->id) && fcntl(c->model_fd, F_SETFL, O_NONBLOCK) == 0 &&
                ((flags & O_CLOEXEC) != 0 || fcntl(fd, F_SETFD, 0) == 0) &&
                ((flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, O_NONBLOCK) == 0);
      if (!ok) {
        err = errno != 0 ? errno : EIO;
        close(c->model_fd);
        close(fd);
        fd = -1;
      } else {
        clients_.push_back(std::move(c));
        board_.OwnFd(fd, this);
      }
    }
  }
  board_.journal().AddOpen(spec_.node, flags, fd >= 0 ? fd : -err);
  *result = fd;
  if (fd < 0) errno = err;
  return true;
}

bool InputDevice::Read(int fd, void* buf, size_t count, ssize_t* result) {
  // evdev_read, for the caller's ABI (16-byte events on the 32-bit device).
  const size_t size = sizeof(input_event);
  auto answer = [&](ssize_t r) {
    *result = r < 0 ? -1 : r;
    if (r < 0) errno = static_cast<int>(-r);
    return true;
  };
  if (count != 0 && count < size) return answer(-EINVAL);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      Client* c = plugged_ ? FindLocked(fd) : nullptr;
      if (c == nullptr) return answer(-ENODEV);
      const int fl = fcntl(fd, F_GETFL);
      const bool nonblock = fl >= 0 && (fl & O_NONBLOCK) != 0;
      if (c->packet_head == c->tail && nonblock) {
        SignalLocked(*c, fd);
        return answer(-EAGAIN);
      }
      if (count == 0) return answer(0);
      if (buf == nullptr) return answer(-EFAULT);
      size_t done = 0;
      const uint32_t mask = static_cast<uint32_t>(c->buffer.size()) - 1;
      while (done + size <= count && c->packet_head != c->tail) {
        memcpy(static_cast<uint8_t*>(buf) + done, &c->buffer[c->tail], size);
        c->tail = (c->tail + 1) & mask;
        done += size;
      }
      SignalLocked(*c, fd);
      if (done > 0) return answer(static_cast<ssize_t>(done));
    }
    // Blocking and nothing complete: wait on the reader's own descriptor for
    // the readiness byte or the hang-up, as evdev_read sleeps on the client's
    // wait queue. The lock is not held, so writers and unplugs go on.
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return answer(-errno);
  }
}
InputDevice::Client* InputDevice::FindLocked(int fd) {
  FileId id;
  if (!IdentifyFd(fd, &id)) return nullptr;
  for (auto& c : clients_) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

const input_absinfo* InputDevice::AxisLocked(uint16_t code) const {
  for (const auto& a : state_axes_) {
    if (a.code == code) return &a.info;
  }
  return nullptr;
}

bool InputDevice::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  std::lock_guard<std::mutex> lock(mu_);
  if (request == EVIOCGRAB) ReapLocked();  // a grab whose descriptor closed is gone
  Client* c = plugged_ ? FindLocked(fd) : nullptr;
  // After an unplug every request of an old descriptor fails as evdev's do.
  const int r = c == nullptr ? -ENODEV : DoIoctlLocked(*c, fd, request, arg);
  if (board_.journal().keeping()) {
    board_.journal().Add(JournalEntry{spec_.node, RequestName(request), Bytes(&request, sizeof(uint32_t)), r});
  }
  *result = r < 0 ? -1 : r;
  if (r < 0) errno = -r;
  return true;
}

int InputDevice::DoIoctlLocked(Client& c, int fd, unsigned long request, void* arg) {
  if (_IOC_TYPE(request) != 'E') return -EINVAL;
  if (request == EVIOCGVERSION) {
    if (arg == nullptr) return -EFAULT;
    const int version = EV_VERSION;
    memcpy(arg, &version, sizeof(version));
    return 0;
  }
  if (request == EVIOCGID) {
    if (arg == nullptr) return -EFAULT;
    memcpy(arg, &spec_.id, sizeof(spec_.id));
    return 0;
  }
  if (request == EVIOCGRAB) {
    // The argument is the value itself, not a pointer to it.
    if (arg != nullptr) {
      if (grab_ != nullptr) return -EBUSY;
      grab_ = &c;
      return 0;
    }
    if (grab_ != &c) return -EINVAL;
    grab_ = nullptr;
    return 0;
  }
  if (request == EVIOCSCLOCKID) {
    if (arg == nullptr) return -EFAULT;
    int clock;
    memcpy(&clock, arg, sizeof(clock));
    if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC && clock != CLOCK_BOOTTIME) return -EINVAL;
    if (c.clock != clock) {
      c.clock = clock;
      // evdev_set_clk_type: events stamped on the old clock are flushed and
      // SYN_DROPPED (on the new clock) takes their place, only when something
      // was queued. packet_head stays, so it is read with the next packet.
      if (c.head != c.tail) {
        c.packet_head = c.head = c.tail;
        QueueSynDroppedLocked(c);
      }
      SignalLocked(c, fd);
    }
    return 0;
  }
  const size_t size = _IOC_SIZE(request);
  const unsigned long masked = request & ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT);
  if (masked == EVIOCGNAME(0)) {
    // Like the kernel: the length copied including the terminator, and no
    // terminator when the caller's buffer is too short for it.
    if (arg == nullptr) return -EFAULT;
    const size_t len = std::min(spec_.name.size() + 1, size);
    memcpy(arg, spec_.name.c_str(), len);
    return static_cast<int>(len);
  }
  if (masked == EVIOCGPROP(0)) return UserBits(INPUT_PROP_MAX).SetAll(spec_.props).CopyOut(size, arg);
  if (masked == EVIOCGKEY(0)) {
    // evdev_handle_get_val: the keys down now; key events still queued for
    // this client are dropped, as the state already holds them, and a copy
    // that fails leaves SYN_DROPPED instead.
    UserBits down(KEY_MAX);
    for (uint16_t k : spec_.keys) {
      if (k < key_down_.size() && key_down_[k] != 0) down.Set(k);
    }
    FlushQueueLocked(c, EV_KEY);
    const int r = down.CopyOut(size, arg);
    if (r < 0) QueueSynDroppedLocked(c);
    SignalLocked(c, fd);
    return r;
  }
  if (_IOC_DIR(request) == _IOC_READ) {
    const unsigned nr = _IOC_NR(request);
    if ((nr & ~EV_MAX) == _IOC_NR(EVIOCGBIT(0, 0))) {
      switch (nr & EV_MAX) {
        case 0: {
          UserBits types(EV_MAX);
          types.Set(EV_SYN);
          if (!spec_.keys.empty()) types.Set(EV_KEY);
          if (!spec_.rel.empty()) types.Set(EV_REL);
          if (!spec_.axes.empty()) types.Set(EV_ABS);
          if (!spec_.msc.empty()) types.Set(EV_MSC);
          return types.CopyOut(size, arg);
        }
        case EV_KEY: return UserBits(KEY_MAX).SetAll(spec_.keys).CopyOut(size, arg);
        case EV_ABS: {
          UserBits codes(ABS_MAX);
          for (const auto& a : spec_.axes) codes.Set(a.code);
          return codes.CopyOut(size, arg);
        }
        case EV_REL: return UserBits(REL_MAX).SetAll(spec_.rel).CopyOut(size, arg);
        case EV_MSC: return UserBits(MSC_MAX).SetAll(spec_.msc).CopyOut(size, arg);
        case EV_LED: return UserBits(LED_MAX).CopyOut(size, arg);
        case EV_SND: return UserBits(SND_MAX).CopyOut(size, arg);
        case EV_FF: return UserBits(FF_MAX).CopyOut(size, arg);
        case EV_SW: return UserBits(SW_MAX).CopyOut(size, arg);
        default: return -EINVAL;
      }
    }
    if ((nr & ~ABS_MAX) == _IOC_NR(EVIOCGABS(0))) {
      // A device without axes refuses; one with axes answers zeros for an
      // axis it does not have, as evdev does.
      if (spec_.axes.empty()) return -EINVAL;
      if (arg == nullptr) return -EFAULT;
      const input_absinfo* a = AxisLocked(static_cast<uint16_t>(nr & ABS_MAX));
      const input_absinfo zero = {};
      memcpy(arg, a != nullptr ? a : &zero, std::min(size, sizeof(input_absinfo)));
      return 0;
    }
  }
  return -EINVAL;
}

// ---------------------------------------------------------------------------
void InputDevice::QueueSynDroppedLocked(Client& c) {
  // evdev_queue_syn_dropped: a full ring keeps only the new SYN_DROPPED.
  input_event dropped = {};
  dropped.type = EV_SYN;
  dropped.code = SYN_DROPPED;
  Stamp(&dropped, -1, c.clock);
  const uint32_t mask = static_cast<uint32_t>(c.buffer.size()) - 1;
  c.buffer[c.head] = dropped;
  c.head = (c.head + 1) & mask;
  if (c.head == c.tail) c.packet_head = c.tail = (c.head - 1) & mask;
}

void InputDevice::FlushQueueLocked(Client& c, uint16_t type) {
  // __evdev_flush_queue: drops the events of one type, then the packets
  // left empty; a leading SYN_REPORT stays.
  const uint32_t mask = static_cast<uint32_t>(c.buffer.size()) - 1;
  uint32_t head = c.tail;
  c.packet_head = c.tail;
  unsigned num = 1;
  for (uint32_t i = c.tail; i != c.head; i = (i + 1) & mask) {
    const input_event ev = c.buffer[i];
    const bool is_report = ev.type == EV_SYN && ev.code == SYN_REPORT;
    if (ev.type == type) continue;
    if (is_report && num == 0) continue;
    if (head != i) c.buffer[head] = ev;
    ++num;
    head = (head + 1) & mask;
    if (is_report) {
      num = 0;
      c.packet_head = head;
    }
  }
  c.head = head;
}

void InputDevice::QueueLocked(Client& c, input_event ev) {
  // __pass_event: the event that makes head meet tail drops every unread
  // event and leaves SYN_DROPPED followed by this event, readable once the
  // next SYN_REPORT completes the packet.
  const uint32_t mask = static_cast<uint32_t>(c.buffer.size()) - 1;
  c.buffer[c.head] = ev;
  c.head = (c.head + 1) & mask;
  if (c.head == c.tail) {
    c.tail = (c.head - 2) & mask;
    input_event& dropped = c.buffer[c.tail];
    dropped.type = EV_SYN;
    dropped.code = SYN_DROPPED;
    dropped.value = 0;
    dropped.input_event_sec = ev.input_event_sec;
    dropped.input_event_usec = ev.input_event_usec;
    c.packet_head = c.tail;
  }
  if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
    c.packet_head = c.head;
    SignalLocked(c, -1);
  }
}

void InputDevice::PassPacketLocked(int64_t time_us) {
  // evdev_events: one time for the whole packet, on each client's clock.
  if (record_syncs_) sync_times_.push_back(std::chrono::steady_clock::now());
  // Before the readers' stamps, so a tracer can tell each read report by its
  // time stamp.
  if (BoardTracing()) {
    BoardEvent e;
    e.kind = BoardEvent::kReportWritten;
    e.device = spec_.node.c_str();
    e.t = std::chrono::steady_clock::now();
    if (const input_absinfo* a = AxisLocked(ABS_X)) e.x = a->value;
    if (const input_absinfo* a = AxisLocked(ABS_Y)) e.y = a->value;
    e.touching = BTN_TOUCH < key_down_.size() && key_down_[BTN_TOUCH] != 0;
    BoardTrace(e);
  }
  for (auto& c : clients_) {
    if (grab_ != nullptr && grab_ != c.get()) continue;
    input_event stamp = {};
    Stamp(&stamp, time_us, c->clock);
    for (input_event ev : vals_) {
      ev.input_event_sec = stamp.input_event_sec;
      ev.input_event_usec = stamp.input_event_usec;
      QueueLocked(*c, ev);
    }
  }
}

bool InputDevice::PassesLocked(const InputEventData& e, bool* slot) {
  *slot = false;
  switch (e.type) {
    case EV_SYN:
      return e.code == SYN_REPORT || e.code == SYN_MT_REPORT || e.code == SYN_CONFIG;
    case EV_KEY: {
      if (!Has(spec_.keys, e.code) || e.code == KEY_RESERVED) return false;
      if (e.value == 2) return true;  // autorepeat leaves the state alone
      const uint8_t down = e.value != 0;
      if (key_down_[e.code] == down) return false;
      key_down_[e.code] = down;
      return true;
    }
    case EV_ABS: {
      // input_handle_abs_event (no fuzz on the board's axes).
      if (FindAxis(spec_, e.code) == nullptr) return false;
      if (e.code == ABS_MT_SLOT) {
        // Staged; sent before the next value of another slot.
        if (e.value >= 0 && e.value < static_cast<int32_t>(slots_.size())) slot_ = e.value;
        return false;
      }
      int32_t* old = nullptr;
      bool new_slot = false;
      if (!IsMtValue(e.code)) {
        for (auto& a : state_axes_) {
          if (a.code == e.code) old = &a.info.value;
        }
      } else if (!slots_.empty()) {
        old = &slots_[static_cast<size_t>(slot_)][e.code - ABS_MT_TOUCH_MAJOR];
        new_slot = slot_ != reported_slot_;
      }
      if (old != nullptr) {
        if (*old == e.value) return false;
        *old = e.value;
      }
      if (new_slot) {
        reported_slot_ = slot_;
        for (auto& a : state_axes_) {
          if (a.code == ABS_MT_SLOT) a.info.value = slot_;
        }
        *slot = true;
      }
      return true;
    }
    case EV_REL:
      return Has(spec_.rel, e.code) && e.value != 0;
    case EV_MSC:
      return Has(spec_.msc, e.code);
    default:
      return false;  // a type the device does not declare
  }
}

void InputDevice::HandleLocked(const InputEventData& e) {
  bool slot = false;
  if (!PassesLocked(e, &slot)) return;
  auto add = [&](uint16_t type, uint16_t code, int32_t value) {
    input_event ev = {};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    vals_.push_back(ev);
  };
  if (slot) add(EV_ABS, ABS_MT_SLOT, reported_slot_);
  add(e.type, e.code, e.value);
  if (e.type == EV_SYN && e.code == SYN_REPORT) {
    // A packet with nothing but its SYN_REPORT is never flushed.
    if (vals_.size() >= 2) PassPacketLocked(e.time_us);
    vals_.clear();
  } else if (vals_.size() >= max_vals_ - 2) {
    // A packet longer than the device's hint goes out in parts.
    add(EV_SYN, SYN_REPORT, 0);
    PassPacketLocked(e.time_us);
    vals_.clear();
  }
}

void InputDevice::Report(const std::vector<InputEventData>& events) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!plugged_) return;
  ReapLocked();
  for (const auto& e : events) HandleLocked(e);
}

bool InputDevice::Write(int fd, const void* buf, size_t count, ssize_t* result) {
  // evdev_write: a buffer shorter than one event is refused; whole events
  // are injected (input_inject_event), their times ignored; a part event at
  // the end is left unread.
  const size_t size = sizeof(input_event);
  auto answer = [&](ssize_t r) {
    *result = r < 0 ? -1 : r;
    if (r < 0) errno = static_cast<int>(-r);
    return true;
  };
  if (count != 0 && count < size) return answer(-EINVAL);
  std::lock_guard<std::mutex> lock(mu_);
  if (!plugged_ || FindLocked(fd) == nullptr) return answer(-ENODEV);
  size_t done = 0;
  for (; done + size <= count; done += size) {
    if (buf == nullptr) return answer(done > 0 ? static_cast<ssize_t>(done) : -EFAULT);
    input_event ev;
    memcpy(&ev, static_cast<const uint8_t*>(buf) + done, size);
    HandleLocked(InputEventData{ev.type, ev.code, ev.value});
  }
  board_.journal().Add(JournalEntry{spec_.node, "write", Bytes(buf, done), static_cast<int>(done)});
  return answer(static_cast<ssize_t>(done));
}

int32_t InputDevice::ToDeviceUnits(uint16_t axis, int32_t panel_position) const {
  const Profile& p = board_.profile();
  const int64_t size = axis == ABS_X ? p.xres : p.yres;
  int64_t max = 0;
  for (const auto& a : spec_.axes) {
    if (a.code == axis) max = a.info.maximum;
  }
  if (size <= 0 || max <= 0) return panel_position;
  // Round up so that the reader's value * size / max (truncating) lands on
  // the position again; exact while max >= size.
  const int64_t scaled = static_cast<int64_t>(panel_position) * max;
  return static_cast<int32_t>(scaled >= 0 ? (scaled + size - 1) / size : scaled / size);
}

void InputDevice::WriteStroke(const Stroke& stroke) {
  if (stroke.points.empty()) return;
  const uint16_t tool = stroke.tool == PenTool::kRubber ? BTN_TOOL_RUBBER : BTN_TOOL_PEN;
  auto x = [&](const StrokePoint& p) { return stroke.panel_units ? ToDeviceUnits(ABS_X, p.x) : p.x; };
  auto y = [&](const StrokePoint& p) { return stroke.panel_units ? ToDeviceUnits(ABS_Y, p.y) : p.y; };
  const StrokePoint& first = stroke.points.front();
  const int64_t t0 = first.time_us;
  Report({{EV_KEY, tool, 1, t0},
          {EV_ABS, ABS_X, x(first), t0},
          {EV_ABS, ABS_Y, y(first), t0},
          {EV_ABS, ABS_PRESSURE, first.pressure, t0},
          {EV_KEY, BTN_TOUCH, 1, t0},
          {EV_SYN, SYN_REPORT, 0, t0}});
  for (size_t i = 1; i < stroke.points.size(); ++i) {
    const StrokePoint& p = stroke.points[i];
    Report({{EV_ABS, ABS_X, x(p), p.time_us},
            {EV_ABS, ABS_Y, y(p), p.time_us},
            {EV_ABS, ABS_PRESSURE, p.pressure, p.time_us},
            {EV_SYN, SYN_REPORT, 0, p.time_us}});
  }
  const int64_t t1 = stroke.points.back().time_us;
  Report({{EV_ABS, ABS_PRESSURE, 0, t1}, {EV_KEY, BTN_TOUCH, 0, t1}, {EV_SYN, SYN_REPORT, 0, t1}});
  Report({{EV_KEY, tool, 0, t1}, {EV_SYN, SYN_REPORT, 0, t1}});
}

void InputDevice::RecordSyncTimes(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  record_syncs_ = on;
}

std::vector<std::chrono::steady_clock::time_point> InputDevice::TakeSyncTimes() {
  std::vector<std::chrono::steady_clock::time_point> out;
  std::lock_guard<std::mutex> lock(mu_);
  out.swap(sync_times_);
  return out;
}

StandardInput AddStandardInput(Board& board) {
  InputDevice& touch = board.Add<InputDevice>(InputDeviceSpec::TouchPanel(board.profile()));
  InputDevice& pen = board.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board.profile()));
  InputDevice& keys = board.Add<InputDevice>(InputDeviceSpec::Keyboard());
  return StandardInput{touch, pen, keys};
}

}  // namespace board
}  // namespace plovo
