#include "plovo/board/evdev.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using plovo::DevIoctl;
using plovo::DevOpen;
using plovo::DevRead;
using plovo::board::Board;
using plovo::board::InputDevice;
using plovo::board::InputDeviceSpec;
using plovo::board::Profile;
using plovo::board::Stroke;

struct Ev {
  uint16_t type;
  uint16_t code;
  int32_t value;
  bool operator==(const Ev& o) const { return type == o.type && code == o.code && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

// Reads whatever is readable now from a non-blocking descriptor.
std::vector<input_event> Drain(int fd) {
  std::vector<input_event> out;
  input_event buf[8];
  for (;;) {
    ssize_t n = plovo::DevRead(fd, buf, sizeof(buf));
    if (n <= 0) break;
    EXPECT_EQ(0, n % static_cast<ssize_t>(sizeof(input_event))) << "a read returns whole events";
    out.insert(out.end(), buf, buf + n / sizeof(input_event));
  }
  return out;
}

std::vector<Ev> Plain(const std::vector<input_event>& events) {
  std::vector<Ev> out;
  for (const auto& e : events) out.push_back(Ev{e.type, e.code, e.value});
  return out;
}

bool TestBit(const uint8_t* bits, unsigned bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

class EvdevTest : public ::testing::Test {
 protected:
  EvdevTest() : board_(Profile::Small(100, 80)), input_(plovo::board::AddStandardInput(board_)) {}
  int OpenNode(const char* node, int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC) {
    return DevOpen((std::string("/dev/input/") + node).c_str(), flags);
  }
  Board board_;
  plovo::board::StandardInput input_;
};

// evdev_do_ioctl: identity, names cut to the caller's length, bitmaps in
// whole longs (bits_to_user), EVIOCGABS of an axis the device lacks.
TEST_F(EvdevTest, Identity_AnswersLikeEvdevForEachDevice) {
  struct Row {
    const char* node;
    const char* name;
    bool has_axes;
    bool pen_tool;
    int32_t max_x;
  } rows[] = {
      {"event0", "plovo touch panel", true, false, 99},
      {"event1", "plovo pen digitizer", true, true, board_.profile().pen_max_x},
      {"event2", "plovo keys", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node);
    int fd = OpenNode(row.node);
    ASSERT_GE(fd, 0);
    int version = 0;
    EXPECT_EQ(0, DevIoctl(fd, EVIOCGVERSION, &version));
    EXPECT_EQ(EV_VERSION, version);
    input_id id = {};
    EXPECT_EQ(0, DevIoctl(fd, EVIOCGID, &id));
    EXPECT_EQ(0x504c, id.vendor);
    char name[64] = {};
    EXPECT_EQ(static_cast<int>(strlen(row.name)) + 1, DevIoctl(fd, EVIOCGNAME(sizeof(name)), name));
    EXPECT_STREQ(row.name, name);
    input_absinfo abs = {};
    abs.maximum = -5;
    if (row.has_axes) {
      EXPECT_EQ(0, DevIoctl(fd, EVIOCGABS(ABS_X), &abs));
      EXPECT_EQ(row.max_x, abs.maximum);
      EXPECT_EQ(0, DevIoctl(fd, EVIOCGABS(ABS_TILT_X), &abs)) << "an axis the device lacks reads as zeros";
      EXPECT_EQ(0, abs.maximum);
    } else {
      errno = 0;
      EXPECT_EQ(-1, DevIoctl(fd, EVIOCGABS(ABS_X), &abs));
      EXPECT_EQ(EINVAL, errno);
    }
    uint8_t keys[96] = {};
    EXPECT_EQ(96, DevIoctl(fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys));
    EXPECT_EQ(row.pen_tool, TestBit(keys, BTN_TOOL_PEN));
    EXPECT_EQ(row.pen_tool, (keys[40] & 1) != 0) << "BTN_TOOL_PEN is bit 0 of byte 40";
    // A longer buffer than the map gets the map's whole longs, no more.
    uint8_t types[2 * sizeof(long)] = {};
    EXPECT_EQ(static_cast<int>(sizeof(long)), DevIoctl(fd, EVIOCGBIT(0, sizeof(types)), types));
    EXPECT_TRUE(TestBit(types, EV_KEY));
    EXPECT_EQ(row.has_axes, TestBit(types, EV_ABS));
    close(fd);
  }
}

TEST_F(EvdevTest, Requests_EdgeCasesAndJournal) {
  int fd = OpenNode("event1");
  ASSERT_GE(fd, 0);
  char name[5];
  // A short buffer gets the first bytes and no terminator, and the length.
  EXPECT_EQ(5, DevIoctl(fd, EVIOCGNAME(sizeof(name)), name));
  EXPECT_EQ(0, memcmp(name, "plovo", 5));
  uint8_t keys[4] = {};
  EXPECT_EQ(4, DevIoctl(fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys)) << "cut to the caller's length";
  errno = 0;
  EXPECT_EQ(-1, DevIoctl(fd, EVIOCGBIT(EV_REP, 4), keys));
  EXPECT_EQ(EINVAL, errno);
  errno = 0;
  EXPECT_EQ(-1, DevIoctl(fd, EVIOCGVERSION, nullptr));
  EXPECT_EQ(EFAULT, errno);
  input_absinfo abs = {};
  ASSERT_EQ(0, DevIoctl(fd, EVIOCGABS(ABS_PRESSURE), &abs));
  EXPECT_EQ(board_.profile().pen_max_pressure, abs.maximum);

  auto opens = board_.journal().Entries("event1", "open");
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(fd, opens[0].result);
  auto gabs = board_.journal().Entries("event1", "EVIOCGABS");
  ASSERT_EQ(1u, gabs.size());
  uint32_t request = 0;
  ASSERT_EQ(sizeof(request), gabs[0].data.size());
  memcpy(&request, gabs[0].data.data(), sizeof(request));
  EXPECT_EQ(static_cast<uint32_t>(EVIOCGABS(ABS_PRESSURE)), request);
  close(fd);
}

TEST_F(EvdevTest, Stroke_ReadsAsKernelPacketsWithTimestamps) {
  int fd = OpenNode("event1");
  ASSERT_GE(fd, 0);
  input_event ev;
  errno = 0;
  EXPECT_EQ(-1, DevRead(fd, &ev, sizeof(ev)));
  EXPECT_EQ(EAGAIN, errno) << "empty and non-blocking";

  Stroke s;
  s.points = {{10, 20, 1000, 5000001}, {11, 20, 1200, 5010001}, {11, 20, 1200, 5020001}};
  input_.pen.WriteStroke(s);
  const int32_t x10 = input_.pen.ToDeviceUnits(ABS_X, 10);
  const int32_t x11 = input_.pen.ToDeviceUnits(ABS_X, 11);
  const int32_t y20 = input_.pen.ToDeviceUnits(ABS_Y, 20);
  // What a reader scaling by the panel size gets back.
  EXPECT_EQ(10, x10 * 100 / board_.profile().pen_max_x);
  EXPECT_EQ(11, x11 * 100 / board_.profile().pen_max_x);
  EXPECT_EQ(20, y20 * 80 / board_.profile().pen_max_y);

  auto events = Drain(fd);
  const std::vector<Ev> expected = {
      {EV_KEY, BTN_TOOL_PEN, 1}, {EV_ABS, ABS_X, x10}, {EV_ABS, ABS_Y, y20},
      {EV_ABS, ABS_PRESSURE, 1000}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0},
      // Only what changed; the third point changed nothing and sends nothing.
      {EV_ABS, ABS_X, x11}, {EV_ABS, ABS_PRESSURE, 1200}, {EV_SYN, SYN_REPORT, 0},
      {EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0},
      {EV_KEY, BTN_TOOL_PEN, 0}, {EV_SYN, SYN_REPORT, 0},
  };
  EXPECT_EQ(expected, Plain(events));
  ASSERT_EQ(expected.size(), events.size());
  EXPECT_EQ(5, events[0].input_event_sec);
  EXPECT_EQ(1, events[0].input_event_usec);
  EXPECT_EQ(10001, events[6].input_event_usec);
  EXPECT_EQ(20001, events.back().input_event_usec);

  // The input core's state is what EVIOCGABS reports as the value.
  input_absinfo abs = {};
  ASSERT_EQ(0, DevIoctl(fd, EVIOCGABS(ABS_X), &abs));
  EXPECT_EQ(x11, abs.value);

  // The rubber end reports its own tool key.
  s.tool = plovo::board::PenTool::kRubber;
  s.points = {{30, 30, 500}};
  input_.pen.WriteStroke(s);
  events = Drain(fd);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ((Ev{EV_KEY, BTN_TOOL_RUBBER, 1}), Plain(events)[0]);
  close(fd);
}

// __pass_event moves packet_head only at SYN_REPORT, and evdev_poll reports
// POLLIN only for a complete packet; evdev_events stamps the packet once, on
// each client's clock.
TEST_F(EvdevTest, Events_BecomeReadableWithTheirSynReportOneStampPerPacket) {
  int fd = OpenNode("event1", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  input_.pen.Report({{EV_ABS, ABS_X, 7}, {EV_ABS, ABS_Y, 8}});
  pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "no complete packet yet";
  input_.pen.Report({{EV_SYN, SYN_REPORT, 0}});
  ASSERT_EQ(1, poll(&p, 1, 0));
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_EQ((std::vector<Ev>{{EV_ABS, ABS_X, 7}, {EV_ABS, ABS_Y, 8}, {EV_SYN, SYN_REPORT, 0}}), Plain(Drain(fd)));

  // Times given per event: the packet has the time of its SYN_REPORT.
  input_.pen.Report({{EV_ABS, ABS_X, 1, 1000001}, {EV_ABS, ABS_Y, 1, 2000002}, {EV_SYN, SYN_REPORT, 0, 3000003}});
  auto events = Drain(fd);
  ASSERT_EQ(3u, events.size());
  for (const auto& e : events) {
    EXPECT_EQ(3, e.input_event_sec);
    EXPECT_EQ(3, e.input_event_usec);
  }

  // Stamped on the reader's clock when no time is given.
  int clock = CLOCK_MONOTONIC;
  ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock));
  timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  input_.pen.Report({{EV_ABS, ABS_X, 2}, {EV_SYN, SYN_REPORT, 0}});
  events = Drain(fd);
  ASSERT_EQ(2u, events.size());
  constexpr int64_t kClockToleranceUs = 60 * 1000000;  // generous: only the clock is checked
  const int64_t got = static_cast<int64_t>(events[0].input_event_sec) * 1000000 + events[0].input_event_usec;
  const int64_t want = static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_nsec / 1000;
  EXPECT_GE(got, want);
  EXPECT_LT(got - want, kClockToleranceUs);
  EXPECT_EQ(events[0].input_event_usec, events[1].input_event_usec);
  close(fd);
}

// input_get_disposition and input_handle_abs_event: what a driver sends
// reaches readers only when the device declares it and it changes the
// state; SYN codes other than REPORT, MT_REPORT and CONFIG never pass, so a
// reader sees SYN_DROPPED only from its own ring; a packet left empty is
// not flushed (input_handle_event).
TEST(EvdevInputCore, FiltersAsInputGetDisposition) {
  Board board(Profile::Small(8, 8));
  InputDeviceSpec spec = InputDeviceSpec::PenDigitizer(board.profile());
  spec.msc = {MSC_SERIAL};
  spec.rel = {REL_WHEEL};
  auto& dev = board.Add<InputDevice>(spec);
  struct Row {
    const char* name;
    std::vector<plovo::board::InputEventData> sent;
    std::vector<Ev> read;
  } rows[] = {
      {"declared events pass", {{EV_ABS, ABS_X, 5}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}},
       {{EV_ABS, ABS_X, 5}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}}},
      {"repeated values and key states are dropped, the empty packet too",
       {{EV_ABS, ABS_X, 5}, {EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}},
       {}},
      {"autorepeat passes the key state by", {{EV_KEY, BTN_TOUCH, 2}, {EV_SYN, SYN_REPORT, 0}},
       {{EV_KEY, BTN_TOUCH, 2}, {EV_SYN, SYN_REPORT, 0}}},
      {"SYN codes a driver cannot send",
       {{EV_SYN, SYN_DROPPED, 0}, {EV_SYN, 9, 0}, {EV_ABS, ABS_X, 6}, {EV_SYN, SYN_REPORT, 0}},
       {{EV_ABS, ABS_X, 6}, {EV_SYN, SYN_REPORT, 0}}},
      {"SYN_MT_REPORT and SYN_CONFIG pass",
       {{EV_SYN, SYN_MT_REPORT, 0}, {EV_SYN, SYN_CONFIG, 0}, {EV_SYN, SYN_REPORT, 0}},
       {{EV_SYN, SYN_MT_REPORT, 0}, {EV_SYN, SYN_CONFIG, 0}, {EV_SYN, SYN_REPORT, 0}}},
      {"undeclared types, codes and REL 0",
       {{EV_SW, SW_LID, 1}, {EV_LED, LED_CAPSL, 1}, {EV_KEY, KEY_A, 1}, {EV_ABS, ABS_TILT_X, 3},
        {EV_MSC, MSC_SCAN, 1}, {EV_REL, REL_X, 1}, {EV_REL, REL_WHEEL, 0}, {EV_SYN, SYN_REPORT, 0}},
       {}},
      {"declared MSC and REL; MSC repeats",
       {{EV_MSC, MSC_SERIAL, 4}, {EV_MSC, MSC_SERIAL, 4}, {EV_REL, REL_WHEEL, -1}, {EV_SYN, SYN_REPORT, 0}},
       {{EV_MSC, MSC_SERIAL, 4}, {EV_MSC, MSC_SERIAL, 4}, {EV_REL, REL_WHEEL, -1}, {EV_SYN, SYN_REPORT, 0}}},
  };
  int fd = DevOpen(dev.path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dev.Report(row.sent);
    EXPECT_EQ(row.read, Plain(Drain(fd)));
  }
  uint8_t types[8] = {};
  ASSERT_GT(DevIoctl(fd, EVIOCGBIT(0, sizeof(types)), types), 0);
  EXPECT_TRUE(TestBit(types, EV_MSC));
  EXPECT_TRUE(TestBit(types, EV_REL));
  close(fd);
}

