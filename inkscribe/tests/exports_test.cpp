// The deliverable exports the handler class and the module-wide functions
// its clients bind to, and nothing of the Skia subset it carries inside.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(Exports, HandlerAndModuleFunctionsVisible_SkiaHidden) {
  void* lib = dlopen(INKSCRIBE_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  const char* visible[] = {
      "_ZN7android16HandWriteHandlerC1EPNS_7SurfaceENS_4RectEPFviPvS4_ES4_",  // constructor
      "_ZN7android16HandWriteHandler5startEv",
      "_ZN7android16HandWriteHandler4stopEv",
      "_ZN7android16HandWriteHandler13calcul_layoutEPNS_4RectES1_",
      "_Z6SkInitv",
      "_Z9SkSavePicPKc20SkEncodedImageFormatP8SkBitmap",
      "_Z14make_bw_ditheri",
      "_Z31make_bw_dither_SpecialPenEffectifff",
      "_Z15syncGray8Bufferi",
      "ion_fd",
      "layer_config",
      "_Z21draw_get_stroke_widthf",
  };
  for (const char* name : visible) EXPECT_NE(nullptr, dlsym(lib, name)) << name;
  const char* hidden[] = {
      "_ZN8SkCanvas8drawPathERK6SkPathRK7SkPaint",
      "_ZN8SkBitmap14tryAllocPixelsERK11SkImageInfom",
      "_ZN9inkscribe12ReadRotationEv",
  };
  for (const char* name : hidden) EXPECT_EQ(nullptr, dlsym(lib, name)) << name;
  dlclose(lib);
}

}  // namespace
