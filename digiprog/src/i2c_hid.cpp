/*
 * Speaks HID-over-I2C feature reports to the digitizer and builds its boot-loader commands on
 * them. Each command goes out as a Set Report frame written to the command register and is
 * followed by a fixed 100 ms wait. Its answer comes back as a six-byte Get Report of report 8,
 * through a combined write-then-read transfer. Erase and block writes answer busy until done, so
 * PollAnswer reads again with a growing pause until a final status arrives or a deadline passes.
 * Block writes are sent three at a time before their answers are collected, and blocks made only
 * of 0xFF are skipped.
 */
#include "i2c_hid.h"

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pause.h"
#include "plovo/devio.h"

namespace {

// Report type in the high nibble of the opcode byte; the report ID goes in the low nibble, so only
// its low four bits are sent.
constexpr uint8_t kFeature = 0x30;
constexpr uint8_t kSetReport = 0x03;
constexpr uint8_t kGetReport = 0x02;
constexpr uint8_t kBootReport = 2;
constexpr uint8_t kCommandReport = 7;
constexpr uint8_t kAnswerReport = 8;
// Answer bytes kept after the two length bytes; bytes 1 to 3 are the command echo, the sequence
// and the status that check_progress and the queries read.
constexpr unsigned kAnswerLen = 6;

constexpr uint8_t kCmdWrite = 0x01;
constexpr uint8_t kCmdErase = 0x10;
constexpr uint8_t kEraseSequence = 0x02;

// Status a command reports while still running; any other status that is not an error ends
// polling.
constexpr uint8_t kBusy = 0xFF;

bool GetAnswer(int fd, uint8_t* answer) {
  return wacom_i2c_get_feature(fd, kAnswerReport, kAnswerLen, answer, kCommandRegister, kDataRegister,
                               kDigitizerAddress);
}

// Reads the answers of one command until it is no longer busy, pausing
// between busy answers and giving up once `deadline_us` have passed since
// the first read.
enum class Poll { kDone, kFailed, kReadFailed, kTooLong };
Poll PollAnswer(int fd, uint8_t command, uint8_t sequence, unsigned long long deadline_us, uint8_t* answer) {
  const unsigned long long start = digiprog_now_us();
  unsigned long pause = kBusyPauseUs;
  for (;;) {
    // A failed bus read ends polling at once, with no retry within the deadline.
    if (!GetAnswer(fd, answer)) return Poll::kReadFailed;
    const int r = check_progress(answer + 1, command, sequence);
    if (r < 0) return Poll::kFailed;
    if (r != kBusy) return Poll::kDone;
    // Checked only after a busy answer, so at least one read always happens, and the final sleep
    // can run past the deadline by up to one pause.
    if (digiprog_now_us() - start >= deadline_us) return Poll::kTooLong;
    digiprog_sleep_us(pause);
    // Pauses run 1, 2, 4 and so on up to 64 ms, then stay at 100 ms, because the next doubling,
    // 128 ms, exceeds the ceiling.
    pause = pause * 2 < kBusyPauseMaxUs ? pause * 2 : kBusyPauseMaxUs;
  }
}

}  // namespace

bool wacom_i2c_set_feature(int fd, uint8_t report_id, unsigned n, const uint8_t* payload, uint16_t command_register,
                           uint16_t data_register) {
  // Eight header bytes come before the payload: the command register, the opcode pair, the data
  // register and a length of n+2, all little-endian. For the 266-byte block write the frame is 274
  // bytes and the length field is 268, sent as 0x0C 0x01.
  const size_t len = static_cast<size_t>(n) + 8;
  uint8_t* frame = static_cast<uint8_t*>(malloc(len));
  if (frame == nullptr) {
    fprintf(stderr, "%s cannot preserve memory \n", "wacom_i2c_set_feature");
    return false;
  }
  frame[0] = static_cast<uint8_t>(command_register);
  frame[1] = static_cast<uint8_t>(command_register >> 8);
  frame[2] = static_cast<uint8_t>(kFeature | (report_id & 0x0F));
  frame[3] = kSetReport;
  frame[4] = static_cast<uint8_t>(data_register);
  frame[5] = static_cast<uint8_t>(data_register >> 8);
  frame[6] = static_cast<uint8_t>(n + 2);
  frame[7] = static_cast<uint8_t>((n + 2) >> 8);
  memcpy(frame + 8, payload, n);
  // One plain write to the slave address bound in digiprog_main, not an I2C_RDWR transfer.
  const ssize_t sent = plovo::DevWrite(fd, frame, len);
  free(frame);
  if (sent != static_cast<ssize_t>(len)) {
    fprintf(stderr, "Sending Set_Feature failed sent bytes: %d \n", static_cast<int>(sent));
    return false;
  }
  // Every successful set report pays this 100 ms wait, so with 960 non-blank blocks the writes
  // alone take about 96 s of waiting.
  digiprog_sleep_us(kAfterSetReportUs);
  return true;
}

