/*
 * Models a digitizer behind an i2c-dev bus node, with a boot loader that can erase and program a
 * flash image. Each open makes a socket pair whose far end is the program's descriptor; Ioctl,
 * Write and Read find the client by that descriptor's identity and first reap clients whose far
 * end has closed. Bus writes reach ProcessLocked, which takes framed SET_REPORT requests: a boot
 * report enters the boot loader, whose commands queue answers that GET_REPORT reads through
 * TransferLocked hand out one per read, after any busy polls. All state sits under mu_, and each
 * handled call is journaled.
 */
#include "plovo/board/i2c_digitizer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "proc_refs.h"

namespace plovo {
namespace board {
namespace {

// A write-block command is 8 header bytes, kBlock data bytes and two checksum bytes (8 + 256 + 2 =
// 266); an answer report is a two-byte length followed by kAnswerLen bytes.
constexpr uint16_t kDescriptorRegister = 0x0001;
constexpr uint16_t kCommandRegister = 0x0004;
constexpr uint16_t kDataRegister = 0x0005;
constexpr uint8_t kOpSetReport = 0x03;
constexpr uint8_t kOpGetReport = 0x02;
constexpr uint8_t kFeatureType = 0x30;
constexpr uint8_t kBootReport = 2;
constexpr uint8_t kCommandReport = 7;
constexpr uint8_t kAnswerReport = 8;
constexpr size_t kAnswerLen = 6;
constexpr size_t kWriteBlockLen = 266;
constexpr uint32_t kBlock = 256;

constexpr uint8_t kCmdWrite = 0x01;
constexpr uint8_t kCmdEnd = 0x03;
constexpr uint8_t kCmdBlVersion = 0x04;
constexpr uint8_t kCmdMpuType = 0x05;
constexpr uint8_t kCmdQuery = 0x07;
constexpr uint8_t kCmdErase = 0x10;
constexpr uint8_t kQueryAnswer = 0x06;

// Little-endian: {0x04, 0x00} gives 0x0004, the command register.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Byte sum modulo 256: 0xFF + 0x02 gives 0x01. A checksum holds when seed, sum and check byte add
// to zero in a byte.
uint8_t Sum(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

// i2cdev_read and i2cdev_write clip a transfer to this many bytes.
constexpr size_t kMaxTransfer = 8192;

}  // namespace

I2cDigitizer::I2cDigitizer(Board& board) : I2cDigitizer(board, Options()) {}

// One open of the bus: i2c-dev's i2c_client.
struct I2cDigitizer::Client {
  int model_fd = -1;  // our end of the pair; the program holds the other
  FileId id;
  int access = O_RDWR;  // O_ACCMODE of the open
  // Zero until I2C_SLAVE or I2C_SLAVE_FORCE sets it; plain Write and Read go to this address.
  uint16_t address = 0;
};

// Flash starts erased (every byte 0xFF) and the version is stored little-endian at
// kVersionAddress, so 0x0123 puts 0x23 then 0x01; version_ afterwards changes only when an end
// command rereads the flash.
I2cDigitizer::I2cDigitizer(Board& board, const Options& options)
    : Model(board), options_(options), flash_(kFlashSize, 0xFF) {
  device_ = "i2c-" + std::to_string(options_.bus);
  system_path_ = "/dev/" + device_;
  flash_[kVersionAddress] = static_cast<uint8_t>(options_.firmware_version);
  flash_[kVersionAddress + 1] = static_cast<uint8_t>(options_.firmware_version >> 8);
  version_ = options_.firmware_version;
}

I2cDigitizer::~I2cDigitizer() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : clients_) close(c->model_fd);
}

void I2cDigitizer::Added() {
  // The node is visible in the tree like the character device it stands for.
  if (!board_.WriteFile(system_path_, "", 0660)) {
    fprintf(stderr, "i2c model: cannot create %s: %s\n", system_path_.c_str(), strerror(errno));
  }
}

// n counts transfers since the model was made, not since this call: FailTransfer(3, EIO) fails
// only the third transfer ever counted, and 0 turns failures off.
void I2cDigitizer::FailTransfer(int n, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_at_ = n;
  fail_errno_ = error;
}

// A nonzero error fails every later address set with it until it is set back to 0.
void I2cDigitizer::FailSlaveAddress(int error) {
  std::lock_guard<std::mutex> lock(mu_);
  slave_errno_ = error;
}

void I2cDigitizer::SetMpuType(uint8_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.mpu_type = type;
}

// Erase and write answers queued afterwards read as busy for n polls each; a negative n keeps them
// busy for good.
void I2cDigitizer::SetBusyPolls(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  busy_polls_ = n;
}

// nth counts the command's uses, this one included; 0 applies the status to every use. Faults are
// kept, and the first added that matches wins.
void I2cDigitizer::SetStatus(uint8_t command, uint8_t status, int nth) {
  std::lock_guard<std::mutex> lock(mu_);
  status_faults_.push_back(StatusFault{command, status, nth});
}

std::vector<uint8_t> I2cDigitizer::Flash() {
  std::lock_guard<std::mutex> lock(mu_);
  return flash_;
}

// Bytes that would land at or past kFlashSize are dropped; version_ is not reread here.
void I2cDigitizer::LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < bytes.size() && address + i < kFlashSize; ++i) flash_[address + i] = bytes[i];
}

