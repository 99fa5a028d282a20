#include "plovo/board/i2c_digitizer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

using plovo::board::Board;
using plovo::board::I2cDigitizer;
using plovo::board::Profile;
using Bytes = std::vector<uint8_t>;

// Drives the digitizer the way a flasher on i2c-dev does: plain writes of
// SET_REPORT frames and combined transfers for reads.
class Bus {
 public:
  explicit Bus(const char* path) {
    fd_ = plovo::DevOpen(path, O_RDWR);
    if (fd_ >= 0) slave_ = plovo::DevIoctl(fd_, I2C_SLAVE_FORCE, reinterpret_cast<void*>(9));
  }
  ~Bus() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  int slave() const { return slave_; }

  ssize_t SetReport(uint8_t id, const Bytes& payload) {
    Bytes f = {4, 0, static_cast<uint8_t>(0x30 | id), 3, 5, 0, static_cast<uint8_t>(payload.size() + 2),
               static_cast<uint8_t>((payload.size() + 2) >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return plovo::DevWrite(fd_, f.data(), f.size());
  }
  // Reads `len` bytes from a register; returns the ioctl's result.
  int Read(const Bytes& reg, size_t len, Bytes* out) {
    Bytes w = reg;
    out->assign(len, 0);
    i2c_msg msgs[2] = {{9, 0, static_cast<uint16_t>(w.size()), w.data()},
                       {9, I2C_M_RD, static_cast<uint16_t>(len), out->data()}};
    i2c_rdwr_ioctl_data d = {msgs, 2};
    return plovo::DevIoctl(fd_, I2C_RDWR, &d);
  }
  // Feature report 8: the 6-byte answer after the 2-byte length.
  Bytes Answer() {
    Bytes raw;
    if (Read({4, 0, 0x38, 2, 5, 0}, 8, &raw) < 0) return {};
    return Bytes(raw.begin() + 2, raw.end());
  }
  uint16_t Version() {
    Bytes d;
    if (Read({1, 0}, 30, &d) < 0) return 0;
    return static_cast<uint16_t>(d[24] | (d[25] << 8));
  }

 private:
  int fd_ = -1;
  int slave_ = -1;
};

// The packet is sized once and filled in place: growing an 8-byte vector by
// insert() makes GCC 12 at -O3 warn of an out-of-bounds memmove on its
// reallocation path (a false -Warray-bounds; the copy it points at is empty).
Bytes WriteBlock(uint8_t seq, uint32_t addr, const Bytes& data) {
  const uint8_t head[8] = {7, 1, seq, static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8),
                           static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 24), 0x20};
  Bytes p(sizeof(head) + data.size() + 2);
  std::copy(std::begin(head), std::end(head), p.begin());
  std::copy(data.begin(), data.end(), p.begin() + sizeof(head));
  unsigned h = 0x12, s = 0;
  for (uint8_t b : head) h += b;
  for (uint8_t b : data) s += b;
  p[p.size() - 2] = static_cast<uint8_t>(0u - h);
  p[p.size() - 1] = static_cast<uint8_t>(0u - s);
  return p;
}

const Bytes kErase = {7, 0x10, 2, 3, 0xD8};
const Bytes kEnd = {7, 3, 0};

TEST(I2cDigitizer, DescriptorAndJournal) {
  Board board(Profile::Small(4, 4));
  auto& model = board.Add<I2cDigitizer>();
  Bus bus("/dev/i2c-1");
  ASSERT_GE(bus.fd(), 0);
  EXPECT_EQ(0, bus.slave());
  Bytes d;
  EXPECT_EQ(2, bus.Read({1, 0}, 30, &d));
  EXPECT_EQ(30, d[0]);
  EXPECT_EQ(4, d[16]);  // command register
  EXPECT_EQ(5, d[18]);  // data register
  EXPECT_EQ(0x0102, d[24] | (d[25] << 8));
  EXPECT_EQ(1u, board.journal().Entries("i2c-1", "I2C_SLAVE_FORCE").size());
  EXPECT_EQ((Bytes{1, 0}), board.journal().Entries("i2c-1", "I2C_RDWR").at(0).data);
  // An unknown bus is not this model's.
  EXPECT_LT(plovo::DevOpen("/dev/i2c-4", O_RDWR), 0);
  EXPECT_EQ(1, model.Transfers());
}

