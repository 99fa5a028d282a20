// The renderer on real layers: strokes, erasing, clears, the blend layer and
// the saved pictures, checked pixel by pixel.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "SkCodec.h"
#include "SkData.h"
#include "fixture.h"
#include "inkscribe/inkscribe.h"
#include "plovo/properties.h"

namespace {

using inkscribe_test::Layer;
using inkscribe_test::Rig;

constexpr int kW = 48;
constexpr int kH = 32;
constexpr uint32_t kBlack = 0xFF000000;

SkPath Polyline(std::initializer_list<SkPoint> points) {
  SkPath path;
  bool first = true;
  for (SkPoint p : points) {
    if (first) path.moveTo(p.fX, p.fY);
    else path.lineTo(p.fX, p.fY);
    first = false;
  }
  return path;
}

// The four layers a started handler hands the renderer, the blend layer over
// memory of the test's own (the blend ION buffer's stand-in).
class RendererTest : public ::testing::Test {
 protected:
  RendererTest()
      : reset_(),
        rig_(kW, kH),
        argb_(kW, kH, kRGBA_8888_SkColorType),
        gray8_(kW, kH, kGray_8_SkColorType),
        bg_(kW, kH, kRGBA_8888_SkColorType),
        blend_memory_(static_cast<size_t>(kW) * kH, 0) {
    SkInit();
    SkSetArgbCanvas(argb_.canvas.get(), &argb_.bitmap);
    SkSetGray8Canvas(gray8_.canvas.get(), &gray8_.bitmap);
    SkSetBgCanvas(bg_.canvas.get(), &bg_.bitmap);
    SkCreatBlendCanvas(blend_memory_.data());
  }
  ~RendererTest() override {
    inkscribe_test::ForgetRendererLayers();
  }

  struct Reset {
    Reset() { inkscribe_test::ForgetRendererLayers(); }
  } reset_;
  Rig rig_;
  Layer argb_, gray8_, bg_;
  std::vector<uint32_t> blend_memory_;
};

// A pen stroke after SkInit: black, 6 wide, round ends, in the ARGB layer
// and in the gray8 layer alike.
TEST_F(RendererTest, DrawPath_AfterInit_IsBlackSixWideWithRoundEnds) {
  SkDrawPath(Polyline({{10, 10}, {30, 10}}));
  struct Probe {
    int x, y;
    bool ink;
    const char* why;
  } probes[] = {
      {20, 7, true, "top row of the 6-pixel band"},
      {20, 12, true, "bottom row of the band"},
      {20, 6, false, "above the band"},
      {20, 13, false, "below the band"},
      {8, 10, true, "round cap beyond the start point"},
      {32, 10, true, "round cap beyond the end point"},
      {6, 10, false, "past the cap's radius"},
      {7, 7, false, "the corner a square cap would fill"},
      {33, 12, false, "the other corner a square cap would fill"},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.why);
    EXPECT_EQ(p.ink ? kBlack : 0u, argb_.Argb(p.x, p.y)) << p.x << "," << p.y;
    EXPECT_EQ(p.ink ? 0 : 255, gray8_.Gray(p.x, p.y)) << p.x << "," << p.y;
  }
}

TEST_F(RendererTest, StrokeWidth_NegativeIgnored_ZeroIsHairline) {
  SkSetStrokeWidth(-3);
  SkDrawLine(5, 20, 40, 20);
  EXPECT_EQ(kBlack, argb_.Argb(20, 17)) << "width stays 6";
  EXPECT_EQ(0u, argb_.Argb(20, 16));

  SkClearCanvas();
  SkSetStrokeWidth(0);
  SkDrawLine(5, 20, 40, 20);
  EXPECT_EQ(kBlack, argb_.Argb(20, 20)) << "a hairline is one pixel";
  EXPECT_EQ(0u, argb_.Argb(20, 19));
  EXPECT_EQ(0u, argb_.Argb(20, 21));
}

