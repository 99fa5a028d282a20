// The pen digitizer on an I2C bus "/dev/i2c-N", slave address 9, speaking
// HID over I2C: the HID descriptor at register 0x0001, feature reports through
// the command register 0x0004 and the data register 0x0005, and a boot loader
// (entered through feature report 2) that takes commands on feature report 7
// and answers on feature report 8, with a flash memory that erase and write
// really change.
//
// Each open of the node is a client of its own, as i2c-dev makes one
// i2c_client per open (i2cdev_open): its slave address starts at 0 and only
// I2C_SLAVE / I2C_SLAVE_FORCE on that descriptor change it. The program gets
// one end of a Unix socket pair, so its poll and close are real; the model
// keeps the other end and no other reference, so the program's last close
// shows there as a hang-up and the client is dropped (i2cdev_release). Plain
// writes and reads come through the seam (DevWrite, DevRead) and are one bus
// transfer each to the descriptor's address (i2cdev_write, i2cdev_read);
// combined transfers (I2C_RDWR) carry their own addresses. The device acts on
// every transfer at once.
#pragma once

#include <errno.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "plovo/board/board.h"

namespace plovo {
namespace board {

class I2cDigitizer : public Model {
 public:
  static constexpr uint16_t kAddress = 9;
  static constexpr uint32_t kFlashSize = 0x50000;
  // The user program area that erase clears and write may program.
  static constexpr uint32_t kUserStart = 0x3000;
  static constexpr uint32_t kUserEnd = 0x3F000;  // exclusive
  // Where a firmware keeps its version word (little-endian); the descriptor
  // reports it after the boot loader is left.
  static constexpr uint32_t kVersionAddress = 0x3EFFE;

  // Boot-loader answer statuses.
  static constexpr uint8_t kBusy = 0xFF;
  static constexpr uint8_t kBadChecksum = 0x81;
  static constexpr uint8_t kBadAddress = 0x82;
  static constexpr uint8_t kVerifyFailed = 0x87;

  struct Options {
    int bus = 1;
    uint16_t firmware_version = 0x0102;  // written into the flash at start
    uint8_t boot_loader_version = 0x21;
    uint8_t mpu_type = 0x45;
  };

  explicit I2cDigitizer(Board& board);
  I2cDigitizer(Board& board, const Options& options);
  ~I2cDigitizer() override;

  // "i2c-N", the journal's device name.
  const std::string& device() const { return device_; }

  // --- faults ---
  // The n-th bus transfer (plain writes and reads and combined transfers,
  // counted from 1 since the model was made) fails with `error` and reaches
  // no device; 0 clears.
  void FailTransfer(int n, int error = EREMOTEIO);
  // I2C_SLAVE_FORCE fails with this errno (0 clears).
  void FailSlaveAddress(int error);
  void SetMpuType(uint8_t type);
  // Erase and write answers stay busy for n polls; -1: busy for ever.
  void SetBusyPolls(int n);
  // The nth answer (from 1; 0: every one) to `command` carries `status`, and
  // the command is not carried out.
  void SetStatus(uint8_t command, uint8_t status, int nth = 0);

  // --- state ---
  std::vector<uint8_t> Flash();
  // Replaces flash bytes directly, as a programmer on the test pins would.
  void LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes);
  uint16_t FirmwareVersion();
  bool InBootLoader();
  int Transfers();
  // Commands the boot loader received, in order (report 7 byte 1).
  std::vector<uint8_t> Commands();

  bool Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
            int* result) override;
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override;
  bool Write(int fd, const void* buf, size_t count, ssize_t* result) override;
  bool Read(int fd, void* buf, size_t count, ssize_t* result) override;
  void Added() override;

  // What the adapter answers when no device acknowledges its address.
  static constexpr int kNakErrno = ENXIO;

 private:
  struct Client;
  struct Answer {
    uint8_t command;
    uint8_t sequence;
    uint8_t status;
    int busy;  // polls left answering busy; -1 for ever
  };

  // Forgets clients whose descriptor the program closed (i2cdev_release).
  void ReapLocked();
  Client* FindLocked(int fd);
  // Counts one transfer; true (errno set) when an injected fault takes it.
  bool FailsLocked(int* err);
  void ProcessLocked(const uint8_t* frame, size_t len);
  void CommandLocked(const uint8_t* payload, size_t n);
  bool StatusFaultLocked(uint8_t command, uint8_t* status);
  void AnswerLocked(uint8_t command, uint8_t sequence, uint8_t status, int busy);
  void ReadReportLocked(uint8_t* out, size_t len);
  void ReadDescriptorLocked(uint8_t* out, size_t len);
  int TransferLocked(void* arg);
  uint16_t VersionInFlashLocked() const;

  Options options_;
  std::string device_;       // "i2c-N"
  std::string system_path_;  // "/dev/i2c-N"
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Client>> clients_;

  bool boot_loader_ = false;
  uint16_t version_;
  std::vector<uint8_t> flash_;
  std::deque<Answer> answers_;
  Answer last_answer_{0, 0, 0, 0};
  std::vector<uint8_t> commands_;
  std::vector<int> command_counts_ = std::vector<int>(256, 0);

  int transfers_ = 0;
  int fail_at_ = 0;
  int fail_errno_ = EREMOTEIO;
  int slave_errno_ = 0;
  int busy_polls_ = 0;
  struct StatusFault {
    uint8_t command;
    uint8_t status;
    int nth;
  };
  std::vector<StatusFault> status_faults_;
};

}  // namespace board
}  // namespace plovo