bool wacom_i2c_get_feature(int fd, uint8_t report_id, unsigned n, uint8_t* out, uint16_t command_register,
                           uint16_t data_register, uint16_t address) {
  // Six request bytes: the command register, the Get Report opcode pair and the data register. The
  // read that follows returns n+2 bytes, so 8 for the six-byte answer.
  uint8_t request[6] = {static_cast<uint8_t>(command_register),
                        static_cast<uint8_t>(command_register >> 8),
                        static_cast<uint8_t>(kFeature | (report_id & 0x0F)),
                        kGetReport,
                        static_cast<uint8_t>(data_register),
                        static_cast<uint8_t>(data_register >> 8)};
  uint8_t* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(n) + 2));
  if (buf == nullptr) {
    fprintf(stderr, "%s cannot preserve memory \n", "wacom_i2c_get_feature");
    return false;
  }
  i2c_msg msgs[2];
  msgs[0].addr = address;
  msgs[0].flags = 0;
  msgs[0].len = sizeof(request);
  msgs[0].buf = request;
  msgs[1].addr = address;
  msgs[1].flags = I2C_M_RD;
  msgs[1].len = static_cast<uint16_t>(n + 2);
  msgs[1].buf = buf;
  i2c_rdwr_ioctl_data transfer;
  transfer.msgs = msgs;
  transfer.nmsgs = 2;
  if (plovo::DevIoctl(fd, I2C_RDWR, &transfer) < 0) {
    fprintf(stderr, "%s failed to send messages\n", "wacom_i2c_get_feature");
    free(buf);
    return false;
  }
  // The first two bytes are the report's length.
  memcpy(out, buf + 2, n);
  free(buf);
  return true;
}

bool wacom_flash_cmd(int fd) {
  // Report 2 with the payload {2, 2}. No answer is read, and the 300 ms below comes on top of the
  // 100 ms set-report wait.
  const uint8_t payload[2] = {kBootReport, 0x02};
  if (!wacom_i2c_set_feature(fd, kBootReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "Sending flash command failed\n");
    return false;
  }
  digiprog_sleep_us(kAfterFlashCommandUs);
  return true;
}

int check_progress(const uint8_t* answer, uint8_t command, uint8_t sequence) {
  // An echo that does not match the command or the sequence means the answer is not for this
  // command.
  if (answer[0] != command || answer[1] != sequence) {
    fprintf(stderr, "%s failed to erase \n", "check_progress");
    return -1;
  }
  // 0x81, 0x82 and 0x87 are treated as errors; any other status, 0xFF busy included, is returned
  // as 0 to 255, so callers can tell it apart from -1.
  if (answer[2] == 0x81 || answer[2] == 0x82 || answer[2] == 0x87) {
    fprintf(stderr, "%s error: %x \n", "check_progress", answer[2]);
    return -1;
  }
  return answer[2];
}

