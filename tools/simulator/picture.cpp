/*
 * Makes test pictures: a fixed synthetic landscape as packed RGB bytes, a libjpeg writer for such
 * buffers and a per-pixel RGB565 test chart. The landscape's grain comes from a seeded xorshift
 * generator, so the same seed and size give the same bytes; WriteJpeg expects the same row-major,
 * three-bytes-per-pixel layout.
 */
#include "picture.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include <jpeglib.h>

namespace sim {
namespace {

// Adding 0.5 before truncating rounds to nearest within 0..255: 254.6 gives 255 and -3 gives 0.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5))); }

// A small deterministic generator, so every run draws the same picture.
uint32_t Next(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

}  // namespace

std::vector<uint8_t> PhotoScene(int w, int h, uint32_t seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // A zero state would make the xorshift return zero forever, so seed 0 is run as 1.
  uint32_t s = seed != 0 ? seed : 1;
  const double sun_x = w * 0.7, sun_y = h * 0.22, sun_r = w * 0.09;
  for (int y = 0; y < h; ++y) {
    const double fy = static_cast<double>(y) / h;
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      // Sky: light near the horizon, deeper blue above.
      double r = 120 + 110 * fy, g = 160 + 80 * fy, b = 230 + 20 * fy;
      const double d = std::hypot(x - sun_x, y - sun_y);
      if (d < sun_r) {
        r = 255, g = 240, b = 190;
      } else if (d < sun_r * 2.2) {
        // The glow fades from full at the sun's edge to none at 2.2 radii: at 1.6 radii k is 0.5,
        // so red moves 30% of the way to 255.
        const double k = 1 - (d - sun_r) / (sun_r * 1.2);
        r += (255 - r) * k * 0.6, g += (235 - g) * k * 0.5, b += (190 - b) * k * 0.3;
      }
      // Two ranges of hills, the nearer darker.
      const double far = 0.55 + 0.06 * std::sin(fx * 7.0) + 0.03 * std::sin(fx * 23.0 + 1.0);
      const double near = 0.72 + 0.08 * std::sin(fx * 4.0 + 2.0) + 0.02 * std::sin(fx * 41.0);
      // Nearer hills are tested first and so paint over the far range and the sun; k runs from 0
      // at the ridge to 1 at the bottom row.
      if (fy > near) {
        const double k = (fy - near) / (1 - near);
        r = 40 + 30 * k, g = 90 + 50 * std::sin(fx * 60 + fy * 30) * 0.3 + 30 * k, b = 35;
      } else if (fy > far) {
        r = 70, g = 110, b = 95;
      }
      // Grain.
      const double n = static_cast<double>(Next(&s) % 21) - 10.0;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = Clamp(r + n);
      p[1] = Clamp(g + n);
      p[2] = Clamp(b + n);
    }
  }
  return rgb;
}

bool WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h, int quality,
               std::string* error) {
  // Ensures every row read below lies inside the buffer.
  if (rgb.size() < static_cast<size_t>(w) * h * 3) {
    *error = "picture smaller than its size";
    return false;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // The row type is non-const, but compression only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (fclose(f) != 0) {
    *error = "writing " + path + " failed";
    return false;
  }
  return true;
}

uint16_t ChartPixel565(int x, int y, int w, int h) {
  auto pack = [](int r, int g, int b) {
    // Keeps the top 5, 6 and 5 bits: (255, 128, 0) packs to 0xF800 | 0x400 = 0xFC00.
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  };
  if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4) return pack(0, 0, 0);  // frame
  if (y < h / 4) {  // sixteen grey steps
    // x*16/w picks a step from 0 to 15, and times 17 spreads it to 0..255 (15*17 = 255).
    const int v = (x * 16 / w) * 17;
    return pack(v, v, v);
  }
  if (y < h / 2) {  // colour bars
    static const int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const int* c = kBars[x * 8 / w];
    return pack(c[0], c[1], c[2]);
  }
  // Rings around the centre of the lower half: fine detail for the waveform.
  const double d = std::hypot(x - w / 2.0, y - h * 0.75);
  // White and black rings alternate every 6 pixels of distance.
  const int v = (static_cast<int>(d / 6) & 1) ? 255 : 0;
  return pack(v, v, v);
}

}  // namespace sim
