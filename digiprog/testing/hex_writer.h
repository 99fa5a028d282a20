// Intel HEX text for tests, benchmarks and the simulator: firmware files made
// from our own bytes, with CR LF line ends as the flasher expects.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace digiprog_testing {

// One record: ":" count, 16-bit address, type, data, two's-complement checksum.
std::string HexRecord(int type, unsigned address, const std::vector<uint8_t>& data);

// bytes placed at base, as 16-byte data records with an extended linear
// address record wherever the upper 16 address bits change, then the end.
std::string IntelHex(uint32_t base, const std::vector<uint8_t>& bytes);

}  // namespace digiprog_testing
