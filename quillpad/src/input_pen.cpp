// Pen input device reader: device scan, hot-plug, the input thread's poll
// loop, the input side's pause switch and stop, and the looper thread with
// its message handler.
#define LOG_TAG "QOR_DRAW-JNI_INPUT"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include <cutils/properties.h>
#include <screenmode/screenmode.h>

#include "input_pen.h"
#include "plovo/devio.h"

input_device_t* input_devices = nullptr;
const char* device_path = "/dev/input";
pthread_t input_thread;
pthread_t looper_thread;

pollfd* g_poll_fds = nullptr;
int g_poll_count = 0;
char** g_device_paths = nullptr;
pen_slot_state* g_pen_slots = nullptr;
std::atomic<int32_t> g_hw_rotation{-1};

std::mutex g_suspend_mutex;
bool g_input_suspended = false;
std::mutex g_looper_mutex;
bool g_looper_exit = false;

namespace {

int g_watch = -1;
// Start and stop run on the Java thread (serialised by the Java side).
bool start_flag = false;
input_callback* g_input_callback = nullptr;
// Capacity of the three slot arrays (they only grow).
int g_slot_capacity = 0;
Draw* g_input_draw = nullptr;  // the record the running threads use

// Events taken from a device in one read.
constexpr size_t kEventsPerRead = 64;
// Reads spent at most on emptying a device's queue after an overflow: many
// times a pen's ring, so that only a device flooding faster than it can be
// read stops the drain early.
constexpr int kMaxDrainReads = 32;

// Each slot's pen state as read when its device was opened, indexed like
// the slots.
pen_device_state* g_open_states = nullptr;

// Stop request of the input thread. Set before SIGUSR1 is sent and checked
// before every wait.
std::atomic<bool> g_input_stop{false};

// Grows the slot arrays to hold `count` entries; new entries are zero.
bool ReserveSlots(int count) {
  if (count <= g_slot_capacity) return true;
  int cap = g_slot_capacity == 0 ? 4 : g_slot_capacity * 2;
  while (cap < count) cap *= 2;
  auto* fds = static_cast<pollfd*>(realloc(g_poll_fds, sizeof(pollfd) * cap));
  if (fds == nullptr) return false;
  g_poll_fds = fds;
  auto* paths = static_cast<char**>(realloc(g_device_paths, sizeof(char*) * cap));
  if (paths == nullptr) return false;
  g_device_paths = paths;
  auto* devs = static_cast<input_device_t*>(realloc(input_devices, sizeof(input_device_t) * cap));
  if (devs == nullptr) return false;
  input_devices = devs;
  auto* states = static_cast<pen_device_state*>(realloc(g_open_states, sizeof(pen_device_state) * cap));
  if (states == nullptr) return false;
  g_open_states = states;
  auto* pens = static_cast<pen_slot_state*>(realloc(g_pen_slots, sizeof(pen_slot_state) * cap));
  if (pens == nullptr) return false;
  g_pen_slots = pens;
  for (int i = g_slot_capacity; i < cap; ++i) {
    g_poll_fds[i] = pollfd{-1, 0, 0};
    g_device_paths[i] = nullptr;
    memset(&input_devices[i], 0, sizeof(input_device_t));
    g_open_states[i] = pen_device_state{};
    g_pen_slots[i] = pen_slot_state{};
  }
  g_slot_capacity = cap;
  return true;
}

bool ReadAbs(int fd, int axis, input_absinfo* out) {
  return plovo::DevIoctl(fd, EVIOCGABS(axis), out) >= 0;
}

bool KeyDown(const uint8_t* keys, int code) { return (keys[code / 8] & (1u << (code % 8))) != 0; }

// The keys of the pen as the input core holds them now. The input core
// passes on changes only, so a state that held before the open is never
// sent again and must be asked for.
bool ReadPenKeys(int fd, pen_device_state* state) {
  uint8_t keys[96];
  memset(keys, 0, sizeof(keys));
  if (plovo::DevIoctl(fd, EVIOCGKEY(sizeof(keys)), keys) < 0) return false;
  state->pen_near = KeyDown(keys, BTN_TOOL_PEN);
  state->rubber = KeyDown(keys, BTN_TOOL_RUBBER);
  state->touching = KeyDown(keys, BTN_TOUCH);
  return true;
}

bool ReadPenState(int fd, pen_device_state* state) {
  input_absinfo x, y, p;
  if (!ReadAbs(fd, ABS_X, &x) || !ReadAbs(fd, ABS_Y, &y) || !ReadAbs(fd, ABS_PRESSURE, &p)) {
    return false;
  }
  state->x = x.value;
  state->y = y.value;
  state->pressure = p.value;
  return ReadPenKeys(fd, state);
}

// After SYN_DROPPED the events still queued are the rest of a broken
// stream: a pen-up may be among the lost ones. As the evdev documentation
// advises, the queue is emptied and the state taken from the device; what
// arrives after that continues from a state that matches it. (Asking for
// the keys also flushes key events still queued, so replaying the old queue
// over the new state could leave the contact wrong.)
void ResyncAfterDrop(int slot, Draw* draw) {
  const int fd = g_poll_fds[slot].fd;
  input_event stale[kEventsPerRead];
  for (int n = 0; n < kMaxDrainReads; ++n) {
    if (plovo::DevRead(fd, stale, sizeof(stale)) < static_cast<ssize_t>(sizeof(input_event))) break;
  }
  pen_device_state state = {};
  if (ReadPenState(fd, &state)) apply_device_state(slot, state, draw);
}

void LogAbs(bool dbg, int line, const char* fmt, const input_absinfo& a) {
  if (dbg) {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, fmt, "open_device", line, a.value, a.minimum,
                        a.maximum, a.fuzz, a.flat, a.resolution);
  }
}

