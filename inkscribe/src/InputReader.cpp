// The pen input reader: every event device under /dev/input but the touch
// panel, read on a thread of its own over epoll; at each synchronisation the
// pen state becomes one point for the handler's draw queue.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/input.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

#include "internal.h"
#include "plovo/devio.h"

// The kernel hands out whole records of the caller's ABI: 16 bytes on the
// 32-bit device.
#if defined(__arm__)
static_assert(sizeof(struct input_event) == 16, "input_event is 16 bytes on the device");
#endif

int32_t max_pressure = 0;

namespace {

constexpr const char kInputDir[] = "/dev/input";
constexpr const char kTouchPanel[] = "event0";
constexpr int kMaxDevices = 50;
// Events taken per read: a pen packet is four or five events, so one read
// usually takes a whole packet (the kernel only returns whole events).
constexpr size_t kReadEvents = 64;
// Reads of kReadEvents at most when a resync empties a device's queue: more
// than any evdev ring holds, so a device that keeps sending cannot hold the
// reader there.
constexpr int kMaxDrainReads = 64;

struct Device {
  int fd = -1;
  bool pen_axes = false;  // reported a pressure range: its axes are the pen's
  bool dropping = false;  // SYN_DROPPED seen; events up to SYN_REPORT are torn
  bool touching = false;  // its last BTN_TOUCH was down: the pen's stroke is this device's
  char name[NAME_MAX + 1] = {};
};

// Pen state: written by the reader thread only (and by init before the thread
// exists); survives a stop and a new start.
int32_t g_pen_x = -1;
int32_t g_pen_y = -1;
int32_t g_pen_pressure = -1;
uint8_t g_tool = TOOL_PEN;
int32_t g_touch = 0;
int32_t g_prev_touch = 0;
// disptchEvent reads it on any client thread.
std::atomic<uint8_t> g_pen_down{0};

android::HandWriteHandler* g_handler = nullptr;
int g_epoll_fd = -1;
int g_wake_fd = -1;     // eventfd: stop wakes the wait at once
int g_inotify_fd = -1;  // IN_CREATE under /dev/input: devices plugged later
Device g_devices[kMaxDevices];
int g_device_count = 0;
bool g_running = false;
bool g_stop_request = false;  // guarded by g_reader_mutex
pthread_mutex_t g_reader_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_t g_reader_thread;
// A device fed from outside a table entry (the fuzz target).
Device g_detached;

Device* FindDevice(int fd) {
  for (int i = 0; i < g_device_count; ++i) {
    if (g_devices[i].fd == fd) return &g_devices[i];
  }
  return nullptr;
}

void DropDevice(Device* d, int err);

// Whether a device of this name is held and still alive. A device unplugged
// and plugged again under the same name may announce itself before the old
// descriptor's hang-up was read: the old one is dropped then.
bool Registered(const char* name) {
  for (int i = 0; i < g_device_count; ++i) {
    if (strcmp(g_devices[i].name, name) != 0) continue;
    struct pollfd p = {g_devices[i].fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      DropDevice(&g_devices[i], ENODEV);
      return false;
    }
    return true;
  }
  return false;
}

bool AddToEpoll(int fd) {
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  int r;
  do {
    r = epoll_ctl(g_epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool KeyBit(const uint8_t* bits, int code) { return (bits[code / 8] >> (code % 8)) & 1; }

// The pen's state as the input core holds it now (events not yet read
// included): position, pressure, tool and contact. Unchanged values are
// never sent again, so a reader that opens a device whose pen already
// hovers, or that lost events, takes them from here.
// At open, a stroke in progress on another device is left alone.
void ReadPenState(Device* d, bool at_open) {
  if (!d->pen_axes || d->fd < 0) return;
  if (at_open && g_touch != 0) return;
  struct input_absinfo abs = {};
  if (plovo::DevIoctl(d->fd, EVIOCGABS(ABS_X), &abs) == 0) g_pen_x = abs.value;
  if (plovo::DevIoctl(d->fd, EVIOCGABS(ABS_Y), &abs) == 0) g_pen_y = abs.value;
  if (plovo::DevIoctl(d->fd, EVIOCGABS(ABS_PRESSURE), &abs) == 0) g_pen_pressure = abs.value;
  uint8_t keys[KEY_MAX / 8 + 1] = {};
  if (plovo::DevIoctl(d->fd, EVIOCGKEY(sizeof(keys)), keys) >= 0) {
    d->touching = KeyBit(keys, BTN_TOUCH);
    g_touch = d->touching ? 1 : 0;
    if (KeyBit(keys, BTN_TOOL_RUBBER)) {
      g_tool = TOOL_RUBBER;
    } else if (KeyBit(keys, BTN_TOOL_PEN)) {
      g_tool = TOOL_PEN;
    }
  }
}

// Opens /dev/input/<name> and registers it; anything that fails only skips
// this device.
void OpenDevice(const char* name) {
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
  if (strcmp(name, kTouchPanel) == 0) {
    INK_LOGV("[inputReader] skip mt_touch input device %s\n", name);
    return;
  }
  if (Registered(name)) return;  // a second notification of a device we hold
  char path[PATH_MAX];
  snprintf(path, sizeof(path), "%s/%s", kInputDir, name);
  const int fd = plovo::DevOpen(path, O_RDWR);
  if (fd < 0) {
    INK_LOGE("[inputReader] open device failed! path: %s\n", path);
    return;
  }
  if (g_device_count >= kMaxDevices) {
    // The table is full: the device is not read, and its descriptor is not
    // kept open for nothing.
    INK_LOGE("[inputReader] too many input devices (%d), skip %s\n", kMaxDevices, path);
    close(fd);
    return;
  }
  Device& d = g_devices[g_device_count];
  d = Device();
  d.fd = fd;
  snprintf(d.name, sizeof(d.name), "%s", name);

  struct input_absinfo abs = {};
  if (plovo::DevIoctl(fd, EVIOCGABS(ABS_PRESSURE), &abs) < 0) {
    INK_LOGE("error to get ads params\n");
  } else {
    INK_LOGE(" ABS_PRESSURE : value %d, min %d, max %d, fuzz %d, flat %d, resolution %d\n", abs.value, abs.minimum,
             abs.maximum, abs.fuzz, abs.flat, abs.resolution);
    if (abs.maximum > max_pressure) max_pressure = abs.maximum;
    d.pen_axes = abs.maximum > 0;
  }
  // Start from where the pen is, not from -1: a pen already in range sends
  // only what changes from now on.
  ReadPenState(&d, true);

  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    INK_LOGV("[inputReader] fcntl F_GETFL error: %s\n", strerror(errno));
  } else if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    INK_LOGV("[inputReader] fcntl F_SETFL error: %s\n", strerror(errno));
  }

  if (!AddToEpoll(fd)) {
    INK_LOGE("[inputReader] epoll_ctl failed for %s: %s\n", path, strerror(errno));
    close(fd);
    return;
  }
  INK_LOGV("[inputReader] register %d success\n", fd);
  ++g_device_count;
}

// A device that is gone answers every read with ENODEV and stays readable
// (POLLHUP | POLLERR) for ever: keeping it in the set would spin the reader.
void DropDevice(Device* d, int err) {
  const int fd = d->fd;
  // The pen that wrote with this device is gone: its stroke ends as at a
  // pen-up, so the composer is released and the next pen's first contact
  // starts a new stroke instead of continuing this one.
  const bool ends_stroke = d->touching && g_touch != 0;
  epoll_ctl(g_epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  INK_LOGE("[inputReader] input %d (%s) gone: %s, closed\n", fd, d->name, strerror(err));
  close(fd);
  const int index = static_cast<int>(d - g_devices);
  for (int i = index + 1; i < g_device_count; ++i) g_devices[i - 1] = g_devices[i];
  --g_device_count;
  if (ends_stroke) {
    g_touch = 0;
    processEvent();
  }
}

void ReadNotifications() {
  // Aligned for the records the kernel writes into it.
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(g_inotify_fd, buf, sizeof(buf));
    if (n <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      if (e->len > 0 && (e->mask & (IN_CREATE | IN_ATTRIB)) != 0 && strncmp(e->name, "event", 5) == 0) {
        OpenDevice(e->name);
      }
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

// True when the event ends a packet torn by SYN_DROPPED: the caller then
// resynchronises (Resync) instead of handling what it read after it.
bool HandleEvent(Device* d, uint16_t type, uint16_t code, int32_t value) {
  if (type == EV_SYN && code == SYN_DROPPED) {
    INK_LOGE("[inputReader] events dropped by input %d\n", d->fd);
    d->dropping = true;
    return false;
  }
  if (d->dropping) {
    if (type != EV_SYN || code != SYN_REPORT) return false;
    d->dropping = false;
    return true;
  }
  switch (type) {
    case EV_ABS:
      if (code == ABS_X) {
        g_pen_x = value;
      } else if (code == ABS_Y) {
        g_pen_y = value;
      } else if (code == ABS_PRESSURE) {
        g_pen_pressure = value;
      }
      break;
    case EV_KEY:
      if (code == BTN_TOOL_RUBBER && value == 1) {
        g_tool = TOOL_RUBBER;
      } else if (code == BTN_TOOL_PEN && value == 1) {
        g_tool = TOOL_PEN;
      } else if (code == BTN_TOUCH) {
        g_touch = value;
        d->touching = value != 0;
      }
      break;
    case EV_SYN:
      processEvent();
      break;
    default:
      break;
  }
  return false;
}

// After SYN_DROPPED the events read so far describe a state the device has
// left. Everything still queued is older than the state the device reports
// now, so it is read and thrown away first and the state asked for after:
// handing the queued packets over after the current state would take the
// pen back along its path and draw a line where it never went. Events that
// arrive between the two are at least as new as the state and follow it.
void Resync(Device* d) {
  if (d->fd >= 0) {
    struct input_event buf[kReadEvents];
    for (int i = 0; i < kMaxDrainReads; ++i) {
      if (plovo::DevRead(d->fd, buf, sizeof(buf)) < static_cast<ssize_t>(sizeof(struct input_event))) break;
    }
  }
  ReadPenState(d, false);
  processEvent();
}

void ReadDevice(int fd, uint32_t events) {
  Device* d = FindDevice(fd);
  if (d == nullptr) return;
  struct input_event buf[kReadEvents];
  const ssize_t n = plovo::DevRead(fd, buf, sizeof(buf));
  if (n < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EINTR) return;
    if (err == ENODEV || (events & (EPOLLHUP | EPOLLERR)) != 0) {
      DropDevice(d, err);
      return;
    }
    INK_LOGE("[inputReader] could not get event\n");
    return;
  }
  if (n == 0 && (events & (EPOLLHUP | EPOLLERR)) != 0) {
    DropDevice(d, ENODEV);
    return;
  }
  if (n < static_cast<ssize_t>(sizeof(struct input_event))) {
    INK_LOGE("[inputReader] could not get event\n");
    return;
  }
  const size_t count = static_cast<size_t>(n) / sizeof(struct input_event);
  for (size_t i = 0; i < count; ++i) {
    // The device may be dropped by nothing here, so d stays valid.
    if (HandleEvent(d, buf[i].type, buf[i].code, buf[i].value)) {
      // The rest of this read is older than the state Resync takes.
      Resync(d);
      return;
    }
  }
}

void Emit(int32_t action) {
  float pressure;
  if (max_pressure > 0) {
    pressure = static_cast<float>(g_pen_pressure) / static_cast<float>(max_pressure);
  } else {
    // No device reported a pressure range: a pen without pressure sensing
    // counts as pressed fully, so the pressure pen types draw their full
    // width instead of dividing by zero.
    pressure = 1.0f;
  }
  if (g_handler == nullptr) return;
  g_handler->input_event_listener(input_point_t{action, g_pen_x, g_pen_y, pressure, g_tool});
}

}  // namespace

namespace inkscribe {

void ReaderBindHandler(void* handler) { g_handler = static_cast<android::HandWriteHandler*>(handler); }

void ReaderHandleEvent(uint16_t type, uint16_t code, int32_t value) {
  if (HandleEvent(&g_detached, type, code, value)) Resync(&g_detached);
}

void ReaderResetPenState() {
  g_pen_x = g_pen_y = g_pen_pressure = -1;
  g_tool = TOOL_PEN;
  g_touch = g_prev_touch = 0;
  g_pen_down = 0;
  g_detached = Device();
}

}  // namespace inkscribe

void processEvent() {
  if (g_touch == g_prev_touch) {
    if (g_touch == 1 && g_pen_down == 1) Emit(ACTION_MOVE);
    return;
  }
  g_prev_touch = g_touch;
  if (g_touch == 0) {
    const bool was_down = g_pen_down == 1;
    g_pen_down = 0;
    if (was_down) Emit(ACTION_UP);
  } else if (g_touch == 1) {
    g_pen_down = 1;
    Emit(ACTION_DOWN);
  }
}

void disptchEvent(input_point_t point) {
  if (g_pen_down != 1 || g_handler == nullptr) return;
  g_handler->input_event_listener(point);
}

int input_reader_init(void* handler) {
  INK_LOGV("[inputReader] input_reader_init\n");
  if (g_running) return 255;
  g_handler = static_cast<android::HandWriteHandler*>(handler);
  g_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (g_epoll_fd < 0) {
    INK_LOGE("[inputReader] epoll_create failed!\n");
    return 255;
  }
  g_device_count = 0;
  const std::string dir = plovo::ResolvePath(kInputDir);
  // Watch before the scan, so a device plugged during it is not missed (a
  // second notice of one already open is ignored).
  g_inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (g_inotify_fd >= 0 &&
      (inotify_add_watch(g_inotify_fd, dir.c_str(), IN_CREATE | IN_ATTRIB) < 0 || !AddToEpoll(g_inotify_fd))) {
    INK_LOGE("[inputReader] cannot watch %s: %s\n", kInputDir, strerror(errno));
    close(g_inotify_fd);
    g_inotify_fd = -1;
  }
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) OpenDevice(e->d_name);
    closedir(d);
  }
  g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_wake_fd >= 0 && !AddToEpoll(g_wake_fd)) {
    close(g_wake_fd);
    g_wake_fd = -1;
  }
  g_stop_request = false;
  if (pthread_create(&g_reader_thread, nullptr, input_reader_loop, nullptr) != 0) {
    INK_LOGE("[inputReader] pthread_create failed!\n");
    return 255;
  }
  g_running = true;
  INK_LOGV("[inputReader] thread start success!\n");
  return 0;
}