bool flash_query_w9021(int fd) {
  static const char kName[] = "flash_query_w9021";
  const uint8_t payload[3] = {kCommandReport, 0x07, 0x07};
  uint8_t answer[kAnswerLen];
  if (!wacom_i2c_set_feature(fd, kCommandReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "%s failed to set feature \n", kName);
    return false;
  }
  if (!GetAnswer(fd, answer)) {
    fprintf(stderr, "%s failed to get feature \n", kName);
    return false;
  }
  // answer[1] and answer[2] must echo the query's two payload bytes, and answer[3] must be 0x06,
  // before the boot loader is taken as answering.
  if (answer[1] != 0x07 || answer[2] != 0x07) {
    fprintf(stderr, "%s res1:%x res2:%x \n", kName, answer[1], answer[2]);
    return false;
  }
  if (answer[3] != 0x06) {
    fprintf(stderr, "%s res3:%x \n", kName, answer[3]);
    return false;
  }
  return true;
}

bool flash_blver_w9021(int fd, int* version) {
  static const char kName[] = "flash_blver_w9021";
  const uint8_t payload[3] = {kCommandReport, 0x04, 0x07};
  uint8_t answer[kAnswerLen];
  if (!wacom_i2c_set_feature(fd, kCommandReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "%s failed to set feature1\n", kName);
    return false;
  }
  if (!GetAnswer(fd, answer)) {
    fprintf(stderr, "%s 2 failed to set feature\n", kName);
    return false;
  }
  if (answer[1] != 0x04 || answer[2] != 0x07) {
    fprintf(stderr, "%s res1:%x res2:%x \n", kName, answer[1], answer[2]);
    return false;
  }
  *version = answer[3];
  return true;
}

bool flash_mputype_w9021(int fd, int* type) {
  static const char kName[] = "flash_mputype_w9021";
  const uint8_t payload[3] = {kCommandReport, 0x05, 0x07};
  uint8_t answer[kAnswerLen];
  if (!wacom_i2c_set_feature(fd, kCommandReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "%s failed to set feature \n", kName);
    return false;
  }
  if (!GetAnswer(fd, answer)) {
    fprintf(stderr, "%s failed to get feature \n", kName);
    return false;
  }
  if (answer[1] != 0x05 || answer[2] != 0x07) {
    fprintf(stderr, "%s res1:%x res2:%x \n", kName, answer[1], answer[2]);
    return false;
  }
  *type = answer[3];
  return true;
}

bool flash_erase_all(int fd) {
  static const char kName[] = "flash_erase_all";
  // The last byte is the checksum of the others, seeded with 0x0C.
  const uint8_t payload[5] = {kCommandReport, kCmdErase, kEraseSequence, 0x03, 0xD8};
  // Worked check: 0x0C+0x07+0x10+0x02+0x03+0xD8 is 0x100, which is 0 as a byte.
  static_assert(static_cast<uint8_t>(0x0C + kCommandReport + kCmdErase + kEraseSequence + 0x03 + 0xD8) == 0,
                "erase checksum");
  if (!wacom_i2c_set_feature(fd, kCommandReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "%s failed to set feature \n", kName);
    return false;
  }
  uint8_t answer[kAnswerLen];
  switch (PollAnswer(fd, kCmdErase, kEraseSequence, kEraseDeadlineUs, answer)) {
    case Poll::kDone:
      return true;
    case Poll::kReadFailed:
      fprintf(stderr, "%s failed to set feature \n", kName);
      return false;
    case Poll::kTooLong:
      fprintf(stderr, "%s device still busy after %llu ms \n", kName, kEraseDeadlineUs / 1000);
      return false;
    case Poll::kFailed:
      // check_progress has already printed the reason, so the function only returns false.
      break;
  }
  return false;
}

