// The flash sequence and the command line of digiprog.
//
// What its user sees on failure (exit status -1 is the process status 255):
// - a firmware file that cannot be opened, that read_hex rejects (its
//   numbered error), that ends without its end-of-file record ("the hex file
//   is truncated: it ends without its end-of-file record") or that holds
//   nothing for the user program area 0x3000-0x3EFFF ("the hex file holds
//   nothing for the user program area"): -1 before the device is opened, so
//   the firmware on the digitizer is never erased for it;
// - a device name that does not fit the 63-character path: -1, "device name
//   too long: %s \n";
// - a bus that cannot be opened or a slave address refused: -1 with the
//   reason;
// - a failed flash attempt is repeated up to five attempts, each ending with
//   the boot loader left; a device that stays busy is given up on after a
//   deadline (20 s for the erase, 5 s per written block) and the attempt
//   fails; the exit status is then that of the final descriptor read (0 or
//   -1), whatever the attempts gave.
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
