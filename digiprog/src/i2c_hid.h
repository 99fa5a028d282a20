// HID-over-I2C feature reports and the digitizer's boot-loader commands.
// Every message goes to standard error.
#pragma once

#include <stdint.h>

constexpr uint16_t kDigitizerAddress = 9;
constexpr uint16_t kCommandRegister = 0x0004;
constexpr uint16_t kDataRegister = 0x0005;
constexpr unsigned kFlashBlock = 256;
constexpr unsigned kWriteBlockPayload = 266;

// Waits of the protocol, in microseconds.
constexpr unsigned long kAfterSetReportUs = 100000;
constexpr unsigned long kAfterFlashCommandUs = 300000;
constexpr unsigned long kAfterWriteBlockUs = 50;
// A busy device is asked again after a pause that starts short and doubles
// up to a ceiling, until a deadline passes. The deadlines are time, not a
// number of polls, so they hold whatever a poll costs on the bus; both are
// far above what the boot loader needs for an erase or one block.
constexpr unsigned long kBusyPauseUs = 1000;
constexpr unsigned long kBusyPauseMaxUs = 100000;
constexpr unsigned long long kEraseDeadlineUs = 20000000;      // 20 s
constexpr unsigned long long kWriteBlockDeadlineUs = 5000000;  // 5 s per block

bool wacom_i2c_set_feature(int fd, uint8_t report_id, unsigned n, const uint8_t* payload, uint16_t command_register,
                           uint16_t data_register);
bool wacom_i2c_get_feature(int fd, uint8_t report_id, unsigned n, uint8_t* out, uint16_t command_register,
                           uint16_t data_register, uint16_t address);

bool wacom_flash_cmd(int fd);
bool flash_query_w9021(int fd);
bool flash_blver_w9021(int fd, int* version);
bool flash_mputype_w9021(int fd, int* type);
bool flash_erase_all(int fd);
bool flash_write_block_w9021(int fd, const unsigned char* image, unsigned address, uint8_t* sequence_counter,
                             uint8_t* sent_sequence);
bool flash_write_w9021(int fd, const unsigned char* image, unsigned start, const unsigned* end);
bool flash_end_w9021(int fd);
// `answer` points at answer byte 1: command, sequence byte, status.
int check_progress(const uint8_t* answer, uint8_t command, uint8_t sequence);