// input_handle_abs_event keeps multi-touch values per slot: ABS_MT_SLOT is
// held back until a value of another slot changes, and a value repeated in
// its own slot is dropped.
TEST(EvdevInputCore, MultiTouchSlotsAsInputHandleAbsEvent) {
  Board board(Profile::Small(8, 8));
  auto& touch = board.Add<InputDevice>(InputDeviceSpec::TouchPanel(board.profile()));
  int fd = DevOpen(touch.path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  touch.Report({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 4}, {EV_ABS, ABS_MT_SLOT, 1},
                {EV_ABS, ABS_MT_TRACKING_ID, 4}, {EV_ABS, ABS_MT_POSITION_X, 3}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ((std::vector<Ev>{{EV_ABS, ABS_MT_TRACKING_ID, 4},
                             {EV_ABS, ABS_MT_SLOT, 1},
                             {EV_ABS, ABS_MT_TRACKING_ID, 4},
                             {EV_ABS, ABS_MT_POSITION_X, 3},
                             {EV_SYN, SYN_REPORT, 0}}),
            Plain(Drain(fd)));
  touch.Report({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 4}, {EV_ABS, ABS_MT_SLOT, 1},
                {EV_ABS, ABS_MT_POSITION_X, 5}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ((std::vector<Ev>{{EV_ABS, ABS_MT_POSITION_X, 5}, {EV_SYN, SYN_REPORT, 0}}), Plain(Drain(fd)))
      << "slot 0 unchanged: no slot switch is sent";
  input_absinfo slot = {};
  ASSERT_EQ(0, DevIoctl(fd, EVIOCGABS(ABS_MT_SLOT), &slot));
  EXPECT_EQ(1, slot.value);
  close(fd);
}

// input_register_device and evdev_compute_buffer_size: the ring of a client
// holds roundup_pow_of_two(max(8 * events per packet, 64)) events, and the
// core sends a packet longer than the hint in parts (input_handle_event).
TEST(EvdevInputCore, RingSizeAsEvdevComputeBufferSize) {
  Profile profile = Profile::Small(8, 8);
  InputDeviceSpec hinted = InputDeviceSpec::Keyboard("event5");
  hinted.hint_events_per_packet = 100;
  const struct {
    InputDeviceSpec spec;
    uint32_t per_packet;
    uint32_t ring;
  } rows[] = {
      {InputDeviceSpec::PenDigitizer(profile), 11, 128},  // 1 + 3 axes + 7
      {InputDeviceSpec::TouchPanel(profile), 81, 1024},   // 10 slots + 1 + 3 axes + 6 * 10 + 7
      {InputDeviceSpec::Keyboard(), 8, 64},
      {hinted, 8, 1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.spec.name);
    EXPECT_EQ(row.per_packet, plovo::board::EstimateEventsPerPacket(row.spec));
    EXPECT_EQ(row.ring, plovo::board::EvdevBufferSize(row.spec));
  }
  // A packet of more than hint + 2 - 2 events leaves in parts.
  Board board(profile);
  InputDeviceSpec spec = InputDeviceSpec::Keyboard();
  spec.keys.clear();
  for (uint16_t k = KEY_1; k <= KEY_0; ++k) spec.keys.push_back(k);  // ten keys
  auto& keys = board.Add<InputDevice>(spec);
  int fd = DevOpen(keys.path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::vector<plovo::board::InputEventData> all;
  for (uint16_t k = KEY_1; k <= KEY_0; ++k) all.push_back({EV_KEY, k, 1});
  all.push_back({EV_SYN, SYN_REPORT, 0});
  keys.Report(all);
  const auto got = Plain(Drain(fd));
  ASSERT_EQ(12u, got.size()) << "ten keys, a SYN_REPORT after the first eight";
  EXPECT_EQ((Ev{EV_SYN, SYN_REPORT, 0}), got[8]);
  EXPECT_EQ((Ev{EV_KEY, KEY_9, 1}), got[9]);
  close(fd);
}

// evdev_write: less than one event is refused; whole events are injected
// through the input core as if the device sent them, so every reader gets
// them and what the core drops (SYN_DROPPED, repeats) stays dropped.
TEST_F(EvdevTest, Write_InjectsAsEvdevWrite) {
  const size_t size = sizeof(input_event);
  int writer = OpenNode("event1");
  int reader = OpenNode("event1");
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  input_event evs[4] = {};
  evs[0].type = EV_ABS, evs[0].code = ABS_X, evs[0].value = 9;
  evs[1].type = EV_SYN, evs[1].code = SYN_DROPPED;
  evs[2].type = EV_ABS, evs[2].code = ABS_X, evs[2].value = 9;
  evs[3].type = EV_SYN, evs[3].code = SYN_REPORT;
  errno = 0;
  EXPECT_EQ(-1, plovo::DevWrite(writer, evs, size - 1));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, plovo::DevWrite(writer, evs, 0));
  EXPECT_EQ(static_cast<ssize_t>(4 * size), plovo::DevWrite(writer, evs, 4 * size + size / 2));
  EXPECT_EQ((std::vector<Ev>{{EV_ABS, ABS_X, 9}, {EV_SYN, SYN_REPORT, 0}}), Plain(Drain(reader)));
  EXPECT_EQ(2u, Drain(writer).size()) << "the writer is a reader as well";
  input_.pen.Unplug();
  errno = 0;
  EXPECT_EQ(-1, plovo::DevWrite(writer, evs, size));
  EXPECT_EQ(ENODEV, errno);
  close(reader);
  close(writer);
}

TEST_F(EvdevTest, Reader_BlockingReadAndEpollSeeEvents) {
  int fd = OpenNode("event1", O_RDWR);
  ASSERT_GE(fd, 0);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event want = {};
  want.events = EPOLLIN;
  want.data.fd = fd;
  ASSERT_EQ(0, epoll_ctl(ep, EPOLL_CTL_ADD, fd, &want));
  epoll_event got = {};
  EXPECT_EQ(0, epoll_wait(ep, &got, 1, 0));
  input_.pen.Write({{EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  ASSERT_EQ(1, epoll_wait(ep, &got, 1, 0));
  EXPECT_EQ(fd, got.data.fd);
  input_event ev[4];
  // A blocking read of room for four returns the two there are.
  EXPECT_EQ(static_cast<ssize_t>(2 * sizeof(input_event)), DevRead(fd, ev, sizeof(ev)));
  EXPECT_EQ(0, epoll_wait(ep, &got, 1, 0)) << "read empty, no longer readable";

  // A blocking read waits for the next packet (evdev_read sleeps on the
  // client's wait queue until packet_head moves).
  std::thread writer([&] {
    usleep(20 * 1000);
    input_.pen.Write({{EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}});
  });
  EXPECT_EQ(static_cast<ssize_t>(2 * sizeof(input_event)), DevRead(fd, ev, sizeof(ev)));
  writer.join();
  EXPECT_EQ((Ev{EV_ABS, ABS_X, 3}), Plain({ev[0]})[0]);
  close(ep);
  close(fd);
}

// evdev_read: only whole events, a buffer shorter than one event is refused
// before anything else is checked, and a zero count only checks for errors.
TEST_F(EvdevTest, Read_WholeEventsOnlyAsEvdevRead) {
  const size_t size = sizeof(input_event);
  int fd = OpenNode("event1");
  ASSERT_GE(fd, 0);
  input_.pen.Write({{EV_ABS, ABS_X, 1}, {EV_ABS, ABS_Y, 2}, {EV_SYN, SYN_REPORT, 0}});
  uint8_t buf[4 * sizeof(input_event)];
  const struct {
    size_t count;
    ssize_t result;  // bytes, or -errno
  } rows[] = {
      {1, -EINVAL},
      {size - 1, -EINVAL},
      {0, 0},
      {size + size / 2, static_cast<ssize_t>(size)},  // one whole event, the rest stays queued
      {4 * size, static_cast<ssize_t>(2 * size)},
      {size, -EAGAIN},                              // non-blocking and empty
      {0, -EAGAIN},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    errno = 0;
    const ssize_t r = DevRead(fd, buf, row.count);
    EXPECT_EQ(row.result < 0 ? -1 : row.result, r);
    if (row.result < 0) {
      EXPECT_EQ(-row.result, errno);
    }
  }
  close(fd);
}

// evdev_set_clk_type: a new clock flushes what was queued on the old one and
// queues SYN_DROPPED, which is read with the next packet; the same clock
// again, or an empty queue, changes nothing.
TEST_F(EvdevTest, ClockChange_FlushesTheQueueAsEvdevSetClkType) {
  int fd = OpenNode("event1", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int clock = CLOCK_MONOTONIC;
  ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock));
  input_.pen.Write({{EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}});
  ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock)) << "same clock";
  EXPECT_EQ((std::vector<Ev>{{EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}}), Plain(Drain(fd)));

  ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock)) << "empty queue";
  clock = CLOCK_BOOTTIME;
  ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock)) << "new clock, empty queue";
  input_.pen.Write({{EV_ABS, ABS_X, 2}, {EV_SYN, SYN_REPORT, 0}});
  clock = CLOCK_REALTIME;
  ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock));
  pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "flushed; SYN_DROPPED waits for a packet";
  EXPECT_TRUE(Drain(fd).empty());
  input_.pen.Write({{EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ((std::vector<Ev>{{EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}}),
            Plain(Drain(fd)));
  clock = 99;
  EXPECT_EQ(-1, DevIoctl(fd, EVIOCSCLOCKID, &clock));
  EXPECT_EQ(EINVAL, errno);
  close(fd);
}

// evdev_open gives every open a client of its own: nothing of one that is
// gone (its unread packets, its clock) reaches the next, whether its reader
// closed or the device was unplugged.
TEST_F(EvdevTest, Reopen_StartsAFreshClient) {
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "after an unplug" : "after a close");
    int fd = OpenNode("event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int clock = CLOCK_MONOTONIC;
    ASSERT_EQ(0, DevIoctl(fd, EVIOCSCLOCKID, &clock));
    input_.pen.Write({{EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 2}, {EV_SYN, SYN_REPORT, 0}});
    if (unplug) {
      input_.pen.Unplug();
      input_.pen.Plug();
    }
    close(fd);
    fd = OpenNode("event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0)) << "nothing queued for the new client";
    EXPECT_TRUE(Drain(fd).empty());
    input_.pen.Write({{EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}});
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const std::vector<input_event> got = Drain(fd);
    EXPECT_EQ((std::vector<Ev>{{EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}}), Plain(got));
    ASSERT_FALSE(got.empty());
    EXPECT_LT(std::abs(static_cast<long long>(got[0].input_event_sec) - static_cast<long long>(now.tv_sec)), 5)
        << "stamped with the real-time clock, the default";
    close(fd);
  }
}

// __pass_event: head meeting tail drops the queue to SYN_DROPPED plus the
// newest event.
// evdev_handle_get_val for EVIOCGKEY: the keys down now, in whole longs of
// KEY_MAX bits cut to the caller's length (bits_to_user), and the asking
// client's queued key events flushed (__evdev_flush_queue): what is left is
// the leading SYN_REPORT, the packets emptied are gone.
TEST_F(EvdevTest, KeyState_AsEvdevHandleGetVal) {
  const int fd = OpenNode("event2");
  const int other = OpenNode("event2");
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  input_.keys.Report({{EV_KEY, KEY_HOME, 1}, {EV_SYN, SYN_REPORT, 0}});
  input_.keys.Report({{EV_KEY, KEY_POWER, 1}, {EV_SYN, SYN_REPORT, 0}});
  input_.keys.Report({{EV_KEY, KEY_POWER, 0}, {EV_SYN, SYN_REPORT, 0}});
  const int bitmap = 96;  // KEY_MAX bits in whole longs, on either ABI
  const struct {
    size_t len;
    int result;
  } rows[] = {{200, bitmap}, {KEY_HOME / 8 + 1, KEY_HOME / 8 + 1}, {KEY_HOME / 8, KEY_HOME / 8}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.len);
    uint8_t bits[200];
    memset(bits, 0xAA, sizeof(bits));
    ASSERT_EQ(row.result, DevIoctl(fd, EVIOCGKEY(row.len), bits));
    EXPECT_EQ(0xAA, bits[row.result]) << "nothing past the length returned";
    if (row.result > KEY_HOME / 8) {
      EXPECT_TRUE(TestBit(bits, KEY_HOME));
    }
    if (row.result > KEY_POWER / 8) {
      EXPECT_FALSE(TestBit(bits, KEY_POWER));
      EXPECT_FALSE(TestBit(bits, KEY_BACK));
    }
  }
  EXPECT_EQ((std::vector<Ev>{{EV_SYN, SYN_REPORT, 0}}), Plain(Drain(fd)));
  EXPECT_EQ(6u, Drain(other).size()) << "only the asking client's queue is flushed";
  close(other);
  close(fd);
}

TEST(EvdevQueue, Overflow_LeavesSynDroppedAsEvdevDoes) {
  Board board(Profile::Small(8, 8));
  auto& pen = board.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board.profile()));
  const int n = static_cast<int>(plovo::board::EvdevBufferSize(pen.spec()));
  // Packets of one changed value each, two events, values never repeating.
  int value = 0;
  auto packets = [&](int count) {
    for (int i = 0; i < count; ++i) pen.Report({{EV_ABS, ABS_X, ++value}, {EV_SYN, SYN_REPORT, 0}});
  };
  int fd = DevOpen(pen.path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // A ring of n holds n - 1 events: n - 2 fit.
  packets(n / 2 - 1);
  EXPECT_EQ(static_cast<size_t>(n - 2), Drain(fd).size());
  // The n-th event makes head meet tail: all is dropped, SYN_DROPPED and
  // that event remain.
  packets(n / 2);
  EXPECT_EQ((std::vector<Ev>{{EV_SYN, SYN_DROPPED, 0}, {EV_SYN, SYN_REPORT, 0}}), Plain(Drain(fd)));
  // Dropping inside a packet: the rest of the packet follows SYN_DROPPED and
  // becomes readable with its SYN_REPORT.
  packets(n / 2 - 1);
  pen.Report({{EV_ABS, ABS_X, ++value}, {EV_ABS, ABS_Y, 1}, {EV_ABS, ABS_PRESSURE, 1}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ((std::vector<Ev>{{EV_SYN, SYN_DROPPED, 0}, {EV_ABS, ABS_Y, 1}, {EV_ABS, ABS_PRESSURE, 1},
                             {EV_SYN, SYN_REPORT, 0}}),
            Plain(Drain(fd)));
  close(fd);
}

TEST(EvdevQueue, Overflow_OnlyHitsTheReaderThatFellBehind) {
  Board board(Profile::Small(8, 8));
  auto& pen = board.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board.profile()));
  int slow = DevOpen(pen.path().c_str(), O_RDONLY | O_NONBLOCK);
  int fast = DevOpen(pen.path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(slow, 0);
  ASSERT_GE(fast, 0);
  size_t fast_events = 0;
  for (int i = 0; i < 100; ++i) {
    pen.Report({{EV_ABS, ABS_X, i + 1}, {EV_SYN, SYN_REPORT, 0}});
    for (const auto& e : Drain(fast)) {
      EXPECT_NE(SYN_DROPPED, e.type == EV_SYN ? e.code : 0);
      ++fast_events;
    }
  }
  EXPECT_EQ(200u, fast_events);
  auto events = Drain(slow);
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.size(), plovo::board::EvdevBufferSize(pen.spec())) << "bounded by the client buffer";
  EXPECT_EQ((Ev{EV_SYN, SYN_DROPPED, 0}), Plain(events).front());
  EXPECT_EQ((Ev{EV_SYN, SYN_REPORT, 0}), Plain(events).back());
  EXPECT_EQ((Ev{EV_ABS, ABS_X, 100}), Plain(events)[events.size() - 2]) << "the newest events survive";
  // Once read, the reader gets everything again.
  pen.Write({{EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ(2u, Drain(slow).size());
  close(slow);
  close(fast);
}

TEST(EvdevHotplug, InotifySeesTheEntryComeAndGo) {
  Board board(Profile::Small(8, 8));
  auto& pen = board.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board.profile()), false);
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, plovo::ResolvePath("/dev/input").c_str(), IN_CREATE | IN_DELETE), 0);
  errno = 0;
  EXPECT_EQ(-1, DevOpen(pen.path().c_str(), O_RDWR));
  EXPECT_EQ(ENOENT, errno);

  auto next = [&](uint32_t* mask) {
    alignas(inotify_event) char buf[512];
    ssize_t n = read(in, buf, sizeof(buf));
    if (n < static_cast<ssize_t>(sizeof(inotify_event))) return std::string("(none)");
    const auto* e = reinterpret_cast<const inotify_event*>(buf);
    *mask = e->mask;
    return std::string(e->len ? e->name : "");
  };
  uint32_t mask = 0;
  pen.Plug();
  EXPECT_EQ("event1", next(&mask));
  EXPECT_TRUE(mask & IN_CREATE);
  int fd = DevOpen(pen.path().c_str(), O_RDWR);
  EXPECT_GE(fd, 0) << "a reader woken by the entry can open it";
  pen.Unplug();
  EXPECT_EQ("event1", next(&mask));
  EXPECT_TRUE(mask & IN_DELETE);
  errno = 0;
  EXPECT_EQ(-1, DevOpen(pen.path().c_str(), O_RDWR));
  EXPECT_EQ(ENOENT, errno);
  close(fd);
  close(in);
}