// Creates a thread with SIGUSR1 blocked: the input thread lets it through
// only inside ppoll, the looper thread never (see the stops below). The
// calling thread itself keeps SIGUSR1 unblocked.
int CreateThread(pthread_t* thread, void* (*body)(void*), void* arg) {
  unblock_sigusr1();
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  int rc = pthread_create(thread, nullptr, body, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

// Ends the input thread. The race with a signal that arrives outside the
// wait is closed twice over: the thread runs with SIGUSR1 blocked except
// inside ppoll, which lets it through atomically for the wait only, so a
// signal sent while the thread is busy stays pending and makes the next
// ppoll return EINTR at once; and the stop flag, set before the signal, is
// checked before every wait and after every EINTR.
void StopInputThread() {
  g_input_stop.store(true, std::memory_order_release);
  pthread_kill(input_thread, SIGUSR1);
  pthread_join(input_thread, nullptr);
}

void StopLooperThread(Draw* draw) {
  {
    std::lock_guard<std::mutex> lock(g_looper_mutex);
    g_looper_exit = true;
  }
  // The wake stays pending in the loop's event descriptor until pollOnce
  // reads it, so it cannot be lost between two waits. The signal is sent as
  // well but stays blocked in that thread: its handler must not run in the
  // middle of a message action.
  if (draw != nullptr && draw->looper != nullptr) draw->looper->wake();
  pthread_kill(looper_thread, SIGUSR1);
  pthread_join(looper_thread, nullptr);
}

void CloseSlot(int i) {
  if (g_poll_fds[i].fd >= 0) close(g_poll_fds[i].fd);
  g_poll_fds[i].fd = -1;
  g_poll_fds[i].revents = 0;
}

// A device that is gone: its stroke ends, its descriptor is closed and its
// slot is free for the next device that appears, so unplugging and
// plugging does not grow the poll set. Other slots keep their numbers.
void DropDevice(int i, Draw* draw) {
  end_device_contact(i, draw);
  CloseSlot(i);
  free(g_device_paths[i]);
  g_device_paths[i] = nullptr;
  free(input_devices[i].path);
  memset(&input_devices[i], 0, sizeof(input_device_t));
  g_open_states[i] = pen_device_state{};
  g_pen_slots[i] = pen_slot_state{};
}

// Opens a device; its slot, or -1 when it was left out.
int OpenDevice(const char* path);

void ReadInotify(Draw* draw) {
  // inotify records are 4-byte aligned; the buffer must be too.
  alignas(inotify_event) char buf[512];
  ssize_t n = read(g_poll_fds[0].fd, buf, sizeof(buf));
  if (n < static_cast<ssize_t>(sizeof(inotify_event))) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    fprintf(stderr, "could not get event, %s\n", strerror(errno));
    return;
  }
  size_t pos = 0;
  const size_t len = static_cast<size_t>(n);
  while (len - pos >= sizeof(inotify_event)) {
    inotify_event ev;
    memcpy(&ev, buf + pos, sizeof(ev));
    // The kernel returns whole records; a name reaching past the data read
    // is not trusted.
    if (ev.len > len - pos - sizeof(inotify_event)) break;
    const char* name = buf + pos + sizeof(inotify_event);
    std::string shown(name, ev.len ? strnlen(name, ev.len) : 0);
    printf("%d: %08x \"%s\"\n", ev.wd, ev.mask, shown.c_str());
    if (!shown.empty() && (ev.mask & IN_CREATE)) {
      char path[4096];
      snprintf(path, sizeof(path), "%s/%s", device_path, shown.c_str());
      // A pen that is already near or touching when its device appears
      // sends nothing until something changes: start from its state.
      const int slot = OpenDevice(path);
      if (slot > 0) apply_device_state(slot, g_open_states[slot], draw);
    }
    pos += sizeof(inotify_event) + ev.len;
  }
}

bool LooperExitRequested() {
  std::lock_guard<std::mutex> lock(g_looper_mutex);
  return g_looper_exit;
}

}  // namespace

