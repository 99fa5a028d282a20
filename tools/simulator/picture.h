// Pictures and firmware images of our own making for the scenarios.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

// A landscape-like scene (sky gradient, sun, hills, grain) as RGB rows:
// smooth areas and fine texture, what a camera picture is to the encoder.
std::vector<uint8_t> PhotoScene(int w, int h, uint32_t seed);
// Encodes RGB rows with libjpeg-turbo; false with *error on failure.
bool WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h, int quality,
               std::string* error);

// A test chart in RGB 565: grey steps, colour bars and a ring pattern.
uint16_t ChartPixel565(int x, int y, int w, int h);


}  // namespace sim