uint16_t I2cDigitizer::FirmwareVersion() {
  std::lock_guard<std::mutex> lock(mu_);
  return version_;
}

bool I2cDigitizer::InBootLoader() {
  std::lock_guard<std::mutex> lock(mu_);
  return boot_loader_;
}

int I2cDigitizer::Transfers() {
  std::lock_guard<std::mutex> lock(mu_);
  return transfers_;
}

std::vector<uint8_t> I2cDigitizer::Commands() {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

bool I2cDigitizer::Open(const char* system_path, const char*, int flags, mode_t, int* result) {
  if (system_path_ != system_path) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Reaping first keeps a closed client's identity from matching this new one.
  ReapLocked();
  int fd = -1;
  int err = 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    err = errno;
  } else {
    // i2cdev_open: a new client, address 0.
    auto c = std::make_unique<Client>();
    c->model_fd = sv[0];
    c->access = flags & O_ACCMODE;
    // SOCK_CLOEXEC is on both ends; it is cleared from the program's end when the open did not ask
    // for O_CLOEXEC. Without an errno from the failing step, EIO is reported.
    if (!IdentifyFd(sv[1], &c->id) || ((flags & O_CLOEXEC) == 0 && fcntl(sv[1], F_SETFD, 0) != 0)) {
      err = errno != 0 ? errno : EIO;
      close(sv[0]);
      close(sv[1]);
    } else {
      fd = sv[1];
      clients_.push_back(std::move(c));
      board_.OwnFd(fd, this);
    }
  }
  // Failed opens are journaled too, with fd -1.
  board_.journal().AddOpen(device_, flags, fd);
  *result = fd;
  if (fd < 0) errno = err;
  return true;
}

void I2cDigitizer::ReapLocked() {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const std::unique_ptr<Client>& c) {
                                  pollfd p = {c->model_fd, 0, 0};
                                  // A poll asking for no events still reports POLLHUP once the
                                  // program's end is closed; such a client's end is closed and the
                                  // client dropped.
                                  if (poll(&p, 1, 0) != 1 || (p.revents & POLLHUP) == 0) return false;
                                  close(c->model_fd);
                                  return true;
                                }),
                 clients_.end());
}