void* input_reader_loop(void*) {
  INK_LOGV("[inputReader] thread run...\n");
  for (;;) {
    pthread_mutex_lock(&g_reader_mutex);
    const bool stop = g_stop_request;
    pthread_mutex_unlock(&g_reader_mutex);
    if (stop) break;
    struct epoll_event ev;
    const int n = epoll_wait(g_epoll_fd, &ev, 1, 200);
    if (n < 0) {
      INK_LOGE("[inputReader] epoll_wait error:%s\n", strerror(errno));
      continue;
    }
    if (n == 0) continue;
    if (ev.data.fd == g_wake_fd) {
      uint64_t v;
      if (read(g_wake_fd, &v, sizeof(v)) < 0) {
        // Already drained; the stop request is read at the top.
      }
      continue;
    }
    if (ev.data.fd == g_inotify_fd) {
      ReadNotifications();
      continue;
    }
    ReadDevice(ev.data.fd, ev.events);
  }
  return nullptr;
}

void input_reader_exit() {
  if (!g_running) return;
  pthread_mutex_lock(&g_reader_mutex);
  g_stop_request = true;
  pthread_mutex_unlock(&g_reader_mutex);
  if (g_wake_fd >= 0) {
    const uint64_t one = 1;
    if (write(g_wake_fd, &one, sizeof(one)) < 0) {
      // The counter cannot overflow here; the 200 ms wait still ends the loop.
    }
  }
  pthread_join(g_reader_thread, nullptr);
  g_running = false;
  for (int i = 0; i < g_device_count; ++i) {
    INK_LOGV("[inputReader] close input %d\n", g_devices[i].fd);
    close(g_devices[i].fd);
  }
  g_device_count = 0;
  // The contact ends with the session: the next start takes the pen's state
  // from the devices, and a pen still down there begins with a pen-down.
  g_touch = g_prev_touch = 0;
  g_pen_down = 0;
  if (g_inotify_fd >= 0) close(g_inotify_fd);
  if (g_wake_fd >= 0) close(g_wake_fd);
  close(g_epoll_fd);
  g_inotify_fd = g_wake_fd = g_epoll_fd = -1;
  g_stop_request = false;
  INK_LOGV("[inputReader] thread exit done!\n");
}
