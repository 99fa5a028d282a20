// The GL path for real: a GLES 1 context through the platform's EGL (Mesa's
// llvmpipe on a host), a bitmap uploaded, drawn and read back.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SkBitmap.h"
#include "ndraw.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Mesa's llvmpipe keeps two small blocks per process from its first draw and
// never frees them (a plain C program that draws once shows the same), in a
// driver that is unloaded before the leak check can name it. Our draw path
// allocates nothing on the heap, so only the driver's blocks are excused.
int DrawExcusingTheDriversBlocks(const gl_texture* tex, int x, int y, int w, int h) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler disabler;
#endif
  return draw_via_opengl(tex, x, y, w, h);
}

constexpr int kW = 8, kH = 8;

// The same for the blocks the driver's platform code keeps from the first
// display it opens (more of them where the window-system libraries of a
// browser are installed beside Mesa). Our EGL set-up keeps nothing on the
// heap itself: its state lives in the caller's record.
int InitExcusingTheDriversBlocks(egl_state* egl, int w = kW, int h = kH) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler disabler;
#endif
  return init_egl(egl, w, h);
}

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (InitExcusingTheDriversBlocks(&egl_) != 0)
      GTEST_SKIP() << "no usable EGL display with a GLES 1 context on this machine";
    ASSERT_EQ(0, opengl_initial(kW, kH));
  }
  void TearDown() override { uninit_egl(&egl_); }

  // The window as RGBA rows, top row first.
  static std::vector<uint32_t> ReadWindow() {
    std::vector<uint32_t> bottom_up(kW * kH);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    std::vector<uint32_t> rows(kW * kH);
    for (int y = 0; y < kH; ++y)
      memcpy(&rows[y * kW], &bottom_up[(kH - 1 - y) * kW], kW * sizeof(uint32_t));
    return rows;
  }
  static uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t px[4] = {r, g, b, 255};
    uint32_t v;
    memcpy(&v, px, 4);
    return v;
  }

  egl_state egl_{};
};

TEST_F(GlTest, ContextIsGlesCommonProfile1) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(nullptr, version);
  EXPECT_EQ(0u, std::string(version).rfind("OpenGL ES-CM 1.", 0)) << version;
}

// A 5 x 3 bitmap (neither side a power of two) drawn at (1, 2) in its own
// size: every pixel read back where it belongs, black around it.
TEST_F(GlTest, BitmapDrawnAsTextureReadsBackThePixels) {
  struct Colour {
    uint8_t r, g, b;
  };
  const Colour palette[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  struct Case {
    SkColorType type;
    const char* name;
  } cases[] = {{kRGBA_8888_SkColorType, "RGBA 8888"}, {kRGB_565_SkColorType, "RGB 565"},
               {kGray_8_SkColorType, "gray 8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkBitmap bitmap;
    // Rows longer than the pixels, as in a bitmap cut from a wider one.
    SkImageInfo info = SkImageInfo::Make(5, 3, c.type, kOpaque_SkAlphaType);
    ASSERT_TRUE(bitmap.tryAllocPixels(info, 8 * info.bytesPerPixel()));
    bitmap.eraseColor(SK_ColorBLUE);
    std::vector<uint32_t> expected(kW * kH, Rgba(0, 0, 0));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        Colour col = palette[(x + y) % 5];
        if (c.type == kGray_8_SkColorType) col = {static_cast<uint8_t>(40 * x + y), 0, 0};
        switch (c.type) {
          case kRGBA_8888_SkColorType: {
            uint8_t px[4] = {col.r, col.g, col.b, 255};
            memcpy(bitmap.getAddr32(x, y), px, 4);
            break;
          }
          case kRGB_565_SkColorType:
            *bitmap.getAddr16(x, y) = static_cast<uint16_t>(((col.r >> 3) << 11) | ((col.g >> 2) << 5) | (col.b >> 3));
            break;
          default:
            *bitmap.getAddr8(x, y) = col.r;
            col = {col.r, col.r, col.r};
            break;
        }
        expected[(2 + y) * kW + 1 + x] = Rgba(col.r, col.g, col.b);
      }
    }
    gl_texture tex{};
    ASSERT_EQ(0, initTexture(&tex, &bitmap));
    EXPECT_EQ(8, tex.tex_width);
    EXPECT_EQ(4, tex.tex_height);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(0, DrawExcusingTheDriversBlocks(&tex, 1, 2, 5, 3));
    EXPECT_EQ(expected, ReadWindow());
    glDeleteTextures(1, &tex.id);
  }
}

TEST_F(GlTest, InitTexture_RefusesWhatItCannotUpload) {
  gl_texture tex{};
  SkBitmap no_pixels;
  no_pixels.setInfo(SkImageInfo::MakeN32Premul(4, 4));
  EXPECT_EQ(-1, initTexture(&tex, &no_pixels));
  SkBitmap alpha;
  ASSERT_TRUE(alpha.tryAllocPixels(SkImageInfo::MakeA8(4, 4), 0));
  EXPECT_EQ(-1, initTexture(&tex, &alpha));
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  SkBitmap too_wide;
  ASSERT_TRUE(too_wide.tryAllocPixels(SkImageInfo::Make(max_size + 1, 1, kGray_8_SkColorType, kOpaque_SkAlphaType), 0));
  EXPECT_EQ(-1, initTexture(&tex, &too_wide));
  EXPECT_EQ(0u, tex.id);
  EXPECT_EQ(-1, draw_via_opengl(&tex, 0, 0, 1, 1));
}

TEST(GlSetup, BadArgumentsAndDoubleReleaseAreHarmless) {
  egl_state egl{};
  EXPECT_EQ(-1, init_egl(nullptr, 8, 8));
  EXPECT_EQ(-1, InitExcusingTheDriversBlocks(&egl, 0, 8));
  EXPECT_EQ(EGL_NO_DISPLAY, egl.display);
  uninit_egl(&egl);
  EXPECT_EQ(-1, opengl_initial(0, 1));
  if (InitExcusingTheDriversBlocks(&egl, 4, 4) != 0) GTEST_SKIP() << "no usable EGL display with a GLES 1 context on this machine";
  uninit_egl(&egl);
  EXPECT_EQ(EGL_NO_DISPLAY, egl.display);
  uninit_egl(&egl);
}

}  // namespace
