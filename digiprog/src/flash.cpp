/*
 * Runs the digiprog command line. It loads a HEX file into a 0x50000-byte image filled with 0xFF
 * beforehand, and refuses an image that is truncated or blank in the user area before the device
 * is opened. It then opens the I2C bus, binds the digitizer's address and reads its HID
 * descriptor. Each flash attempt sends the boot-loader command and a query, checks the MPU type,
 * erases, writes the user area and closes boot mode whatever happened. digiprog_main repeats
 * failed attempts and finishes with a second descriptor read. With -v only the descriptor is read.
 */
#include "flash.h"

#include <errno.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "i2c_hid.h"
#include "plovo/devio.h"
#include "read_hex.h"

namespace {

constexpr size_t kDevicePathMax = 64;  // 63 characters and the terminator

// Printed, with exit status 0, for any argument count other than one or two.
void Usage() {
  puts("\n\n++++++++++++++++++++++++++++++++++++++++++++++++++++++");
  puts("@Usage:");
  puts("------------------------------------------------------");
  puts("$digiprog [target file name] ");
  puts("               OR                    ");
  puts("$digiprog [target file name] [i2c device file dir]");
  puts("Ex:");
  puts("$digiprog W9021_056.hex i2c-1 \n\n");
  puts("++++++++++++++++++++++++++++++++++++++++++++++++++++++");
  puts("@If you want to check the current firmware version do:");
  puts("$digiprog -v");
  puts("------------------------------------------------------\n");
}

// Nothing but erased bytes where the program goes: flashing it would erase
// the firmware and write nothing back.
bool UserAreaIsEmpty(const unsigned char* image) {
  // The bounds are inclusive: 0x3000 through 0x3EFFF is 0x3C000 bytes, the same span
  // flash_write_w9021 later walks in 256-byte blocks.
  for (unsigned a = kUserStart; a <= kUserEnd; ++a) {
    if (image[a] != 0xFF) return false;
  }
  return true;
}

// Low byte first: the bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

int get_hid_desc(int fd, hid_descriptor* out) {
  // Register 0x0001, sent low byte first, is written and 30 bytes are read back in one combined
  // I2C_RDWR transfer.
  uint8_t reg[2] = {0x01, 0x00};
  uint8_t raw[sizeof(hid_descriptor)];
  i2c_msg msgs[2];
  msgs[0].addr = kDigitizerAddress;
  msgs[0].flags = 0;
  msgs[0].len = sizeof(reg);
  msgs[0].buf = reg;
  msgs[1].addr = kDigitizerAddress;
  msgs[1].flags = I2C_M_RD;
  msgs[1].len = sizeof(raw);
  msgs[1].buf = raw;
  i2c_rdwr_ioctl_data transfer;
  transfer.msgs = msgs;
  transfer.nmsgs = 2;
  if (plovo::DevIoctl(fd, I2C_RDWR, &transfer) < 0) {
    fprintf(stderr, "%s failed to send messages\n", "get_hid_desc");
    return -1;
  }
  hid_descriptor d;
  // The fifteen u16 fields are filled in declaration order, so the struct's field order must match
  // the wire order; the static_assert in the header pins only its size.
  uint16_t* fields = &d.Length;
  for (size_t i = 0; i < sizeof(raw) / 2; ++i) fields[i] = Le16(raw + 2 * i);
  printf("******************************\n");
  printf("\n");
  puts("Current firmware vesrsion:");
  printf(" 0x%x\n", d.wVer);
  printf("******************************\n");
  // On failure nothing is printed about the version and `out` is left untouched.
  if (out != nullptr) *out = d;
  return 0;
}

void show_hid_descriptor(const hid_descriptor& d) {
  fprintf(stderr,
          "Length:%d bcdVer:0x%x RPLength:0x%x RPRegister:%d InputReg:%d \n MaxInput:%d OutReg:%d MaxOut:%d "
          "ComReg:%d DataReg:%d \n VID:0x%x PID:0x%x wVer:0x%x ResvH:%d ResvL%d\n",
          d.Length, d.bcdVer, d.RPLength, d.RPRegister, d.InputReg, d.MaxInput, d.OutReg, d.MaxOut, d.ComReg,
          d.DataReg, d.VID, d.PID, d.wVer, d.ResvH, d.ResvL);
}

bool wacom_i2c_flash_w9021(int fd, const unsigned char* image) {
  static const char kName[] = "wacom_i2c_flash_w9021";
  int version = 0;
  // The boot-loader version is only reported. The MPU type is the one check, and it comes before
  // the erase, so a chip of another type keeps its firmware.
  if (!flash_blver_w9021(fd, &version)) {
    fprintf(stderr, "%s failed to get Boot Loader version \n", kName);
    return false;
  }
  fprintf(stderr, "BL version: %x \n", version);
  int type = 0;
  if (!flash_mputype_w9021(fd, &type)) {
    fprintf(stderr, "%s failed to get MPU type \n", kName);
    return false;
  }
  if (type != kExpectedMpuType) {
    fprintf(stderr, "MPU is not for W9021 : %x \n", type);
    return false;
  }
  fprintf(stderr, "MPU type: %x \n", type);
  fprintf(stderr, "%s erasing the current firmware \n", kName);
  if (!flash_erase_all(fd)) {
    fprintf(stderr, "%s failed to erase the user program \n", kName);
    return false;
  }
  fprintf(stderr, "%s writing new firmware \n", kName);
  const unsigned end = kUserEnd;
  // `end` is the inclusive last address 0x3EFFF, and flash_write_w9021 writes each non-blank block
  // that starts below it, so the last candidate block starts at 0x3EF00.
  if (!flash_write_w9021(fd, image, kUserStart, &end)) {
    fprintf(stderr, "%s failed to write firmware \n", kName);
    return false;
  }
  printf("%s write and verify completed \n", kName);
  return true;
}

bool wacom_i2c_flash(int fd, const unsigned char* image) {
  static const char kName[] = "wacom_i2c_flash";
  // Not checked: the query that follows shows whether the boot loader answers.
  wacom_flash_cmd(fd);
  bool ok = flash_query_w9021(fd);
  if (!ok) {
    fprintf(stderr, "%s Error: cannot send query \n", kName);
  } else {
    ok = wacom_i2c_flash_w9021(fd, image);
    if (!ok) fprintf(stderr, "%s Error: flash failed \n", kName);
  }
  // Whatever happened, the device is not left in its boot loader.
  fprintf(stderr, "%s closing the boot mode \n", kName);
  const bool closed = flash_end_w9021(fd);
  if (!closed) fprintf(stderr, "%s closing boot mode failed  \n", kName);
  // An attempt counts only if both the flash and the close succeeded; otherwise digiprog_main
  // tries again from the boot-loader command.
  return ok && closed;
}

int digiprog_main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    Usage();
    return 0;
  }
  char path[kDevicePathMax];
  // snprintf returns the length it needed, so a name of 59 characters gives 64 with "/dev/" and is
  // rejected below instead of being cut; 58 characters give 63 and fit.
  const int len = argc == 3 ? snprintf(path, sizeof(path), "/dev/%s", argv[2])
                            : snprintf(path, sizeof(path), "%s", "/dev/i2c-1");
  if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) {
    fprintf(stderr, "device name too long: %s \n", argv[2]);
    return -1;
  }
  // The device path is built and checked even for -v, so a name that is too long fails before any
  // version is read.
  const bool version_only = strcmp(argv[1], "-v") == 0;

  std::vector<unsigned char> image;
  if (!version_only) {
    printf("Hex file name: %s \n", argv[1]);
    // Filled with 0xFF so that addresses the file never mentions look erased; both UserAreaIsEmpty
    // and the blank-block skip in flash_write_w9021 rely on this.
    image.assign(kImageSize, 0xFF);
    FILE* hex = fopen(argv[1], "rb");
    if (hex == nullptr) {
      puts("the file name is invalid or does not exist");
      return -1;
    }
    bool complete = false;
    if (read_hex(hex, argv[1], image.data(), kImageSize, &complete) == -1) {
      puts("reading the hex file failed");
      fclose(hex);
      return -1;
    }
    fclose(hex);
    // Both checked before the device is touched: each attempt erases the
    // firmware first, and an image cut short or without a program would
    // leave the digitizer without a working one.
    if (!complete) {
      puts("the hex file is truncated: it ends without its end-of-file record");
      return -1;
    }
    if (UserAreaIsEmpty(image.data())) {
      puts("the hex file holds nothing for the user program area");
      return -1;
    }
    puts("Reading hex-file is succeeded");
  }

  const int fd = plovo::DevOpen(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "cannot open %s \n", path);
    return -1;
  }
  // I2C_SLAVE_FORCE binds address 9 even when a kernel driver already holds it; the plain writes
  // in wacom_i2c_set_feature go to this address.
  if (plovo::DevIoctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(static_cast<uintptr_t>(kDigitizerAddress))) <
      0) {
    fprintf(stderr, "Falied to set the slave address: %s \n", strerror(errno));
    close(fd);
    return -1;
  }
  // A failed read here is only reported, and flashing still goes ahead.
  int result = get_hid_desc(fd);
  if (result < 0) fprintf(stderr, "Failed to get hid descriptor\n");
  if (version_only) {
    close(fd);
    return result;
  }

  // Stops at the first attempt that succeeds; each new attempt reruns the whole sequence from the
  // boot-loader command.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    printf("\n %d st attempt\n", attempt);
    if (wacom_i2c_flash(fd, image.data())) break;
    fprintf(stderr, "Flashing firmware failed\n");
  }
  // Read again so that the last version printed is the one the device reports after the attempts.
  result = get_hid_desc(fd);
  if (result < 0) fprintf(stderr, "Failed to get hid descriptor\n");
  close(fd);
  return result;
}