// ---------------------------------------------------------------------------

// Drops the path copies of a previous run; the arrays themselves are kept
// for the next start.
void reset_device_slots() {
  for (int i = 0; i < g_poll_count; ++i) {
    free(g_device_paths[i]);
    g_device_paths[i] = nullptr;
    free(input_devices[i].path);
    memset(&input_devices[i], 0, sizeof(input_device_t));
    g_open_states[i] = pen_device_state{};
    g_pen_slots[i] = pen_slot_state{};
  }
  g_poll_count = 0;
}

int add_device_slot(int fd, const char* path, const input_device_t& dev) {
  // The first slot a gone device left free (closed and without a path),
  // else a new one at the end.
  int slot = g_poll_count;
  for (int i = 1; i < g_poll_count; ++i) {
    if (g_poll_fds[i].fd < 0 && g_device_paths[i] == nullptr) {
      slot = i;
      break;
    }
  }
  if (slot == g_poll_count && !ReserveSlots(g_poll_count + 1)) return -1;
  char* slot_path = strdup(path);
  char* dev_path = strdup(path);
  if (slot_path == nullptr || dev_path == nullptr) {
    free(slot_path);
    free(dev_path);
    return -1;
  }
  input_devices[slot] = dev;
  input_devices[slot].path = dev_path;
  g_device_paths[slot] = slot_path;
  g_poll_fds[slot] = pollfd{fd, POLLIN, 0};
  g_open_states[slot] = pen_device_state{};
  g_pen_slots[slot] = pen_slot_state{};
  if (slot == g_poll_count) g_poll_count = slot + 1;
  return slot;
}

void open_device(const char* path) { OpenDevice(path); }

namespace {

int OpenDevice(const char* path) {
  const bool dbg = quillpad_debug_on(LOG_TAG);
  QLOGD_IF(dbg, "[%s %d] device name:%s", path);
  // Non-blocking: a read after poll reported data must never be able to
  // hold the thread (and with it the stop).
  int fd = plovo::DevOpen(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;

  int version = 0;
  input_id id = {};
  if (plovo::DevIoctl(fd, EVIOCGVERSION, &version) < 0 ||
      plovo::DevIoctl(fd, EVIOCGID, &id) < 0) {
    close(fd);
    return -1;
  }
  input_device_t dev = {};
  // The three axes in this order, each logged as soon as it is read.
  bool ok = ReadAbs(fd, ABS_X, &dev.abs_x);
  if (ok) {
    LogAbs(dbg, __LINE__,
           "[%s %d] ABS_X : value %d, min %d, max %d, fuzz %d, flat %d, resolution %d\n",
           dev.abs_x);
    ok = ReadAbs(fd, ABS_Y, &dev.abs_y);
  }
  if (ok) {
    LogAbs(dbg, __LINE__,
           "[%s %d] ABS_Y : value %d, min %d, max %d, fuzz %d, flat %d, resolution %d\n",
           dev.abs_y);
    ok = ReadAbs(fd, ABS_PRESSURE, &dev.abs_pressure);
  }
  if (!ok) {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "error to get ads params\n");
    close(fd);
    return -1;
  }
  LogAbs(dbg, __LINE__,
         "[%s %d] ABS_PRESSURE : value %d, min %d, max %d, fuzz %d, flat %d, resolution %d\n",
         dev.abs_pressure);

  uint8_t keys[96];
  memset(keys, 0, sizeof(keys));
  if (plovo::DevIoctl(fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys) < 0) memset(keys, 0, sizeof(keys));
  dev.is_digitizer = false;
  if (keys[BTN_TOOL_PEN / 8] & (1u << (BTN_TOOL_PEN % 8))) {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Support digitizer");
    dev.is_digitizer = true;
  }

  // The pen's state at the open: the axes just read, and the keys.
  pen_device_state state = {dev.abs_x.value, dev.abs_y.value, dev.abs_pressure.value,
                            false, false, false};
  if (dev.is_digitizer) ReadPenKeys(fd, &state);

  const int slot = add_device_slot(fd, path, dev);
  if (slot < 0) {
    close(fd);
    return -1;
  }
  g_open_states[slot] = state;
  return slot;
}

}  // namespace

