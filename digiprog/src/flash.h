// The flash sequence and the command line of digiprog.
#pragma once

#include <stdint.h>

constexpr unsigned kImageSize = 0x50000;
constexpr unsigned kUserStart = 0x3000;
constexpr unsigned kUserEnd = 0x3EFFF;
constexpr int kExpectedMpuType = 0x45;
constexpr int kAttempts = 5;

// Fifteen little-endian u16 fields read from register 0x0001.
struct hid_descriptor {
  uint16_t Length;
  uint16_t bcdVer;
  uint16_t RPLength;
  uint16_t RPRegister;
  uint16_t InputReg;
  uint16_t MaxInput;
  uint16_t OutReg;
  uint16_t MaxOut;
  uint16_t ComReg;
  uint16_t DataReg;
  uint16_t VID;
  uint16_t PID;
  uint16_t wVer;
  uint16_t ResvH;
  uint16_t ResvL;
};
static_assert(sizeof(hid_descriptor) == 30, "the descriptor is thirty bytes on the wire");

// Reads the descriptor into `out` when given; prints the firmware version.
int get_hid_desc(int fd, hid_descriptor* out = nullptr);
void show_hid_descriptor(const hid_descriptor& descriptor);
bool wacom_i2c_flash(int fd, const unsigned char* image);
bool wacom_i2c_flash_w9021(int fd, const unsigned char* image);

// The whole program; main() only forwards to it.
int digiprog_main(int argc, char** argv);
