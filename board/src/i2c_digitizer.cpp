#include "plovo/board/i2c_digitizer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace plovo {
namespace board {
namespace {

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

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t Sum(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

// A write is made to fail by leaving the FIFO without a reader, so the
// program's write(2) gets EPIPE. SIGPIPE arrives on the writing thread before
// write returns; its handler puts a reader back at once, so only that one
// write fails and the next one (typically the command that leaves the boot
// loader) gets through. Only one model is armed at a time.
std::atomic<const char*> g_armed_path{nullptr};
std::atomic<int> g_reopened{-1};
std::atomic<int> g_failed_writes{0};
struct sigaction g_old_pipe_action;

void OnPipe(int) {
  const int saved = errno;
  g_failed_writes.fetch_add(1);
  const char* path = g_armed_path.load();
  if (path != nullptr && g_reopened.load() < 0) {
    g_reopened.store(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  errno = saved;
}

}  // namespace

I2cDigitizer::I2cDigitizer(Board& board) : I2cDigitizer(board, Options()) {}

I2cDigitizer::I2cDigitizer(Board& board, const Options& options)
    : Model(board), options_(options), flash_(kFlashSize, 0xFF) {
  device_ = "i2c-" + std::to_string(options_.bus);
  system_path_ = "/dev/" + device_;
  fifo_path_ = board_.Path(system_path_);
  board_.MakeDirs("/dev");
  // The node is visible in the tree like the character device it stands for.
  if (mkfifo(fifo_path_.c_str(), 0600) != 0 && errno != EEXIST) {
    fprintf(stderr, "i2c model: mkfifo %s: %s\n", fifo_path_.c_str(), strerror(errno));
  }
  // The reader is opened once and kept, so writers never block on open.
  reader_ = open(fifo_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  flash_[kVersionAddress] = static_cast<uint8_t>(options_.firmware_version);
  flash_[kVersionAddress + 1] = static_cast<uint8_t>(options_.firmware_version >> 8);
  version_ = options_.firmware_version;
}

I2cDigitizer::~I2cDigitizer() {
  std::lock_guard<std::mutex> lock(mu_);
  DisarmLocked();
  if (reader_ >= 0) close(reader_);
}

void I2cDigitizer::FailTransfer(int n, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  fail_at_ = n;
  fail_errno_ = error;
  MaybeArmLocked();
}

void I2cDigitizer::FailSlaveAddress(int error) {
  std::lock_guard<std::mutex> lock(mu_);
  slave_errno_ = error;
}

void I2cDigitizer::SetMpuType(uint8_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.mpu_type = type;
}

void I2cDigitizer::SetBusyPolls(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  busy_polls_ = n;
}

void I2cDigitizer::SetStatus(uint8_t command, uint8_t status, int nth) {
  std::lock_guard<std::mutex> lock(mu_);
  status_faults_.push_back(StatusFault{command, status, nth});
}

void I2cDigitizer::Settle() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  MaybeArmLocked();
}

std::vector<uint8_t> I2cDigitizer::Flash() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  return flash_;
}

void I2cDigitizer::LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  for (size_t i = 0; i < bytes.size() && address + i < kFlashSize; ++i) flash_[address + i] = bytes[i];
}

uint16_t I2cDigitizer::FirmwareVersion() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  return version_;
}

bool I2cDigitizer::InBootLoader() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  return boot_loader_;
}

int I2cDigitizer::Transfers() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  return transfers_;
}

std::vector<uint8_t> I2cDigitizer::Commands() {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  return commands_;
}

bool I2cDigitizer::Open(const char* system_path, const char*, int flags, mode_t, int* result) {
  if (system_path_ != system_path) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Non-blocking: a queue nobody takes in makes the write fail (as a bus
  // without an answering device would) instead of hanging the program.
  // A FIFO opens for writing only while it has a reader; an armed write
  // fault has taken ours away for the moment.
  const int temporary = reader_ < 0 ? open(fifo_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  int fd = open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (temporary >= 0) close(temporary);
  if (fd >= 0) {
    // Packet mode keeps each write(2) one message, as each write on i2c-dev
    // is one transaction with its own START and STOP.
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_DIRECT) != 0) {
      const int e = errno;
      close(fd);
      fd = -1;
      errno = e;
    } else {
      fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // room for many frames; best effort
      board_.OwnFd(fd, this);
    }
  }
  const int e = errno;
  board_.journal().Add(OpenEntry(device_, flags, fd));
  *result = fd;
  errno = e;
  return true;
}