TEST_F(RendererTest, SetColor_ColoursThePen_InitMakesItBlackAgain) {
  SkSetColor(static_cast<int>(0xFF0000FF));
  SkDrawLine(5, 5, 40, 5);
  EXPECT_EQ(0xFF0000FFu, argb_.Argb(20, 5));
  SkInit();
  SkDrawLine(5, 20, 40, 20);
  EXPECT_EQ(kBlack, argb_.Argb(20, 20));
}

// Grey level 3 is the 2 x 2 checker tile; it repeats from the canvas origin
// whatever the stroke's own position, in both layers, and no level outside
// 1 to 8 removes it.
TEST_F(RendererTest, GreyPaint_ChecksFromCanvasOrigin_AndSurvivesUnknownLevels) {
  SkSetGreyPaint(3);
  SkSetGreyPaint(0);
  SkSetGreyPaint(9);
  SkSetStrokeWidth(8);
  SkDrawLine(11, 13, 37, 13);  // odd start: the phase must still be the canvas's
  for (int y = 11; y <= 15; ++y) {
    for (int x = 14; x <= 30; ++x) {
      const bool black = (x % 2) == (y % 2);
      ASSERT_EQ(black ? kBlack : 0xFFFFFFFFu, argb_.Argb(x, y)) << x << "," << y;
      ASSERT_EQ(black ? 0 : 255, gray8_.Gray(x, y)) << x << "," << y;
    }
  }
}

// SkInit leaves the shader alone: a grey level set before a start survives.
TEST_F(RendererTest, Init_KeepsGreyLevel) {
  SkSetGreyPaint(4);
  SkInit();
  SkSetStrokeWidth(8);
  SkDrawLine(4, 16, 40, 16);
  EXPECT_EQ(kBlack, argb_.Argb(20, 16));
  EXPECT_EQ(0xFFFFFFFFu, argb_.Argb(21, 16));
  EXPECT_EQ(0xFFFFFFFFu, argb_.Argb(20, 17));
}

// The rubber makes the ARGB layer transparent where it passes (source mode)
// and leaves the gray8 layer to SkDrawGray8RubberRegion, which rebuilds it
// inside the dirty rectangle from the background with the remaining strokes
// on top, and nowhere else.
TEST_F(RendererTest, Rubber_ErasesArgb_RegionRebuildsGray8FromBackground) {
  // Background: white with a black block at x 20..27, y 0..31.
  SkPaint block;
  block.setColor(kBlack);
  bg_.canvas->drawRect(SkRect::MakeLTRB(20, 0, 28, kH), block);
  SkDrawLine(4, 8, 44, 8);    // to be erased between x 10 and 30
  SkDrawLine(4, 24, 44, 24);  // stays

  SkSetRubberWidth(10);
  SkDrawRubberPath(Polyline({{10, 8}, {30, 8}}));
  EXPECT_EQ(0u, argb_.Argb(15, 8)) << "erased to transparent";
  EXPECT_EQ(kBlack, argb_.Argb(42, 8)) << "beyond the rubber";
  EXPECT_EQ(0, gray8_.Gray(15, 8)) << "the gray8 layer waits for the region copy";

  // Dirty rectangle in panel coordinates of a writing area at (100, 50).
  SkDrawGray8RubberRegion(android::Rect(100 + 4, 50 + 2, 100 + 36, 50 + 28), 100, 50);
  EXPECT_EQ(255, gray8_.Gray(15, 8)) << "white background shows again";
  EXPECT_EQ(0, gray8_.Gray(22, 12)) << "the background's own black";
  EXPECT_EQ(0, gray8_.Gray(15, 24)) << "the remaining stroke stays on top";
  EXPECT_EQ(255, gray8_.Gray(15, 20)) << "background where no stroke is";
  EXPECT_EQ(0, gray8_.Gray(38, 8)) << "outside the rectangle nothing changes";
  EXPECT_EQ(255, gray8_.Gray(22, 30)) << "outside (below) the rectangle keeps the old gray8 pixel";
  // The blend layer holds the composition of the rectangle.
  EXPECT_EQ(kBlack, blend_memory_[static_cast<size_t>(24) * kW + 15] | 0xFF000000u);
}

