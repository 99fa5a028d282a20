// The dither tiles and pen-effect patterns, read back by painting a filled
// rectangle with each shader: pixel (x, y) shows the tile's (x mod w, y mod h).
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "SkCodec.h"
#include "SkData.h"
#include "fixture.h"
#include "inkscribe/inkscribe.h"

namespace {

using inkscribe_test::Layer;
using inkscribe_test::Rig;

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// w x h pixels painted with the shader over a transparent ground.
Layer Paint(const sk_sp<SkShader>& shader, int w, int h) {
  Layer layer(w, h, kRGBA_8888_SkColorType);
  SkPaint paint;
  paint.setShader(shader);
  layer.canvas->drawRect(SkRect::MakeWH(static_cast<SkScalar>(w), static_cast<SkScalar>(h)), paint);
  return layer;
}

TEST(Dither, GreyLevelTiles) {
  struct Case {
    int level;
    const char* tile;  // rows of the 2 x 2 tile, '#' black, '.' white
  } cases[] = {
      {1, "####"}, {2, "####"}, {3, "#..#"}, {4, "#..."}, {5, "...."}, {0, "####"}, {9, "####"}, {-1, "####"},
  };
  // Level 2 is black at (0,0), (1,0) and (1,1): the only white is (0,1).
  cases[1].tile = "##.#";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Layer l = Paint(make_bw_dither(c.level), 4, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const bool black = c.tile[(y % 2) * 2 + (x % 2)] == '#';
        EXPECT_EQ(black ? kBlack : kWhite, l.Argb(x, y)) << x << "," << y;
      }
    }
  }
}

// The speckle tile takes 100 draws from rand(), x outer and y inner; its
// centre 3 x 3 block has the higher threshold. Several seeds, so that a draw
// lying between the two thresholds falls on every pixel of the block's edge.
TEST(Dither, SpeckleTileFollowsRandDraws) {
  for (float strength : {1.0f, 0.0f, 0.5f}) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(testing::Message() << "strength " << strength << " seed " << seed);
      srand(seed);
      bool expected[10][10];
      for (int x = 0; x < 10; ++x) {
        for (int y = 0; y < 10; ++y) {
          const float v = static_cast<float>(rand() % 11);
          const bool centre = x >= 4 && x <= 6 && y >= 4 && y <= 6;
          expected[x][y] = (centre ? strength * 10.0f : strength * 9.0f) >= v;
        }
      }
      srand(seed);
      Layer l = Paint(make_bw_dither_SpecialPenEffect(7, strength, 0.0f, 0.0f), 20, 20);
      for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
          ASSERT_EQ(expected[x % 10][y % 10] ? kBlack : kWhite, l.Argb(x, y)) << x << "," << y;
        }
      }
      if (strength == 1.0f) {
        for (int y = 4; y <= 6; ++y)
          for (int x = 4; x <= 6; ++x) ASSERT_EQ(kBlack, l.Argb(x, y)) << "centre always black";
      }
    }
  }
}

TEST(Dither, SuccessiveSpeckleTilesTakeNewDraws) {
  srand(77);
  Layer a = Paint(make_bw_dither_SpecialPenEffect(7, 0.5f, 0, 0), 10, 10);
  Layer b = Paint(make_bw_dither_SpecialPenEffect(7, 0.5f, 0, 0), 10, 10);
  EXPECT_NE(a.memory, b.memory);
}

TEST(Dither, UnknownEffectIsBlackTenByTen) {
  Layer l = Paint(make_bw_dither_SpecialPenEffect(5, 1.0f, 0, 0), 12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(kBlack, l.Argb(x, y));
}

// The pattern file's pixels, decoded as the library does.
SkBitmap DecodeFile(const std::string& path) {
  SkBitmap out;
  std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(SkData::MakeFromFileName(path.c_str())));
  if (!codec) return out;
  const SkImageInfo info = codec->getInfo().makeColorType(kRGBA_8888_SkColorType);
  out.tryAllocPixels(info);
  codec->getPixels(info, out.getPixels(), out.rowBytes());
  return out;
}

void ExpectTiles(const Layer& l, const SkBitmap& tile) {
  ASSERT_GT(tile.width(), 0);
  for (int y = 0; y < l.bitmap.height(); ++y)
    for (int x = 0; x < l.bitmap.width(); ++x)
      ASSERT_EQ(tile.getColor(x % tile.width(), y % tile.height()), l.Argb(x, y)) << x << "," << y;
}

// The charcoal tile is chosen by the integer parts of the selectors (clamped
// at zero): 2 x (second mod 2) + (first mod 2); the files come from the
// board's "/system/etc/db/".
TEST(Dither, CharcoalFileChosenBySelectors) {
  Rig rig(16, 16);
  struct Case {
    float first, second;
    int digit;
  } cases[] = {{0.0f, 0.0f, 0}, {3.7f, 1.2f, 3}, {-5.0f, 2.0f, 0}, {1.0f, 0.0f, 1}, {0.9f, 1.0f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digit);
    const SkBitmap tile =
        DecodeFile(rig.board.Path("/system/etc/db/pattern_charcoal_" + std::to_string(c.digit)));
    ExpectTiles(Paint(make_bw_dither_SpecialPenEffect(6, 1.0f, c.first, c.second), 20, 20), tile);
  }
  // The four files differ, so the checks above tell the digits apart.
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      const SkBitmap a = DecodeFile(rig.board.Path("/system/etc/db/pattern_charcoal_" + std::to_string(i)));
      const SkBitmap b = DecodeFile(rig.board.Path("/system/etc/db/pattern_charcoal_" + std::to_string(j)));
      ASSERT_EQ(a.computeByteSize(), b.computeByteSize());
      EXPECT_NE(0, memcmp(a.getPixels(), b.getPixels(), a.computeByteSize())) << i << " vs " << j;
    }
  }
}

TEST(Dither, GridFromFile_MissingFileDrawsNothing) {
  Rig rig(16, 16);
  ExpectTiles(Paint(make_bw_dither_SpecialPenEffect(8, 1.0f, 0, 0), 20, 20),
              DecodeFile(rig.board.Path("/system/etc/db/pattern_grid")));
  rig.board.Remove("/system/etc/db/pattern_grid");
  Layer l = Paint(make_bw_dither_SpecialPenEffect(8, 1.0f, 0, 0), 20, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(0u, l.Argb(x, y));
}

}  // namespace
