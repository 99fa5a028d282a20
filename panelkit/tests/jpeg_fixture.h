// Test pictures of our own: synthetic pixels encoded with libjpeg-turbo, and
// a plain reference decode to RGB to compare drawn pixels against.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace panelkit_test {

// Smooth gradients plus noise, like a photograph to the encoder.
// components is 3 (RGB), 1 (grey) or 4 (CMYK).
std::vector<uint8_t> PhotoPixels(int w, int h, int components, uint32_t seed);

// Chroma sampling of a colour file: 2x2 (4:2:0), 2x1 (4:2:2) or 1x1 (4:4:4).
struct Sampling {
  int h = 2;
  int v = 2;
};

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& pixels, int w, int h, int components,
                                int quality, Sampling s = Sampling());
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Decodes with default output parameters forced to RGB, or for a CMYK file
// keeps the first three of its four output bytes; false if rejected.
bool DecodeRgb(const std::string& path, std::vector<uint8_t>* rgb, int* w, int* h);

inline uint16_t Pack565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace panelkit_test