// evdev_connect sets a device up whole before cdev_device_add makes its node
// appear, so a reader woken by the entry finds it answering at once: the
// board answers for a model only once it is added, so only then may the
// entry appear.
TEST(EvdevHotplug, AddedPlugged_AnswersBeforeItsEntryAppears) {
  Board board(Profile::Small(8, 8));
  {
    // A model the board does not answer for shows no entry.
    InputDevice loose(board, InputDeviceSpec::Keyboard("event9"), true);
    struct stat st;
    EXPECT_NE(0, stat(board.Path("/dev/input/event9").c_str(), &st));
  }
  // Added, it answers the moment its entry is there.
  auto& keys = board.Add<InputDevice>(InputDeviceSpec::Keyboard("event9"));
  struct stat st;
  ASSERT_EQ(0, stat(board.Path(keys.path()).c_str(), &st));
  const int fd = DevOpen(keys.path().c_str(), O_RDONLY);
  input_id id = {};
  EXPECT_EQ(0, DevIoctl(fd, EVIOCGID, &id));
  EXPECT_EQ(0x0003, id.product);
  close(fd);
}

// evdev_disconnect hangs up the clients; evdev_read then answers ENODEV to
// every read and evdev_poll reports the hang-up, for as long as the
// descriptor stays open, with POLLIN only while a packet the reader never
// took is still queued. (evdev_poll reports POLLERR with POLLHUP; the
// board's descriptors report POLLHUP alone.)
TEST(EvdevHotplug, Unplug_HangsUpOpenDescriptorsAsEvdevDisconnect) {
  Board board(Profile::Small(8, 8));
  auto& pen = board.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board.profile()));
  int fd = DevOpen(pen.path().c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int blocking = DevOpen(pen.path().c_str(), O_RDWR);
  ASSERT_GE(blocking, 0);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event want = {};
  want.events = EPOLLIN;
  ASSERT_EQ(0, epoll_ctl(ep, EPOLL_CTL_ADD, fd, &want));
  pen.Write({{EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});

  // A reader asleep in a blocking read is woken by the unplug with ENODEV.
  ssize_t asleep = 0;
  int asleep_errno = 0;
  std::thread reader([&] {
    input_event ev[2];
    while ((asleep = DevRead(blocking, ev, sizeof(ev))) > 0) {
    }
    asleep_errno = errno;
  });
  usleep(20 * 1000);
  pen.Unplug();
  reader.join();
  EXPECT_EQ(-1, asleep);
  EXPECT_EQ(ENODEV, asleep_errno);

  input_event ev;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // fd never took its packet; the blocking reader took its own.
    pollfd p[2] = {{fd, POLLIN, 0}, {blocking, POLLIN, 0}};
    ASSERT_EQ(2, poll(p, 2, 0));
    EXPECT_EQ(POLLIN | POLLHUP, p[0].revents & (POLLIN | POLLHUP));
    EXPECT_EQ(POLLHUP, p[1].revents & (POLLIN | POLLHUP)) << "nothing queued: no POLLIN";
    epoll_event got = {};
    ASSERT_EQ(1, epoll_wait(ep, &got, 1, 0));
    EXPECT_TRUE(got.events & EPOLLHUP);
    // The queued packet is never read: every read fails, not once.
    errno = 0;
    EXPECT_EQ(-1, DevRead(fd, &ev, sizeof(ev)));
    EXPECT_EQ(ENODEV, errno);
  }
  int version = 0;
  errno = 0;
  EXPECT_EQ(-1, DevIoctl(fd, EVIOCGVERSION, &version));
  EXPECT_EQ(ENODEV, errno);
  // Hung up but still open: the count follows the descriptors.
  EXPECT_EQ(2u, pen.open_clients());
  close(blocking);
  EXPECT_EQ(1u, pen.open_clients());
  // Plugged again, it is a new device; the old descriptor stays dead.
  pen.Plug();
  EXPECT_EQ(-1, DevIoctl(fd, EVIOCGVERSION, &version));
  EXPECT_EQ(-1, DevRead(fd, &ev, sizeof(ev)));
  EXPECT_EQ(ENODEV, errno);
  int again = DevOpen(pen.path().c_str(), O_RDWR);
  ASSERT_GE(again, 0);
  EXPECT_EQ(0, DevIoctl(again, EVIOCGVERSION, &version));
  EXPECT_EQ(2u, pen.open_clients());
  close(again);
  close(ep);
  close(fd);
  EXPECT_EQ(0u, pen.open_clients());
}