// i2cdev_ioctl: I2C_SLAVE on an address a kernel driver holds fails with
// EBUSY (i2cdev_check_addr), I2C_SLAVE_FORCE takes it, addresses above 0x7F
// are refused; i2cdev_ioctl_rdwr refuses messages over 8192 bytes, and a
// message to an address nobody answers comes back as the adapter's NAK.
TEST(I2cDigitizer, SlaveAddressAndTransfersAsI2cDev) {
  Board board(Profile::Small(4, 4));
  board.Add<I2cDigitizer>();
  const int fd = plovo::DevOpen("/dev/i2c-1", O_RDWR);
  ASSERT_GE(fd, 0);
  const struct {
    unsigned long request;
    uintptr_t address;
    int result;  // 0 or -errno
  } rows[] = {
      {I2C_SLAVE, 9, -EBUSY},
      {I2C_SLAVE, 0x10, 0},
      {I2C_SLAVE_FORCE, 0x80, -EINVAL},
      {I2C_SLAVE_FORCE, 9, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    errno = 0;
    const int r = plovo::DevIoctl(fd, row.request, reinterpret_cast<void*>(row.address));
    EXPECT_EQ(row.result < 0 ? -1 : 0, r);
    if (row.result < 0) {
      EXPECT_EQ(-row.result, errno);
    }
  }
  uint8_t reg[2] = {1, 0};
  std::vector<uint8_t> big(8193);
  const struct {
    uint16_t address;
    uint16_t len;
    uint8_t* buf;
    int want_errno;
  } transfers[] = {
      {0x10, 2, reg, I2cDigitizer::kNakErrno},
      {9, 8193, big.data(), EINVAL},
  };
  for (const auto& t : transfers) {
    SCOPED_TRACE(t.address);
    i2c_msg m = {t.address, 0, t.len, t.buf};
    i2c_rdwr_ioctl_data d = {&m, 1};
    errno = 0;
    EXPECT_EQ(-1, plovo::DevIoctl(fd, I2C_RDWR, &d));
    EXPECT_EQ(t.want_errno, errno);
  }
  // i2cdev_ioctl: no message array, or none in it, is refused before the
  // count is looked at.
  for (uint32_t nmsgs : {0u, 1u}) {
    SCOPED_TRACE(nmsgs);
    i2c_rdwr_ioctl_data none = {nullptr, nmsgs};
    errno = 0;
    EXPECT_EQ(-1, plovo::DevIoctl(fd, I2C_RDWR, &none));
    EXPECT_EQ(EINVAL, errno);
  }
  close(fd);
}

TEST(I2cDigitizer, BootLoader_EraseAndWriteChangeFlashAndVersion) {
  Board board(Profile::Small(4, 4));
  auto& model = board.Add<I2cDigitizer>();
  model.SetBusyPolls(2);
  Bus bus("/dev/i2c-1");
  ASSERT_EQ(10, bus.SetReport(2, {2, 2}));
  EXPECT_TRUE(model.InBootLoader());

  ASSERT_GT(bus.SetReport(7, {7, 7, 7}), 0);
  EXPECT_EQ((Bytes{8, 7, 7, 6, 0, 0}), bus.Answer());
  ASSERT_GT(bus.SetReport(7, {7, 5, 7}), 0);
  EXPECT_EQ((Bytes{8, 5, 7, 0x45, 0, 0}), bus.Answer());

  ASSERT_GT(bus.SetReport(7, kErase), 0);
  EXPECT_EQ(0xFF, bus.Answer()[3]);
  EXPECT_EQ(0xFF, bus.Answer()[3]);
  EXPECT_EQ((Bytes{8, 0x10, 2, 0, 0, 0}), bus.Answer());
  EXPECT_EQ(0xFF, model.Flash()[I2cDigitizer::kVersionAddress]);

  // Three blocks in flight, answered in order.
  Bytes last(256, 0x11);
  last[254] = 0x34;
  last[255] = 0x12;
  const uint32_t addrs[3] = {0x3000, 0x3100, 0x3EF00};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(274, bus.SetReport(7, WriteBlock(static_cast<uint8_t>(i + 1), addrs[i], i == 2 ? last : Bytes(256, i))));
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0xFF, bus.Answer()[3]);
    EXPECT_EQ(0xFF, bus.Answer()[3]);
    EXPECT_EQ((Bytes{8, 1, static_cast<uint8_t>(i + 1), 0, 0, 0}), bus.Answer());
  }
  EXPECT_EQ(0x0102, bus.Version());  // still the old firmware's
  ASSERT_GT(bus.SetReport(7, kEnd), 0);
  EXPECT_FALSE(model.InBootLoader());
  EXPECT_EQ(0x1234, bus.Version());
  const Bytes flash = model.Flash();
  EXPECT_EQ(Bytes(256, 0), Bytes(flash.begin() + 0x3000, flash.begin() + 0x3100));
  EXPECT_EQ(Bytes(256, 1), Bytes(flash.begin() + 0x3100, flash.begin() + 0x3200));
  EXPECT_EQ(0xFF, flash[0x3200]);
  EXPECT_EQ(last, Bytes(flash.begin() + 0x3EF00, flash.begin() + 0x3F000));
  EXPECT_EQ((Bytes{7, 5, 0x10, 1, 1, 1, 3}), model.Commands());
}

