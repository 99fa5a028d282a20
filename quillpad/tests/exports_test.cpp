// The deliverable exports what its callers bind to (the JNI names, the load
// hook, the plain NDraw functions and the engine's named globals) and keeps
// everything else, Skia included, to itself.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Opens the library once for the whole suite and keeps the handle in lib_ for every test. Each
// test first asserts that the handle is not null, so a failed load is reported through dlerror
// instead of surfacing later as a null dlsym.
class ExportsTest : public ::testing::Test {
 protected:
  // RTLD_NOW binds every reference while loading, so an unresolved symbol makes dlopen fail here,
  // not at some later call. RTLD_LOCAL keeps the library's symbols out of the global scope, so
  // only lookups through this handle find them.
  static void SetUpTestSuite() { lib_ = dlopen(QUILLPAD_SO, RTLD_NOW | RTLD_LOCAL); }
  // Null when dlopen failed. It is never closed, so the library stays mapped for the rest of the
  // process.
  static void* lib_;
};
void* ExportsTest::lib_ = nullptr;

// The list mixes plain C names with C++ mangled names, and a lookup finds only an exact match. A
// changed signature, namespace or class therefore shows up here as a missing name, even when the
// function itself still exists.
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
      // The looper's message handler, a class of the engine.
      "_ZN7android18StubMessageHandler13handleMessageERKNS_7MessageE",
      "_ZTVN7android18StubMessageHandlerE",
      // The helper classes for native clients and the GL path.
      "g_ndraw_surface", "init_egl", "uninit_egl", "opengl_initial", "initTexture",
      "draw_via_opengl",
      "_ZN20FrameBufferAllocatorC1Ev", "_ZN20FrameBufferAllocatorD1Ev",
      "_ZN20FrameBufferAllocator4initEv", "_ZN20FrameBufferAllocator18VScreenInfoRefreshEv",
      "_ZN20FrameBufferAllocator6uninitEv", "_ZN20FrameBufferAllocator5clearEv",
      "_ZN20FrameBufferAllocator11dump_pixelsEPKhiiii", "_ZTV20FrameBufferAllocator",
      "_ZN7android12NDrawSurfaceC1Ev", "_ZN7android12NDrawSurfaceD1Ev",
      "_ZN7android12NDrawSurface4initEii", "_ZN7android12NDrawSurface16setSurfaceRegionEii",
      "_ZN7android12NDrawSurface18resetSurfaceRegionEv",
      "_ZN7android12NDrawSurface14getOrientationEv", "_ZN7android12NDrawSurface8drawLineEv",
      "_ZN7android5NDrawC1Ev", "_ZN7android5NDrawD1Ev", "_ZN7android5NDraw4initEv",
      "_ZN7android5NDraw11setClipRectEv", "_ZN7android5NDraw17onRotationChangedEv",
      "_ZN7android5NDraw9DumpImageEv", "_ZN7android5NDraw8drawLineEiiiiRK7SkPaintRK6SkRect",
      "_ZN7android5NDraw14getOrientationEv", "_ZN7android5NDraw29updateRotateInputCursorMatrixEv",
      "_ZN7android5NDraw28framebufferBitmapCalibrationEv", "_ZN7android5NDraw5Test1Ev",
      "_ZN7android5NDraw5Test2Ev", "_ZN7android5NDraw25Test_NDrawSurfaceDrawLineEv",
      "_ZN7android5NDraw20TestSkCanvasClipRectEv", "_ZN7android5NDraw27TestNextFrameBufferDrawRectEv",
  };
  // EXPECT rather than ASSERT, so one run reports every missing name, each labelled with the name
  // that failed.
  for (const char* n : names) EXPECT_NE(nullptr, dlsym(lib_, n)) << n;
}

// The opposite check: each of these names must be unreachable through the handle. This covers
// internal functions with C++ linkage, a plain C internal and two Skia members.
TEST_F(ExportsTest, InternalsAndSkiaStayHidden) {
  ASSERT_NE(nullptr, lib_) << dlerror();
  const char* hidden[] = {
      "_Z13engine_recordv",                      // engine_record()
      "_Z23install_sigusr1_handlerv",            // install_sigusr1_handler()
      "draw_thread_run",
      "_ZN8SkCanvas8drawLineEffffRK7SkPaint",    // SkCanvas::drawLine
      "_ZN8SkBitmap5resetEv",                    // SkBitmap::reset
  };
  // dlsym must return null for each name; any one that resolves is reported by name.
  for (const char* n : hidden) EXPECT_EQ(nullptr, dlsym(lib_, n)) << n;
}

TEST_F(ExportsTest, ScreenmodeIsANeededLibrary) {
  ASSERT_NE(nullptr, lib_) << dlerror();
  // Loaded along with libquillpad because it is listed as needed, not
  // opened by anyone here.
  void* screenmode = dlopen("libscreenmode.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, screenmode);
  // A handle from RTLD_NOLOAD still counts as a reference, so it is closed again to leave the
  // reference count as the load left it.
  if (screenmode != nullptr) dlclose(screenmode);
}

}  // namespace