void* input_thread_run(void* arg) {
  Draw* draw = static_cast<Draw*>(arg);
  reset_pen_state();
  QLOGD("[%s %d] run...");
  // The input core sends only changes: a pen already hovering or touching
  // at the start would otherwise draw from (0, 0) at its first report. Each
  // digitizer's state at its open is taken in.
  for (int i = 1; i < g_poll_count; ++i) apply_device_state(i, g_open_states[i], draw);

  // The wait's mask: this thread's own with SIGUSR1 let through.
  sigset_t wait_mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGUSR1);

  for (;;) {
    if (g_input_stop.load(std::memory_order_acquire)) break;
    int n = ppoll(g_poll_fds, static_cast<nfds_t>(g_poll_count), nullptr, &wait_mask);
    if (n < 0) {
      // Only the stop's signal ends the loop; a stray signal of the host
      // process must not leave the pen dead.
      if (errno == EINTR && !g_input_stop.load(std::memory_order_acquire)) continue;
      break;
    }
    if (g_poll_fds[0].revents & POLLIN) ReadInotify(draw);

    // open_device may have added slots above: the count is re-read.
    for (int i = 1; i < g_poll_count; ++i) {
      const short revents = g_poll_fds[i].revents;
      if (g_poll_fds[i].fd < 0 || revents == 0) continue;
      if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The device is gone: evdev answers every further read with ENODEV
        // and keeps reporting the hang-up, so the slot would spin forever.
        QLOGD("[%s %d] device %s gone, slot %d closed", g_device_paths[i], i);
        DropDevice(i, draw);
        continue;
      }
      if (!(revents & POLLIN)) continue;
      // Whatever whole events are queued, up to a bound so that one busy
      // device cannot starve the others: evdev makes a packet readable only
      // once its SYN_REPORT is queued, so one read usually takes a whole
      // report, and the report is drawn after one wake-up instead of one
      // poll and one read per event.
      input_event events[kEventsPerRead];
      ssize_t r = plovo::DevRead(g_poll_fds[i].fd, events, sizeof(events));
      if (r < static_cast<ssize_t>(sizeof(input_event))) {
        const int err = errno;
        QLOGD("[%s %d] could not get event\n");
        // ENODEV (unplugged) and end of file do not go away.
        if (r == 0 || (r < 0 && err == ENODEV)) DropDevice(i, draw);
        continue;
      }
      const size_t n_events = static_cast<size_t>(r) / sizeof(input_event);
      for (size_t k = 0; k < n_events; ++k) {
        // Each device's events go to its own pen state (see pen_slot_state).
        process_input(&events[k], &g_pen_slots[i].touch, draw, i);
        if (events[k].type == EV_SYN && events[k].code == SYN_DROPPED &&
            input_devices[i].is_digitizer) {
          // The rest of this read is as stale as the queue behind it.
          ResyncAfterDrop(i, draw);
          break;
        }
      }
    }
  }
  QLOGD("[%s %d] REAL ENDING !End_process_input for WHILE loop");
  return nullptr;
}

int input_pen_init(input_callback* callback, Draw* draw) {
  QLOGD("[%s %d] input_pen_init function JUST STARTED");
  if (start_flag) {
    QLOGD("[%s %d] input_pen_init  START_FLAG is ALREADY TRUE, will jump out of loop!");
    return 1;
  }
  reset_device_slots();
  // A stroke the last stop cut short ends with it: the first point after a
  // start begins a stroke of its own instead of a line from where the pen
  // was then (the device slots, and with them the pen state, start afresh).
  g_stroke_started.store(false);
  g_input_callback = callback;
  if (!ReserveSlots(1)) return 0;
  g_poll_count = 1;

  const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  g_poll_fds[0] = pollfd{ino, POLLIN, 0};
  const std::string dir = plovo::ResolvePath(device_path);
  g_watch = ino < 0 ? -1 : inotify_add_watch(ino, dir.c_str(), IN_DELETE | IN_CREATE);
  if (g_watch < 0) {
    fprintf(stderr, "could not add watch for %s, %s\n", device_path, strerror(errno));
    if (ino >= 0) close(ino);
    g_poll_fds[0].fd = -1;
    return 1;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    fprintf(stderr, "scan dir failed for %s\n", device_path);
    inotify_rm_watch(ino, g_watch);
    g_watch = -1;
    close(ino);
    g_poll_fds[0].fd = -1;
    return 1;
  }
  while (dirent* de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    printf("de->d_name: %s\n", de->d_name);
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s", device_path, de->d_name);
    open_device(path);
  }
  closedir(d);

  raise_thread_priority();
  set_resolution();

  // g_looper_mutex and g_suspend_mutex are constructed at load: there is no
  // initialisation left that could fail here.
  pen_thread_reinit();
  draw->looper = new android::Looper(true);
  draw->handler = new android::StubMessageHandler();
  g_input_draw = draw;
  reset_composer_release();
  g_input_stop.store(false, std::memory_order_release);
  // A start runs: a pause before the last stop does not outlive it.
  input_pen_resume();
  // In place before any thread exists that a stop could signal: SIGUSR1's
  // default action ends the process.
  install_sigusr1_handler();

  if (CreateThread(&input_thread, input_thread_run, draw) != 0) {
    QLOGD("[%s %d] pthread_create failed!\n");
    uninit();
    return 0;
  }
  if (CreateThread(&looper_thread, looper_thread_run, draw) != 0) {
    QLOGD("[%s %d] pthread_create failed!\n");
    // Undo the half-done start: an input thread left running could never
    // be stopped, since the stop looks at start_flag.
    StopInputThread();
    uninit();
    return 0;
  }

  char value[PROPERTY_VALUE_MAX];
  if (property_get("ro.sf.hwrotation", value, "") > 0) g_hw_rotation.store(atoi(value) / 90);
  start_flag = true;
  return 0;
}