// evdev_grab / evdev_ungrab (EBUSY, EINVAL) and evdev_release.
TEST(EvdevClients, DescriptorFlagsGrabAndClosedReaders) {
  Board board(Profile::Small(8, 8));
  auto& pen = board.Add<InputDevice>(InputDeviceSpec::PenDigitizer(board.profile()));
  int a = DevOpen(pen.path().c_str(), O_RDWR);
  int b = DevOpen(pen.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(0, fcntl(a, F_GETFD) & FD_CLOEXEC);
  EXPECT_NE(0, fcntl(b, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(0, fcntl(a, F_GETFL) & O_NONBLOCK);
  EXPECT_NE(0, fcntl(b, F_GETFL) & O_NONBLOCK);

  // A grab keeps the events to the grabbing reader.
  ASSERT_EQ(0, DevIoctl(b, EVIOCGRAB, reinterpret_cast<void*>(1)));
  errno = 0;
  EXPECT_EQ(-1, DevIoctl(a, EVIOCGRAB, reinterpret_cast<void*>(1)));
  EXPECT_EQ(EBUSY, errno);
  pen.Write({{EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ(2u, Drain(b).size());
  fcntl(a, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(0u, Drain(a).size());
  ASSERT_EQ(0, DevIoctl(b, EVIOCGRAB, nullptr));
  errno = 0;
  EXPECT_EQ(-1, DevIoctl(b, EVIOCGRAB, nullptr)) << "release without a grab";
  EXPECT_EQ(EINVAL, errno);

  // evdev_release: closing the grabbing descriptor ends the grab at once, with
  // no open in between; a duplicate keeps the file (and the grab) alive.
  ASSERT_EQ(0, DevIoctl(b, EVIOCGRAB, reinterpret_cast<void*>(1)));
  const int dup_b = dup(b);
  ASSERT_GE(dup_b, 0);
  close(b);
  pen.Write({{EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ(0u, Drain(a).size()) << "still grabbed through the duplicate";
  EXPECT_EQ(2u, Drain(dup_b).size());
  EXPECT_EQ(2u, pen.open_clients());
  close(dup_b);
  EXPECT_EQ(1u, pen.open_clients());
  pen.Write({{EV_ABS, ABS_X, 2}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_EQ(2u, Drain(a).size());
  EXPECT_EQ(0, DevIoctl(a, EVIOCGRAB, reinterpret_cast<void*>(1)));
  close(a);
  EXPECT_EQ(0u, pen.open_clients());
}

}  // namespace

namespace {

TEST_F(EvdevTest, SyncTimes_OneStampPerReportPassedWhileRecording) {
  const auto before = std::chrono::steady_clock::now();
  input_.pen.Write({{EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}});
  EXPECT_TRUE(input_.pen.TakeSyncTimes().empty()) << "nothing is kept while recording is off";
  input_.pen.RecordSyncTimes(true);
  input_.pen.Write({{EV_ABS, ABS_X, 2}, {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}});
  input_.pen.Report({{EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0}});  // unchanged: the input core drops it
  input_.pen.Write({{EV_SYN, SYN_MT_REPORT, 0}});  // no SYN_REPORT: nothing passed yet
  const auto times = input_.pen.TakeSyncTimes();
  ASSERT_EQ(2u, times.size());
  EXPECT_GE(times[0], before);
  EXPECT_LE(times[0], times[1]);
  EXPECT_TRUE(input_.pen.TakeSyncTimes().empty()) << "taking forgets them";
  input_.pen.RecordSyncTimes(false);
}

}  // namespace