I2cDigitizer::Client* I2cDigitizer::FindLocked(int fd) {
  // A client whose descriptor was closed is gone first, so a descriptor
  // number (or a socket identity) used again never reaches its state.
  ReapLocked();
  FileId id;
  if (!IdentifyFd(fd, &id)) return nullptr;
  for (auto& c : clients_) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

bool I2cDigitizer::FailsLocked(int* err) {
  // Every attempt counts, including one whose address then goes unacknowledged, so the fault index
  // follows the order of bus traffic.
  ++transfers_;
  if (fail_at_ == 0 || fail_at_ != transfers_) return false;
  *err = fail_errno_;
  return true;
}

bool I2cDigitizer::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  std::lock_guard<std::mutex> lock(mu_);
  Client* c = FindLocked(fd);
  // Not one of this model's descriptors: false, so the call is not handled here.
  if (c == nullptr) return false;
  int r = -1;
  int err = 0;
  std::vector<uint8_t> data;
  if (request == I2C_SLAVE_FORCE || request == I2C_SLAVE) {
    // i2cdev_ioctl: the address belongs to this descriptor's client.
    const unsigned long addr = reinterpret_cast<unsigned long>(arg);
    // The address is the argument's value itself, not a pointer; the journal keeps its low byte.
    data.push_back(static_cast<uint8_t>(addr));
    if (slave_errno_ != 0) {
      err = slave_errno_;
    } else if (addr > 0x7F) {
      err = EINVAL;
    } else if (request == I2C_SLAVE && addr == kAddress) {
      // i2cdev_check_addr: the digitizer's input driver holds the address;
      // only I2C_SLAVE_FORCE takes it anyway.
      err = EBUSY;
    } else {
      c->address = static_cast<uint16_t>(addr);
      r = 0;
    }
    board_.journal().Add(JournalEntry{device_, request == I2C_SLAVE ? "I2C_SLAVE" : "I2C_SLAVE_FORCE", data, r});
  } else if (request == I2C_RDWR) {
    // i2cdev_ioctl_rdwr: the request is checked whole before anything goes
    // on the bus.
    const auto* rdwr = static_cast<const i2c_rdwr_ioctl_data*>(arg);
    if (rdwr == nullptr) {
      err = EFAULT;
    } else if (rdwr->msgs == nullptr || rdwr->nmsgs == 0 || rdwr->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
      err = EINVAL;
    } else {
      // A length over kMaxTransfer is EINVAL, a missing buffer with bytes to move EFAULT; the
      // first bad message stops the check.
      for (uint32_t i = 0; i < rdwr->nmsgs && err == 0; ++i) {
        const i2c_msg& m = rdwr->msgs[i];
        if (m.len > kMaxTransfer) err = EINVAL;
        else if (m.len > 0 && m.buf == nullptr) err = EFAULT;
      }
    }
    if (err == 0) {
      for (uint32_t i = 0; i < rdwr->nmsgs; ++i) {
        const i2c_msg& m = rdwr->msgs[i];
        // Only written bytes go into the transfer's journal entry; read bytes follow in separate
        // read entries.
        if (!(m.flags & I2C_M_RD) && m.len > 0) data.insert(data.end(), m.buf, m.buf + m.len);
      }
      // The injected fault is counted only for requests that passed the checks.
      if (!FailsLocked(&err)) {
        r = TransferLocked(arg);
        if (r < 0) err = errno;
      }
    }
    board_.journal().Add(JournalEntry{device_, "I2C_RDWR", data, r});
    if (r >= 0) {
      // What the read messages delivered, so the length asked for shows too.
      for (uint32_t i = 0; i < rdwr->nmsgs; ++i) {
        const i2c_msg& m = rdwr->msgs[i];
        if (m.flags & I2C_M_RD) {
          board_.journal().Add(JournalEntry{device_, "read", std::vector<uint8_t>(m.buf, m.buf + m.len), m.len});
        }
      }
    }
  } else {
    err = ENOTTY;
    board_.journal().Add(JournalEntry{device_, "ioctl", data, -1});
  }
  *result = r;
  errno = err;
  return true;
}

bool I2cDigitizer::Write(int fd, const void* buf, size_t count, ssize_t* result) {
  std::lock_guard<std::mutex> lock(mu_);
  Client* c = FindLocked(fd);
  if (c == nullptr) return false;
  // i2cdev_write: one transfer to the client's address, clipped to 8192.
  count = std::min(count, kMaxTransfer);
  const auto* bytes = static_cast<const uint8_t*>(buf);
  ssize_t r = -1;
  int err = 0;
  // Access comes from the open's mode; a read-write client passes both this and Read's check.
  if (c->access == O_RDONLY) {
    err = EBADF;  // vfs_write: not open for writing
  } else if (count > 0 && buf == nullptr) {
    err = EFAULT;
  } else if (!FailsLocked(&err)) {
    if (c->address != kAddress) {
      err = kNakErrno;  // nobody acknowledges the address
    } else {
      ProcessLocked(bytes, count);
      r = static_cast<ssize_t>(count);
    }
  }
  std::vector<uint8_t> data;
  // The journal holds the clipped bytes, even when the write failed.
  if (bytes != nullptr) data.assign(bytes, bytes + count);
  board_.journal().Add(JournalEntry{device_, "write", std::move(data), static_cast<int>(r)});
  *result = r;
  if (r < 0) errno = err;
  return true;
}

bool I2cDigitizer::Read(int fd, void* buf, size_t count, ssize_t* result) {
  std::lock_guard<std::mutex> lock(mu_);
  Client* c = FindLocked(fd);
  if (c == nullptr) return false;
  // i2cdev_read: one transfer from the client's address, clipped to 8192.
  count = std::min(count, kMaxTransfer);
  ssize_t r = -1;
  int err = 0;
  if (c->access == O_WRONLY) {
    err = EBADF;  // vfs_read: not open for reading
  } else if (count > 0 && buf == nullptr) {
    err = EFAULT;
  } else if (!FailsLocked(&err)) {
    if (c->address != kAddress) {
      err = kNakErrno;
    } else {
      // A read without a register is the input register: with no input
      // report pending its length field, and all that follows, is zero.
      memset(buf, 0, count);
      r = static_cast<ssize_t>(count);
    }
  }
  std::vector<uint8_t> data;
  if (r > 0) data.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + r);
  board_.journal().Add(JournalEntry{device_, "read", std::move(data), static_cast<int>(r)});
  *result = r;
  if (r < 0) errno = err;
  return true;
}