TEST_F(RendererTest, ClearRegion_RestoresGray8InRectOnly_EmptiesWholeArgb) {
  SkDrawLine(2, 15, 46, 15);
  // The blend layer is white (fresh); copying it restores the gray8 layer.
  EXPECT_EQ(0, SkClearRegion(10, 10, 20, 20));
  EXPECT_EQ(255, gray8_.Gray(15, 15));
  EXPECT_EQ(0, gray8_.Gray(25, 15));
  EXPECT_EQ(0, gray8_.Gray(5, 15));
  for (int x = 0; x < kW; ++x) ASSERT_EQ(0u, argb_.Argb(x, 15)) << x;
}

TEST_F(RendererTest, ClearCanvas_EmptiesArgbOnly) {
  SkDrawLine(2, 15, 46, 15);
  EXPECT_EQ(0, SkClearCanvas());
  EXPECT_EQ(0u, argb_.Argb(20, 15));
  EXPECT_EQ(0, gray8_.Gray(20, 15));
}

TEST_F(RendererTest, Clears_WithoutArgbCanvas_FailButRegionCopyStillHappens) {
  SkDrawLine(2, 15, 46, 15);
  SkSetArgbCanvas(nullptr, nullptr);
  EXPECT_EQ(-1, SkClearCanvas());
  EXPECT_EQ(-1, SkClearRegion(10, 10, 20, 20));
  EXPECT_EQ(255, gray8_.Gray(15, 15));
  EXPECT_EQ(0, gray8_.Gray(25, 15));
}

// Setting a layer fills it: ARGB transparent, gray8 and background white.
TEST_F(RendererTest, SetCanvas_FillsLayers) {
  Layer argb(8, 8, kRGBA_8888_SkColorType), gray8(8, 8, kGray_8_SkColorType), bg(8, 8, kRGBA_8888_SkColorType);
  argb.bitmap.eraseColor(kBlack);
  bg.bitmap.eraseColor(kBlack);
  SkSetArgbCanvas(argb.canvas.get(), &argb.bitmap);
  SkSetGray8Canvas(gray8.canvas.get(), &gray8.bitmap);
  SkSetBgCanvas(bg.canvas.get(), &bg.bitmap);
  EXPECT_EQ(0u, argb.Argb(3, 3));
  EXPECT_EQ(255, gray8.Gray(3, 3));
  EXPECT_EQ(0xFFFFFFFFu, bg.Argb(3, 3));
  inkscribe_test::ForgetRendererLayers();
}

// A second blend layer replaces the first (the first is freed: the asan
// preset would report it otherwise) and is filled white over its memory.
TEST_F(RendererTest, SecondBlendCanvas_ReplacesFirst) {
  std::vector<uint32_t> second(static_cast<size_t>(kW) * kH, 0);
  SkCreatBlendCanvas(second.data());
  EXPECT_EQ(0xFFFFFFFFu, second[100]);
  SkDrawLine(2, 15, 46, 15);
  SkDrawGray8RubberRegion(android::Rect(0, 0, kW, kH), 0, 0);
  EXPECT_EQ(0xFF000000u, second[static_cast<size_t>(15) * kW + 20]) << "the newer blend layer composes";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes a PNG the library wrote and returns its grey or RGBA pixels.
SkBitmap Decode(const std::string& path) {
  SkBitmap out;
  std::unique_ptr<SkCodec> codec(SkCodec::NewFromData(SkData::MakeFromFileName(path.c_str())));
  if (!codec) return out;
  out.tryAllocPixels(codec->getInfo());
  codec->getPixels(codec->getInfo(), out.getPixels(), out.rowBytes());
  return out;
}

TEST_F(RendererTest, SavePic_BothForms) {
  SkDrawLine(2, 15, 46, 15);
  const std::string png = rig_.board.Path("/mnt/test_argb.png");
  SkSavePic(png.c_str(), nullptr);  // null: the ARGB layer
  SkBitmap decoded = Decode(png);
  ASSERT_EQ(kW, decoded.width());
  EXPECT_EQ(kBlack, decoded.getColor(20, 15));
  EXPECT_EQ(0u, decoded.getColor(20, 2) >> 24) << "transparent ground";

  const std::string jpeg = rig_.board.Path("/mnt/test_gray8.jpg");
  EXPECT_EQ(1, SkSavePic(jpeg.c_str(), SkEncodedImageFormat::kJPEG, &gray8_.bitmap));
  EXPECT_EQ(std::string("\xFF\xD8", 2), ReadFile(jpeg).substr(0, 2));
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "Generate " + jpeg + " status:1 done."));

  // An unencodable request still leaves the (empty) file behind.
  const std::string bad = rig_.board.Path("/mnt/test_bad.webp");
  EXPECT_EQ(0, SkSavePic(bad.c_str(), SkEncodedImageFormat::kWEBP, &gray8_.bitmap));
  struct stat st;
  ASSERT_EQ(0, stat(bad.c_str(), &st));
  EXPECT_EQ(0, st.st_size);
}