bool flash_write_block_w9021(int fd, const unsigned char* image, unsigned address, uint8_t* sequence_counter,
                             uint8_t* sent_sequence) {
  // The counter is a byte and wraps from 255 to 0, and the user area holds up to 960 blocks, so
  // sequence numbers repeat within one write.
  const uint8_t sequence = ++*sequence_counter;
  *sent_sequence = sequence;
  uint8_t payload[kWriteBlockPayload];
  payload[0] = kCommandReport;
  payload[1] = kCmdWrite;
  payload[2] = sequence;
  payload[3] = static_cast<uint8_t>(address);
  payload[4] = static_cast<uint8_t>(address >> 8);
  payload[5] = static_cast<uint8_t>(address >> 16);
  payload[6] = static_cast<uint8_t>(address >> 24);
  payload[7] = 0x20;
  memcpy(payload + 8, image + address, kFlashBlock);
  // The header checksum is the byte that brings 0x12 plus the first eight payload bytes to zero
  // mod 256. The data checksum does the same for the 256 data bytes, with no seed: for data that
  // is all 0x01 the sum is 0x100, so its byte is 0x00.
  unsigned header = 0x12;
  for (int i = 0; i < 8; ++i) header += payload[i];
  unsigned data = 0;
  for (unsigned i = 8; i < 8 + kFlashBlock; ++i) data += payload[i];
  payload[264] = static_cast<uint8_t>(0u - header);
  payload[265] = static_cast<uint8_t>(0u - data);
  if (!wacom_i2c_set_feature(fd, kCommandReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "%s failed to set feature at addr: %x\n", "flash_write_block_w9021", address);
    return false;
  }
  // The block's answer is not read here; flash_write_w9021 collects it later by its sequence.
  digiprog_sleep_us(kAfterWriteBlockUs);
  return true;
}

namespace {

// `address` is used only in messages.
bool CollectWrite(int fd, unsigned address, uint8_t sequence) {
  uint8_t answer[kAnswerLen];
  switch (PollAnswer(fd, kCmdWrite, sequence, kWriteBlockDeadlineUs, answer)) {
    case Poll::kDone:
      return true;
    case Poll::kReadFailed:
      fprintf(stderr, "%s failed to set feature \n", "flash_write_w9021");
      return false;
    case Poll::kTooLong:
      fprintf(stderr, "%s device still busy after %llu ms at addr: %x\n", "flash_write_w9021",
              kWriteBlockDeadlineUs / 1000, address);
      return false;
    case Poll::kFailed:
      fprintf(stderr, "addr: %x res:%x \n", address, answer[1]);
      return false;
  }
  return false;
}

}  // namespace

bool flash_write_w9021(int fd, const unsigned char* image, unsigned start, const unsigned* end) {
  uint8_t counter = 0;
  uint8_t pending[3];
  int npending = 0;
  unsigned last = start;
  // Block starts run from `start` while they stay below *end, for the user area 0x3000 through
  // 0x3EF00, which is 960 blocks.
  for (unsigned address = start; *end > address; address += kFlashBlock) {
    bool empty = true;
    // The scan stops at the first byte that is not 0xFF.
    for (unsigned i = 0; i < kFlashBlock && empty; ++i) empty = image[address + i] == 0xFF;
    if (empty) continue;  // erased flash already holds it
    // A full window was collected after the previous write, so the window starts over.
    if (npending == 3) npending = 0;
    uint8_t sequence;
    if (!flash_write_block_w9021(fd, image, address, &counter, &sequence)) return false;
    last = address;
    pending[npending++] = sequence;
    // Three blocks go out before any answer is read; their answers are then polled in sending
    // order, each matched by its sequence. With four written blocks, the first three are collected
    // here and the fourth after the loop.
    if (npending == 3) {
      for (int i = 0; i < 3; ++i) {
        if (!CollectWrite(fd, address, pending[i])) return false;
      }
    }
  }
  // The blocks after the last full window are answered too, so success is
  // only reported for blocks the device has confirmed.
  if (npending < 3) {
    // When npending is 3 the window was already collected in the loop, so nothing is polled twice;
    // when no block was written, nothing is sent and true is returned.
    for (int i = 0; i < npending; ++i) {
      if (!CollectWrite(fd, last, pending[i])) return false;
    }
  }
  return true;
}

bool flash_end_w9021(int fd) {
  // Leaves boot mode. No answer is read, so success only means the frame was written.
  const uint8_t payload[3] = {kCommandReport, 0x03, 0x00};
  if (!wacom_i2c_set_feature(fd, kCommandReport, sizeof(payload), payload, kCommandRegister, kDataRegister)) {
    fprintf(stderr, "%s failed to set feature 1\n", "flash_end_w9021");
    return false;
  }
  return true;
}
