// The deliverable exports what its callers bind to (the JNI names, the load
// hook, the plain NDraw functions and the engine's named globals) and keeps
// everything else, Skia included, to itself.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

class ExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lib_ = dlopen(QUILLPAD_SO, RTLD_NOW | RTLD_LOCAL); }
  static void* lib_;
};
void* ExportsTest::lib_ = nullptr;

TEST_F(ExportsTest, CallersFindEveryEntryPoint) {
  ASSERT_NE(nullptr, lib_) << dlerror();
  const char* names[] = {
      "JNI_OnLoad",
      "Java_qor_draw_nDrawHelper_NDrawSkia2FBInit",
      "Java_qor_draw_nDrawHelper_NDrawSkia2FBUnInit",
      "Java_qor_draw_nDrawHelper_NDrawSwitch",
      "Java_qor_draw_nDrawHelper_NDrawSetStrokeWidth",
      "Java_qor_draw_nDrawHelper_NDrawSetPaintColor",
      "Java_qor_draw_nDrawHelper_NDrawSetMaxStrokeWidthWhenUsingPressure",
      "Java_qor_draw_nDrawHelper_NDrawSetPenType",
      "Java_qor_draw_nDrawHelper_NDrawSetUpdateMode",
      "Java_qor_draw_nDrawHelper_NDrawSetDrawRegion",
      "Java_qor_draw_nDrawHelper_NDrawSetInputOffset",
      "Java_qor_draw_nDrawHelper_NDrawSetInputOffsetRotation",
      "Java_qor_draw_nDrawHelper_NDrawSetInputRotation",
      "Java_qor_draw_nDrawHelper_NDrawScreenshot",
      "Java_qor_draw_nDrawHelper_NDrawDropFrames",
      "Java_qor_draw_nDrawHelper_NDrawSetRotation",
      "Java_qor_draw_nDrawHelper_NDrawSaveSignature",
      "NDrawSkia2FBInit", "NDrawSkia2FBUnInit", "NDrawSwitch", "NDrawSetStrokeWidth",
      "NDrawSetPaintColor", "NDrawSetMaxStrokeWidthWhenUsingPressure", "NDrawSetPenType",
      "NDrawSetUpdateMode", "NDrawSetDrawRegion", "NDrawSetInputOffset",
      "NDrawSetInputOffsetRotation", "NDrawSetInputRotation", "NDrawScreenshot",
      "NDrawSetRotation", "NDrawSaveSignature", "main_initial", "got_signal", "signal_handler",
      "g_draw", "fb", "vinfo", "finfo", "draw_thread", "hardware_name",
      "show_blank_screen", "getEpdPower", "setEpdPower", "draw_thread_reinit",
      "setSkiaFBDrawRegion", "pen_thread_reinit", "input_devices", "device_path",
      "input_thread", "looper_thread", "contains", "setRotation", "dump_TransformMatrix",
  };
  for (const char* n : names) EXPECT_NE(nullptr, dlsym(lib_, n)) << n;
}

TEST_F(ExportsTest, InternalsAndSkiaStayHidden) {
  ASSERT_NE(nullptr, lib_) << dlerror();
  const char* hidden[] = {
      "_Z13engine_recordv",                      // engine_record()
      "_Z23install_sigusr1_handlerv",            // install_sigusr1_handler()
      "draw_thread_run",
      "_ZN8SkCanvas8drawLineEffffRK7SkPaint",    // SkCanvas::drawLine
      "_ZN8SkBitmap5resetEv",                    // SkBitmap::reset
  };
  for (const char* n : hidden) EXPECT_EQ(nullptr, dlsym(lib_, n)) << n;
}

TEST_F(ExportsTest, ScreenmodeIsANeededLibrary) {
  ASSERT_NE(nullptr, lib_) << dlerror();
  // Loaded along with libquillpad because it is listed as needed, not
  // opened by anyone here.
  void* screenmode = dlopen("libscreenmode.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, screenmode);
  if (screenmode != nullptr) dlclose(screenmode);
}

}  // namespace
