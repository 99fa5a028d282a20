// Grey levels and pen effects as repeating black-and-white tiles for the pen
// paint: 2 x 2 ordered-dither tiles for five grey levels, and 10 x 10 or
// file-loaded tiles for the charcoal, speckle and grid effects. Every shader
// repeats its tile from the canvas origin, so neighbouring strokes share one
// pattern phase and overlapping strokes do not show seams.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "SkCodec.h"
#include "SkData.h"
#include "internal.h"
#include "plovo/devio.h"

namespace {

constexpr uint16_t kBlack565 = 0x0000;
constexpr uint16_t kWhite565 = 0xFFFF;
constexpr char kGridPattern[] = "/system/etc/db/pattern_grid";
constexpr char kCharcoalPattern[] = "/system/etc/db/pattern_charcoal_";
constexpr int kEffectTile = 10;

// An RGB 565 tile of w x h filled with one colour; false when its memory
// cannot be had.
bool MakeTile(SkBitmap* tile, int w, int h, uint16_t fill) {
  if (!tile->tryAllocPixels(SkImageInfo::Make(w, h, kRGB_565_SkColorType, kOpaque_SkAlphaType),
                            static_cast<size_t>(w) * 2)) {
    return false;
  }
  for (int y = 0; y < h; ++y) std::fill_n(tile->getAddr16(0, y), w, fill);
  return true;
}

sk_sp<SkShader> Repeat(const SkBitmap& tile) {
  return SkShader::MakeBitmapShader(tile, SkShader::kRepeat_TileMode, SkShader::kRepeat_TileMode, nullptr);
}

// Decodes the image file at a system path into bitmap with the colour type
// asked for; leaves the bitmap empty when the file cannot be read or decoded.
void decode_file(const char* path, SkBitmap* bitmap, SkColorType type) {
  const std::string resolved = plovo::ResolvePath(path);
  sk_sp<SkData> data = SkData::MakeFromFileName(resolved.c_str());
  if (!data) return;
  std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(data, nullptr));
  if (!codec) return;
  const SkImageInfo info = codec->getInfo().makeColorType(type);
  const uint64_t row = static_cast<uint64_t>(static_cast<uint32_t>(info.width())) * 4;
  const size_t row_bytes = row > UINT32_MAX ? 0 : static_cast<size_t>(row);
  if (bitmap->tryAllocPixels(info, row_bytes)) {
    codec->getPixels(info, bitmap->getPixels(), bitmap->rowBytes());
  }
}

}  // namespace

sk_sp<SkShader> make_bw_dither(int level) {
  SkBitmap tile;
  const bool grey = level >= 2 && level <= 5;
  // A tile that cannot be allocated gives no shader: the stroke keeps the
  // pen's plain colour instead of becoming invisible.
  if (!MakeTile(&tile, 2, 2, grey ? kWhite565 : kBlack565)) return nullptr;
  auto black = [&tile](int x, int y) { *tile.getAddr16(x, y) = kBlack565; };
  switch (level) {
    case 2:
      black(0, 0);
      black(1, 0);
      black(1, 1);
      break;
    case 3:
      black(0, 0);
      black(1, 1);
      break;
    case 4:
      black(0, 0);
      break;
    default:  // 5: all white; 1 and the rest: all black
      break;
  }
  return Repeat(tile);
}

sk_sp<SkShader> make_bw_dither_SpecialPenEffect(int effect, float strength, float first, float second) {
  SkBitmap tile;
  switch (effect) {
    case 8:
      decode_file(kGridPattern, &tile, kRGBA_8888_SkColorType);
      return Repeat(tile);
    case 6: {
      // The integer parts of the selectors, clamped at zero, pick one of
      // four charcoal tiles. Huge selectors are clamped before the
      // conversion, which would otherwise be undefined.
      const float a_f = std::min(std::max(second, 0.0f), 2147483520.0f);
      const float b_f = std::min(std::max(first, 0.0f), 2147483520.0f);
      const int a = std::isnan(second) ? 0 : static_cast<int>(a_f);
      const int b = std::isnan(first) ? 0 : static_cast<int>(b_f);
      const int index = 2 * (a % 2) + (b % 2);
      char path[50];
      snprintf(path, sizeof(path), "%s%d", kCharcoalPattern, index);
      decode_file(path, &tile, kRGBA_8888_SkColorType);
      return Repeat(tile);
    }
    case 7: {
      if (!MakeTile(&tile, kEffectTile, kEffectTile, kWhite565)) return nullptr;
      const float outer = strength * 9.0f;
      const float centre = strength * 10.0f;
      for (int x = 0; x < kEffectTile; ++x) {
        for (int y = 0; y < kEffectTile; ++y) {
          const float v = static_cast<float>(rand() % 11);
          const bool in_centre = x >= 4 && x <= 6 && y >= 4 && y <= 6;
          if ((in_centre ? centre : outer) >= v) *tile.getAddr16(x, y) = kBlack565;
        }
      }
      return Repeat(tile);
    }
    default:
      if (!MakeTile(&tile, kEffectTile, kEffectTile, kBlack565)) return nullptr;
      return Repeat(tile);
  }
}