// --- bus -------------------------------------------------------------------

int I2cDigitizer::TransferLocked(void* arg) {
  const auto* rdwr = static_cast<const i2c_rdwr_ioctl_data*>(arg);
  for (uint32_t i = 0; i < rdwr->nmsgs; ++i) {
    // Any message to another address fails the whole transfer before anything is processed.
    if (rdwr->msgs[i].addr != kAddress) {  // nobody acknowledges that address
      errno = kNakErrno;
      return -1;
    }
  }
  const i2c_msg* m = rdwr->msgs;
  // A lone write is a request to the device; the result is the number of messages.
  if (rdwr->nmsgs == 1 && !(m[0].flags & I2C_M_RD)) {
    ProcessLocked(m[0].buf, m[0].len);
    return 1;
  }
  if (rdwr->nmsgs == 2 && !(m[0].flags & I2C_M_RD) && (m[1].flags & I2C_M_RD)) {
    const uint8_t* w = m[0].buf;
    // A write-then-read pair reads either the descriptor (a 2-byte register write) or the answer
    // report (a 6-byte GET_REPORT of the feature answer report on the data register).
    if (m[0].len == 2 && Le16(w) == kDescriptorRegister) {
      ReadDescriptorLocked(m[1].buf, m[1].len);
      return 2;
    }
    if (m[0].len == 6 && Le16(w) == kCommandRegister && w[2] == (kFeatureType | kAnswerReport) &&
        w[3] == kOpGetReport && Le16(w + 4) == kDataRegister) {
      ReadReportLocked(m[1].buf, m[1].len);
      return 2;
    }
  }
  // A register this device does not have: it NAKs.
  errno = EREMOTEIO;
  return -1;
}

