/*
 * Builds Intel HEX text from bytes. HexRecord frames one record as uppercase hex, and IntelHex
 * cuts a byte range into records of at most 16 bytes, emitting an extended linear address record
 * before the first data record and again whenever the upper 16 bits of the address change.
 */
#include "hex_writer.h"

#include <stdio.h>

#include <algorithm>

namespace digiprog_testing {

std::string HexRecord(int type, unsigned address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address), static_cast<uint8_t>(type)};
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string s = ":";
  char hex[3];
  for (uint8_t b : body) {
    snprintf(hex, sizeof(hex), "%02X", b);
    s += hex;
    sum += b;
  }
  // Two's complement of the low byte of the sum, so all record bytes plus the checksum add to 0
  // mod 256: a sum of 0x1FE gives 0x02.
  snprintf(hex, sizeof(hex), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + hex + "\r\n";
}

std::string IntelHex(uint32_t base, const std::vector<uint8_t>& bytes) {
  std::string out;
  // The upper half of a 32-bit address is at most 0xFFFF, so this start value forces an address
  // record before the first data record, even at base 0.
  uint32_t upper = 0xFFFFFFFFu;
  for (size_t off = 0; off < bytes.size(); off += 16) {
    const uint32_t addr = base + static_cast<uint32_t>(off);
    if ((addr >> 16) != upper) {
      upper = addr >> 16;
      out += HexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
    }
    // The last record takes only what is left: 40 bytes give records of 16, 16 and 8.
    const size_t n = std::min<size_t>(16, bytes.size() - off);
    out += HexRecord(0, addr & 0xFFFF, std::vector<uint8_t>(bytes.begin() + off, bytes.begin() + off + n));
  }
  return out + HexRecord(1, 0, {});
}

}  // namespace digiprog_testing