bool I2cDigitizer::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  std::lock_guard<std::mutex> lock(mu_);
  SyncLocked();
  int r = -1;
  int err = 0;
  std::vector<uint8_t> data;
  if (request == I2C_SLAVE_FORCE || request == I2C_SLAVE) {
    const unsigned long addr = reinterpret_cast<unsigned long>(arg);
    data.push_back(static_cast<uint8_t>(addr));
    if (slave_errno_ != 0) {
      err = slave_errno_;
    } else if (addr > 0x7F) {
      err = EINVAL;
    } else {
      slave_ = static_cast<uint16_t>(addr);
      r = 0;
    }
    board_.journal().Add(JournalEntry{device_, request == I2C_SLAVE ? "I2C_SLAVE" : "I2C_SLAVE_FORCE", data, r});
  } else if (request == I2C_RDWR) {
    ++transfers_;
    if (arg == nullptr) {
      err = EFAULT;
    } else {
      const auto* rdwr = static_cast<const i2c_rdwr_ioctl_data*>(arg);
      for (uint32_t i = 0; i < rdwr->nmsgs && i < I2C_RDWR_IOCTL_MAX_MSGS; ++i) {
        const i2c_msg& m = rdwr->msgs[i];
        if (!(m.flags & I2C_M_RD)) data.insert(data.end(), m.buf, m.buf + m.len);
      }
    }
    if (err == 0 && fail_at_ == transfers_) {
      DisarmLocked();
      err = fail_errno_;
    } else if (err == 0) {
      r = TransferLocked(arg);
      if (r < 0) err = errno;
    }
    board_.journal().Add(JournalEntry{device_, "I2C_RDWR", data, r});
    if (r >= 0) {
      // What the read messages delivered, so the length asked for shows too.
      const auto* rdwr = static_cast<const i2c_rdwr_ioctl_data*>(arg);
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
  MaybeArmLocked();
  (void)fd;
  *result = r;
  errno = err;
  return true;
}

// --- bus -------------------------------------------------------------------

void I2cDigitizer::TakeFailedWriteLocked() {
  if (g_armed_path.load() != fifo_path_.c_str() || g_failed_writes.load() == 0) return;
  // The failed write is the transfer the fault was armed for; anything in the
  // FIFO now was written after it.
  ++transfers_;
  board_.journal().Add(JournalEntry{device_, "write", {}, -1});
  DisarmLocked();
}

void I2cDigitizer::SyncLocked() {
  TakeFailedWriteLocked();
  if (reader_ < 0) return;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    const ssize_t n = read(reader_, buf.data(), buf.size());
    if (n <= 0) break;
    ++transfers_;
    // Written to another address, the frame reaches no device.
    if (slave_ == kAddress) ProcessLocked(buf.data(), static_cast<size_t>(n));
    board_.journal().Add(JournalEntry{device_, "write", std::vector<uint8_t>(buf.begin(), buf.begin() + n),
                                      static_cast<int>(n)});
  }
}

void I2cDigitizer::MaybeArmLocked() {
  if (armed_ || fail_at_ != transfers_ + 1 || reader_ < 0) return;
  if (g_armed_path.load() != nullptr) return;  // another model holds the handler
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnPipe;
  sigemptyset(&sa.sa_mask);
  g_reopened.store(-1);
  g_failed_writes.store(0);
  g_armed_path.store(fifo_path_.c_str());
  sigaction(SIGPIPE, &sa, &g_old_pipe_action);
  close(reader_);
  reader_ = -1;
  armed_ = true;
}

void I2cDigitizer::DisarmLocked() {
  if (!armed_) return;
  int fd = g_reopened.exchange(-1);
  if (fd < 0) fd = open(fifo_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  reader_ = fd;
  sigaction(SIGPIPE, &g_old_pipe_action, nullptr);
  g_armed_path.store(nullptr);
  g_failed_writes.store(0);
  armed_ = false;
}

int I2cDigitizer::TransferLocked(void* arg) {
  const auto* rdwr = static_cast<const i2c_rdwr_ioctl_data*>(arg);
  if (rdwr->nmsgs == 0 || rdwr->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS || rdwr->msgs == nullptr) {
    errno = EINVAL;
    return -1;
  }
  for (uint32_t i = 0; i < rdwr->nmsgs; ++i) {
    if (rdwr->msgs[i].addr != kAddress) {  // nobody answers there: NAK
      errno = EREMOTEIO;
      return -1;
    }
  }
  const i2c_msg* m = rdwr->msgs;
  if (rdwr->nmsgs == 1 && !(m[0].flags & I2C_M_RD)) {
    ProcessLocked(m[0].buf, m[0].len);
    return 1;
  }
  if (rdwr->nmsgs == 2 && !(m[0].flags & I2C_M_RD) && (m[1].flags & I2C_M_RD)) {
    const uint8_t* w = m[0].buf;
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
  const uint8_t id = f[2] & 0x0F;
  const uint8_t* payload = f + 8;
  const size_t n = len - 8;
  if (id == kBootReport && n >= 2 && payload[0] == kBootReport && payload[1] == 0x02) {
    boot_loader_ = true;
    answers_.clear();
    last_answer_ = Answer{0, 0, 0, 0};
  } else if (id == kCommandReport && boot_loader_ && n >= 3 && payload[0] == kCommandReport) {
    CommandLocked(payload, n);
  }
}

bool I2cDigitizer::StatusFaultLocked(uint8_t command, uint8_t* status) {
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
        std::fill(flash_.begin() + kUserStart, flash_.begin() + kUserEnd, 0xFF);
      }
      AnswerLocked(command, sequence, st, busy_polls_);
      break;
    }
    case kCmdWrite: {
      uint8_t st = 0;
      const uint32_t addr = n >= 7 ? static_cast<uint32_t>(p[3] | (p[4] << 8) | (p[5] << 16)) |
                                         (static_cast<uint32_t>(p[6]) << 24)
                                   : 0;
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
        if (memcmp(&flash_[addr], p + 8, kBlock) != 0) st = kVerifyFailed;
      }
      AnswerLocked(command, sequence, st, busy_polls_);
      break;
    }
    case kCmdEnd:
      boot_loader_ = false;
      answers_.clear();
      version_ = VersionInFlashLocked();
      break;
    default:
      AnswerLocked(command, sequence, kBadChecksum, 0);
      break;
  }
}

uint16_t I2cDigitizer::VersionInFlashLocked() const { return Le16(&flash_[kVersionAddress]); }

}  // namespace board
}  // namespace plovo