// SkRelease writes the gray8 and the ARGB layer under "/mnt".
TEST_F(RendererTest, Release_WritesBothSnapshots) {
  SkDrawLine(2, 15, 46, 15);
  SkRelease();
  SkBitmap gray8 = Decode(rig_.board.Path("/mnt/gray8_handwrite.png"));
  SkBitmap argb = Decode(rig_.board.Path("/mnt/handwrite.png"));
  ASSERT_EQ(kGray_8_SkColorType, gray8.colorType());
  EXPECT_EQ(0, *gray8.getAddr8(20, 15));
  EXPECT_EQ(255, *gray8.getAddr8(20, 2));
  ASSERT_EQ(kW, argb.width());
  EXPECT_EQ(kBlack, argb.getColor(20, 15));
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "[SkRenderer] Release done!"));
}

// Client threads clear while the draw thread draws: the renderer serialises
// them (the tsan preset checks there is no race on the layers or paints).
TEST_F(RendererTest, DrawAndClearFromTwoThreads_AreSerialised) {
  std::thread drawer([] {
    for (int i = 0; i < 300; ++i) {
      SkSetStrokeWidth(1 + i % 7);
      SkDrawLine(2, 2 + i % 28, 46, 2 + i % 28);
    }
  });
  for (int i = 0; i < 100; ++i) {
    SkClearRegion(0, 0, kW / 2, kH);
    SkSetColor(static_cast<int>(kBlack));
    SkSetGreyPaint(1 + i % 5);
  }
  drawer.join();
  SkClearCanvas();
  for (int x = 0; x < kW; ++x) ASSERT_EQ(0u, argb_.Argb(x, 10));
}

// Entry points nothing in the library calls, still exported and working.
TEST_F(RendererTest, UncalledEntryPoints) {
  plovo::SetProperty("persist.sys.orientation", "270");
  plovo::SetProperty("ro.sf.rotation", "180");
  EXPECT_EQ(90, SkGetOrientation());

  SkDrawPathTest(Polyline({{4, 4}, {40, 4}}));
  EXPECT_EQ(0, gray8_.Gray(20, 4)) << "into the gray8 layer";
  EXPECT_EQ(0u, argb_.Argb(20, 4)) << "and only there";

  Layer red(4, 4, kRGBA_8888_SkColorType);
  red.bitmap.eraseColor(0xFFFF0000);
  SkSetSaturation(0.0f, &red.bitmap);
  const SkColor c = argb_.Argb(1, 1);
  EXPECT_EQ(SkColorGetR(c), SkColorGetG(c)) << "no saturation: grey";
  EXPECT_EQ(SkColorGetG(c), SkColorGetB(c));
  EXPECT_NE(0u, SkColorGetR(c));
}

}  // namespace