void input_pen_exit() {
  if (!start_flag) {
    if (quillpad_debug_on(LOG_TAG)) {
      __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "[%s %d] input thread does not initial",
                          "input_thread_cancel", __LINE__);
    }
    return;
  }
  StopInputThread();
  StopLooperThread(g_input_draw);
  // The looper thread carries out nothing more: what it still had pending
  // is done now, or the composer would stay held and the panel powered with
  // nothing left to release them.
  if (take_pending_composer_release()) {
    QLOGD("[%s %d] unlock surfaceflinger");
    android::controlSurfaceFlinger(true);
  }
  if (take_pending_power_off()) setEpdPower(0, 20);
  uninit();
}

void uninit() {
  if (g_poll_count > 0 && g_poll_fds[0].fd >= 0 && g_watch >= 0) {
    inotify_rm_watch(g_poll_fds[0].fd, g_watch);
  }
  g_watch = -1;
  for (int i = 0; i < g_poll_count; ++i) CloseSlot(i);
  pen_thread_reinit();
  start_flag = false;
}

void pen_thread_reinit() {
  std::lock_guard<std::mutex> lock(g_looper_mutex);
  g_looper_exit = false;
}

void input_pen_suspend() {
  std::lock_guard<std::mutex> lock(g_suspend_mutex);
  g_input_suspended = true;
  g_stroke_started.store(false);
  android::controlSurfaceFlinger(true);
}

void input_pen_resume() {
  std::lock_guard<std::mutex> lock(g_suspend_mutex);
  g_input_suspended = false;
}

// ---------------------------------------------------------------------------
// Looper thread and its message handler.

void* looper_thread_run(void* arg) {
  Draw* draw = static_cast<Draw*>(arg);
  android::sp<android::Looper> looper = draw->looper;
  // The handler posts the composer release again on the looper it runs on.
  android::Looper::setForThread(looper);
  for (;;) {
    const int status = looper->pollOnce(-1);
    if (status != android::Looper::POLL_WAKE && status != android::Looper::POLL_CALLBACK &&
        status != android::Looper::POLL_TIMEOUT && status != android::Looper::POLL_ERROR) {
      __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                          "Looper::pollOnce() returned unknown status %d", status);
    }
    // Looked at after every return, not only after a wake: when the stop's
    // wake and a due message arrive in the same pollOnce, the message runs,
    // the wake is consumed and the status says "callbacks ran".
    if (LooperExitRequested()) break;
  }
  android::Looper::setForThread(nullptr);
  return nullptr;
}

namespace android {

void StubMessageHandler::handleMessage(const Message& message) {
  // A stop in progress carries out nothing more.
  if (LooperExitRequested()) return;
  switch (message.what) {
    case MSG_UNLOCK_COMPOSER:
      if (!unlock_composer_due(this)) break;
      QLOGD("[%s %d] unlock surfaceflinger");
      controlSurfaceFlinger(true);
      break;
    case MSG_UNLOCK_NATIVE_UPDATE:
      setLockNativeUpdate(false);
      break;
    case MSG_EPD_POWER_OFF:
      power_off_carried_out();
      setEpdPower(0, 20);
      break;
    default:
      break;
  }
}

}  // namespace android