void I2cDigitizer::ReadDescriptorLocked(uint8_t* out, size_t len) {
  // Fifteen little-endian 16-bit fields make the 30-byte descriptor, with version_ at field 12
  // counting from 0; a longer read is padded with zeros, a shorter one cut.
  const uint16_t fields[15] = {
      30,      0x0100, 0x0200, 2,  3, 0x0015, kCommandRegister, 0x0011,
      kCommandRegister, kDataRegister, 0xF0F0, 0x0117, version_, 0, 0};
  uint8_t d[30];
  for (int i = 0; i < 15; ++i) {
    d[2 * i] = static_cast<uint8_t>(fields[i]);
    d[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
  }
  for (size_t i = 0; i < len; ++i) out[i] = i < sizeof(d) ? d[i] : 0;
}

void I2cDigitizer::ReadReportLocked(uint8_t* out, size_t len) {
  // Outside the boot loader, or with nothing queued, the last completed answer is repeated. With
  // busy 2 the first two reads show kBusy and the third returns the answer, pops it and makes it
  // the one repeated.
  Answer a = last_answer_;
  if (boot_loader_ && !answers_.empty()) {
    Answer& front = answers_.front();
    a = front;
    if (front.busy != 0) {
      a.status = kBusy;
      if (front.busy > 0) --front.busy;
    } else {
      last_answer_ = front;
      answers_.pop_front();
    }
  }
  // Length 8 as two bytes, report ID, command, sequence, status, two zero bytes.
  const uint8_t report[2 + kAnswerLen] = {2 + kAnswerLen, 0, kAnswerReport, a.command, a.sequence, a.status, 0, 0};
  for (size_t i = 0; i < len; ++i) out[i] = i < sizeof(report) ? report[i] : 0;
}

// --- device ----------------------------------------------------------------

void I2cDigitizer::ProcessLocked(const uint8_t* f, size_t len) {
  // SET_REPORT: command register, feature type | ID, opcode, data register,
  // length n + 2, n payload bytes. Anything else is not taken.
  if (len < 8 || Le16(f) != kCommandRegister || (f[2] & 0xF0) != kFeatureType || f[3] != kOpSetReport ||
      Le16(f + 4) != kDataRegister || Le16(f + 6) != len - 6) {
    return;
  }
  // The type byte's low nibble is the report ID. Example: a 13-byte frame carries length 7 = 13 -
  // 6, leaving n = 5 payload bytes.
  const uint8_t id = f[2] & 0x0F;
  const uint8_t* payload = f + 8;
  const size_t n = len - 8;
  // The boot report enters the boot loader and drops queued and last answers; command reports
  // count only inside the boot loader.
  if (id == kBootReport && n >= 2 && payload[0] == kBootReport && payload[1] == 0x02) {
    boot_loader_ = true;
    answers_.clear();
    last_answer_ = Answer{0, 0, 0, 0};
  } else if (id == kCommandReport && boot_loader_ && n >= 3 && payload[0] == kCommandReport) {
    CommandLocked(payload, n);
  }
}

bool I2cDigitizer::StatusFaultLocked(uint8_t command, uint8_t* status) {
  // Every use of the command is counted, faulty or not, before faults are matched.
  const int count = ++command_counts_[command];
  for (const StatusFault& f : status_faults_) {
    if (f.command == command && (f.nth == 0 || f.nth == count)) {
      *status = f.status;
      return true;
    }
  }
  return false;
}

void I2cDigitizer::AnswerLocked(uint8_t command, uint8_t sequence, uint8_t status, int busy) {
  answers_.push_back(Answer{command, sequence, status, busy});
}

void I2cDigitizer::CommandLocked(const uint8_t* p, size_t n) {
  // Payload: report ID, command, sequence, then arguments. Each command is recorded before it is
  // checked.
  const uint8_t command = p[1];
  const uint8_t sequence = p[2];
  commands_.push_back(command);
  uint8_t fault = 0;
  const bool faulty = StatusFaultLocked(command, &fault);
  switch (command) {
    case kCmdQuery:
      AnswerLocked(command, sequence, faulty ? fault : kQueryAnswer, 0);
      break;
    case kCmdBlVersion:
      AnswerLocked(command, sequence, faulty ? fault : options_.boot_loader_version, 0);
      break;
    case kCmdMpuType:
      AnswerLocked(command, sequence, faulty ? fault : options_.mpu_type, 0);
      break;
    case kCmdErase: {
      // 07 10 seq 03 checksum, the checksum seeded with 0x0C.
      uint8_t st = 0;
      if (faulty) {
        st = fault;
      } else if (n != 5 || static_cast<uint8_t>(0x0C + Sum(p, 4) + p[4]) != 0) {
        st = kBadChecksum;
      } else {
        // A good erase resets only the user range to 0xFF.
        std::fill(flash_.begin() + kUserStart, flash_.begin() + kUserEnd, 0xFF);
      }
      AnswerLocked(command, sequence, st, busy_polls_);
      break;
    }
    case kCmdWrite: {
      uint8_t st = 0;
      // Address is little-endian in payload bytes 3 to 6; a shorter payload takes 0 and fails the
      // length check anyway.
      const uint32_t addr = n >= 7 ? static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                                         (static_cast<uint32_t>(p[6]) << 24)
                                   : 0;
      // The header checksum, seeded with 0x12, covers payload bytes 0 to 7 and sits at 264; the
      // data checksum covers the 256 data bytes and sits at 265.
      if (faulty) {
        st = fault;
      } else if (n != kWriteBlockLen || p[7] != 0x20 || static_cast<uint8_t>(0x12 + Sum(p, 8) + p[264]) != 0 ||
                 static_cast<uint8_t>(Sum(p + 8, kBlock) + p[265]) != 0) {
        st = kBadChecksum;
      } else if (addr % kBlock != 0 || addr < kUserStart || addr > kUserEnd - kBlock) {
        st = kBadAddress;
      } else {
        // NOR flash: programming only clears bits; the device reads back.
        for (uint32_t i = 0; i < kBlock; ++i) flash_[addr + i] &= p[8 + i];
        // Writing 0x0F over 0xF0 leaves 0x00, which no longer matches and answers kVerifyFailed;
        // over erased 0xFF every value verifies.
        if (memcmp(&flash_[addr], p + 8, kBlock) != 0) st = kVerifyFailed;
      }
      AnswerLocked(command, sequence, st, busy_polls_);
      break;
    }
    case kCmdEnd:
      // End queues no answer: the queue is cleared, last_answer_ stays, and version_ is reread
      // from flash, so firmware written there becomes the reported version.
      boot_loader_ = false;
      answers_.clear();
      version_ = VersionInFlashLocked();
      break;
    default:
      // Unknown commands answer kBadChecksum.
      AnswerLocked(command, sequence, kBadChecksum, 0);
      break;
  }
}

uint16_t I2cDigitizer::VersionInFlashLocked() const { return Le16(&flash_[kVersionAddress]); }

}  // namespace board
}  // namespace plovo