TEST(I2cDigitizer, BootLoader_ChecksWhatTheDeviceWouldCheck) {
  Board board(Profile::Small(4, 4));
  auto& model = board.Add<I2cDigitizer>();
  Bus bus("/dev/i2c-1");
  // Outside the boot loader, commands are not taken.
  ASSERT_GT(bus.SetReport(7, kErase), 0);
  EXPECT_EQ((Bytes{8, 0, 0, 0, 0, 0}), bus.Answer());
  EXPECT_TRUE(model.Commands().empty());
  ASSERT_GT(bus.SetReport(2, {2, 2}), 0);

  struct Case {
    const char* name;
    Bytes payload;
    uint8_t status;
  } cases[] = {
      {"erase checksum", {7, 0x10, 2, 3, 0xD9}, I2cDigitizer::kBadChecksum},
      {"header checksum", [] { Bytes p = WriteBlock(1, 0x3000, Bytes(256, 0)); p[264] ^= 1; return p; }(),
       I2cDigitizer::kBadChecksum},
      {"data checksum", [] { Bytes p = WriteBlock(1, 0x3000, Bytes(256, 0)); p[265] ^= 1; return p; }(),
       I2cDigitizer::kBadChecksum},
      {"below the user area", WriteBlock(1, 0x2F00, Bytes(256, 0)), I2cDigitizer::kBadAddress},
      {"unaligned", WriteBlock(1, 0x3080, Bytes(256, 0)), I2cDigitizer::kBadAddress},
      // The firmware block still holds the version word: flash only clears bits.
      {"not erased", WriteBlock(1, 0x3EF00, Bytes(256, 0xF0)), I2cDigitizer::kVerifyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(bus.SetReport(7, c.payload), 0);
    EXPECT_EQ(c.status, bus.Answer()[3]);
  }
  const Bytes flash = model.Flash();
  EXPECT_EQ(Bytes(256, 0xFF), Bytes(flash.begin() + 0x3000, flash.begin() + 0x3100));
}

TEST(I2cDigitizer, Faults) {
  Board board(Profile::Small(4, 4));
  auto& model = board.Add<I2cDigitizer>();
  model.SetMpuType(0x44);
  model.SetStatus(0x07, 0x87, 2);
  Bus bus("/dev/i2c-1");
  ASSERT_GT(bus.SetReport(2, {2, 2}), 0);
  ASSERT_GT(bus.SetReport(7, {7, 5, 7}), 0);
  EXPECT_EQ(0x44, bus.Answer()[3]);
  for (uint8_t want : {uint8_t{6}, uint8_t{0x87}, uint8_t{6}}) {
    ASSERT_GT(bus.SetReport(7, {7, 7, 7}), 0);
    EXPECT_EQ(want, bus.Answer()[3]);
  }

  // Endless busy.
  model.SetBusyPolls(-1);
  ASSERT_GT(bus.SetReport(7, kErase), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0xFF, bus.Answer()[3]);

  model.FailSlaveAddress(EBUSY);
  EXPECT_EQ(-1, plovo::DevIoctl(bus.fd(), I2C_SLAVE_FORCE, reinterpret_cast<void*>(9)));
  EXPECT_EQ(EBUSY, errno);
}

// i2cdev_open makes a client per open, starting at address 0; i2cdev_ioctl
// sets the address of that descriptor's client only; i2cdev_write and
// i2cdev_read are one transfer to it, and an address nobody acknowledges
// fails as the adapter reports it. A duplicate is the same open file.
TEST(I2cDigitizer, SlaveAddressBelongsToTheDescriptor) {
  Board board(Profile::Small(4, 4));
  board.Add<I2cDigitizer>();
  const Bytes query = {4, 0, 0x37, 3, 5, 0, 5, 0, 7, 7, 7};
  const int a = plovo::DevOpen("/dev/i2c-1", O_RDWR);
  const int b = plovo::DevOpen("/dev/i2c-1", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(0, plovo::DevIoctl(a, I2C_SLAVE_FORCE, reinterpret_cast<void*>(9)));
  const int a2 = dup(a);
  uint8_t in[4] = {1, 1, 1, 1};
  struct Row {
    const char* name;
    int fd;
    ssize_t result;  // or -errno
  };
  auto check = [&](const Row& row) {
    SCOPED_TRACE(row.name);
    errno = 0;
    EXPECT_EQ(row.result < 0 ? -1 : row.result, plovo::DevWrite(row.fd, query.data(), query.size()));
    if (row.result < 0) {
      EXPECT_EQ(-row.result, errno);
    }
  };
  for (const Row& row : {Row{"forced", a, 11}, Row{"its duplicate", a2, 11},
                         Row{"other open, address 0", b, -I2cDigitizer::kNakErrno}}) {
    check(row);
  }
  ASSERT_EQ(0, plovo::DevIoctl(b, I2C_SLAVE, reinterpret_cast<void*>(0x10)));
  check(Row{"other open, nobody at 0x10", b, -I2cDigitizer::kNakErrno});
  check(Row{"first open unchanged", a, 11});
  errno = 0;
  EXPECT_EQ(-1, plovo::DevRead(b, in, sizeof(in)));
  EXPECT_EQ(I2cDigitizer::kNakErrno, errno);
  // No input report pending: the input register reads as zeros.
  EXPECT_EQ(4, plovo::DevRead(a, in, sizeof(in)));
  EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(in, in + 4));

  // Closed and opened again, most likely under the same number: a new client.
  close(a);
  close(a2);
  const int again = plovo::DevOpen("/dev/i2c-1", O_RDWR);
  ASSERT_GE(again, 0);
  check(Row{"reopened, address 0", again, -I2cDigitizer::kNakErrno});
  const int ro = plovo::DevOpen("/dev/i2c-1", O_RDONLY);
  ASSERT_EQ(0, plovo::DevIoctl(ro, I2C_SLAVE_FORCE, reinterpret_cast<void*>(9)));
  check(Row{"read-only open", ro, -EBADF});  // vfs_write
  close(again);
  close(ro);
  close(b);
}

TEST(I2cDigitizer, InjectedFailureReachesTheCallerOnce) {
  Board board(Profile::Small(4, 4));
  auto& model = board.Add<I2cDigitizer>();
  Bus bus("/dev/i2c-1");
  ASSERT_GT(bus.SetReport(2, {2, 2}), 0);
  for (int error : {EREMOTEIO, ETIMEDOUT, EIO}) {
    SCOPED_TRACE(error);
    model.FailTransfer(model.Transfers() + 1, error);
    errno = 0;
    EXPECT_EQ(-1, bus.SetReport(7, {7, 7, 7}));
    EXPECT_EQ(error, errno);
    EXPECT_EQ(11, bus.SetReport(7, {7, 7, 7}));
    model.FailTransfer(model.Transfers() + 1, error);
    Bytes d;
    errno = 0;
    EXPECT_EQ(-1, bus.Read({4, 0, 0x38, 2, 5, 0}, 8, &d));
    EXPECT_EQ(error, errno);
    EXPECT_EQ((Bytes{8, 7, 7, 6, 0, 0}), bus.Answer());
  }
  // The failed writes never reached the device.
  EXPECT_EQ((Bytes{7, 7, 7}), model.Commands());
  const auto writes = board.journal().Entries("i2c-1", "write");
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(-1, writes[writes.size() - 2].result);
  EXPECT_EQ(11, writes.back().result);
}

}  // namespace
