// The handler as a client drives it: layout for every rotation, construction,
// settings, clears, picture saves, and start and stop in their order on the
// virtual board without leaking a descriptor, a mapping or an ION buffer.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "gui/Surface.h"
#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/inkscribe.h"
#include "plovo/properties.h"

namespace {

using android::HandWriteHandler;
using android::Rect;
using inkscribe_test::Layer;
using inkscribe_test::Rig;

constexpr char kTag[] = "HandWriteHandler-NATIVE";

struct Refresh {
  int32_t l, t, r, b;
  uint32_t mode;
  bool enabled, changed;
  int32_t fd;
};

class RecordingSurface : public android::Surface {
 public:
  int einkRefresh(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t mode, bool enabled, bool changed,
                  int32_t fd) override {
    calls.push_back({l, t, r, b, mode, enabled, changed, fd});
    return 0;
  }
  std::vector<Refresh> calls;
};

void SetRotation(const char* orientation, const char* rotation) {
  plovo::SetProperty("persist.sys.orientation", orientation);
  plovo::SetProperty("ro.sf.rotation", rotation);
}

// The rectangle {100, 50, 400, 300} on a 1024 x 758 panel, for each sum of
// the two rotation properties.
TEST(HandlerLayout, EveryRotation) {
  Rig rig(1024, 758);
  struct Case {
    const char* orientation;
    const char* rotation;
    Rect expected;
  } cases[] = {
      {"", "", Rect(100, 50, 400, 300)},
      {"0", "0", Rect(100, 50, 400, 300)},
      {"90", "0", Rect(724, 100, 974, 400)},
      {"0", "90", Rect(724, 100, 974, 400)},
      {"180", "0", Rect(624, 458, 924, 708)},
      {"90", "180", Rect(50, 358, 300, 658)},  // 270
      {"270", "180", Rect(724, 100, 974, 400)},  // 450 wraps to 90
      {"360", "0", Rect(100, 50, 400, 300)},
  };
  HandWriteHandler h(nullptr, Rect(0, 0, 10, 10), nullptr, nullptr);
  ASSERT_EQ(1024, h.screen_width);
  ASSERT_EQ(758, h.screen_height);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orientation) + "+" + c.rotation);
    SetRotation(c.orientation, c.rotation);
    Rect out = Rect::INVALID_RECT;
    h.calcul_layout(&out, Rect(100, 50, 400, 300));
    EXPECT_EQ(c.expected, out) << out.left << "," << out.top << "," << out.right << "," << out.bottom;
  }
}

// A rotation the panel cannot have is logged and leaves the rectangle as
// given (a negative sum keeps its sign: -90 is not 270).
TEST(HandlerLayout, UnknownRotation_KeepsRectangleAndLogs) {
  Rig rig(1024, 758);
  HandWriteHandler h(nullptr, Rect(0, 0, 10, 10), nullptr, nullptr);
  for (const char* orientation : {"45", "-90"}) {
    SCOPED_TRACE(orientation);
    SetRotation(orientation, "0");
    Rect out = Rect::INVALID_RECT;
    h.calcul_layout(&out, Rect(100, 50, 400, 300));
    EXPECT_EQ(Rect(100, 50, 400, 300), out);
    EXPECT_TRUE(rig.log.Contains(kTag, std::string("[calcul_layout],Wrong rotation ") + orientation + "!"))
        << rig.log.Dump();
  }
}

TEST(HandlerConstruct, LayoutFromProperties_DefaultsAndLogLines) {
  Rig rig(1024, 758);
  SetRotation("90", "0");
  HandWriteHandler h(nullptr, Rect(100, 50, 400, 300), nullptr, nullptr);
  ASSERT_NE(nullptr, h.layout);
  EXPECT_EQ(Rect(724, 100, 974, 400), *h.layout);
  EXPECT_EQ(0, h.started);
  EXPECT_EQ(DRAW_MODE_PEN, h.mode.load());
  EXPECT_TRUE(h.gray8_canvas_enabled);
  EXPECT_TRUE(h.gray8_changed);
  EXPECT_TRUE(h.rubber_enabled);
  EXPECT_TRUE(h.gray8_bg_active);
  EXPECT_FALSE(h.suspended);
  EXPECT_NE(nullptr, h.tester);
  EXPECT_GE(ion_fd, 0);
  EXPECT_TRUE(rig.log.Contains(kTag, "[HandWriteHandler],constructor,front_layout(100, 50, 400, 300)"));
  EXPECT_TRUE(rig.log.Contains(kTag, "[HandWriteHandler],screen:(1024, 758),layout(724, 100, 974, 400),"));
}

TEST(HandlerSettings, Gray8CanvasEnabled_MarksChangeOnlyOnChange) {
  Rig rig(64, 48);
  HandWriteHandler h(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  h.gray8_changed = false;
  EXPECT_EQ(0, h.set_gray8_canvas_enabled(true));
  EXPECT_FALSE(h.gray8_changed) << "already enabled: nothing changes";
  EXPECT_EQ(0, h.set_gray8_canvas_enabled(false));
  EXPECT_TRUE(h.gray8_changed);
  EXPECT_FALSE(h.gray8_canvas_enabled);
}

TEST(HandlerSettings, StoredValuesAndLogLines) {
  Rig rig(64, 48);
  HandWriteHandler h(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  EXPECT_EQ(0, h.set_draw_mode(DRAW_MODE_NONE));
  EXPECT_EQ(DRAW_MODE_NONE, h.mode.load());
  h.setRubberEnabled(false);
  EXPECT_FALSE(h.rubber_enabled);
  h.suspendHandWrite(true);
  EXPECT_TRUE(h.suspended);
  h.set_buffer_stride(77);
  EXPECT_EQ(77, h.buffer_stride);
  EXPECT_EQ(0, h.set_auto_stroke_width_enabled(true));
  EXPECT_EQ(1, h.auto_stroke_width);
  h.set_window_focus(true);
  EXPECT_TRUE(h.window_focus);
  h.setMaxStrokeWidthWhenUsingPressure(9);
  h.setPaintColor(255);
  for (const char* line : {"[set_draw_mode],mode = 2", "[setRubberEnabled],enabled=0 ", "set_buffer_stride: set stride=77",
                           "[set_window_focus],focus changed,value=1",
                           "[setMaxStrokeWidthWhenUsingPressure],strokewidth_max=9 ", "[setPaintColor],color=255 "}) {
    EXPECT_TRUE(rig.log.Contains(kTag, line)) << line << "\n" << rig.log.Dump();
  }
}

// Clearing: the ARGB layer is emptied, clear_panel asks the surface to
// refresh the writing area with the clear mode and the gray8 state, and every
// clear marks the gray8 layer unchanged.
TEST(HandlerClear, ClearPanel_RefreshesWritingAreaThroughSurface) {
  Rig rig(64, 48);
  RecordingSurface surface;
  HandWriteHandler h(&surface, Rect(4, 6, 40, 30), nullptr, nullptr);
  EXPECT_EQ(-1, h.clear_panel()) << "no ARGB canvas yet";
  ASSERT_EQ(1u, surface.calls.size());
  const Refresh& r = surface.calls[0];
  EXPECT_EQ(4, r.l);
  EXPECT_EQ(6, r.t);
  EXPECT_EQ(40, r.r);
  EXPECT_EQ(30, r.b);
  EXPECT_EQ(0x40404u, r.mode);
  EXPECT_TRUE(r.enabled);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(h.gray8_buffer.fd, r.fd);
  EXPECT_FALSE(h.gray8_changed);

  Layer argb(36, 24, kRGBA_8888_SkColorType);
  h.setArgbCanvas(argb.canvas.get(), &argb.bitmap);
  argb.bitmap.eraseColor(0xFF000000);
  h.set_gray8_canvas_enabled(false);
  EXPECT_EQ(0, h.clear_panel());
  EXPECT_EQ(0u, argb.Argb(10, 10));
  ASSERT_EQ(2u, surface.calls.size());
  EXPECT_FALSE(surface.calls[1].enabled);
  EXPECT_TRUE(surface.calls[1].changed);

  argb.bitmap.eraseColor(0xFF000000);
  h.gray8_changed = true;
  EXPECT_EQ(0, h.clear_canvas());
  EXPECT_EQ(0u, argb.Argb(10, 10));
  EXPECT_FALSE(h.gray8_changed);
  h.gray8_changed = true;
  EXPECT_EQ(0, h.clear_dirty_region(0, 0, 5, 5));
  EXPECT_FALSE(h.gray8_changed);
  inkscribe_test::ForgetRendererLayers();
}

TEST(HandlerPictures, FormatsSelectEncoder_UnknownWritesNothing) {
  Rig rig(64, 48);
  HandWriteHandler h(nullptr, Rect(0, 0, 16, 16), nullptr, nullptr);
  Layer argb(16, 16, kRGBA_8888_SkColorType), gray8(16, 16, kGray_8_SkColorType);
  h.setArgbCanvas(argb.canvas.get(), &argb.bitmap);
  h.setGray8Canvas(gray8.canvas.get(), &gray8.bitmap);
  const std::string png = rig.board.Path("/mnt/g.png");
  const std::string jpg = rig.board.Path("/mnt/a.jpg");
  const std::string none = rig.board.Path("/mnt/none");
  EXPECT_EQ(1, h.saveGray8Picture(png.c_str(), 0));
  EXPECT_EQ(1, h.saveArgbPicture(jpg.c_str(), 1));
  EXPECT_EQ(0, h.saveGray8Picture(none.c_str(), 2));
  std::string bytes;
  ASSERT_TRUE(rig.board.ReadFile("/mnt/g.png", &bytes));
  EXPECT_EQ("\x89PNG", bytes.substr(0, 4));
  ASSERT_TRUE(rig.board.ReadFile("/mnt/a.jpg", &bytes));
  EXPECT_EQ(std::string("\xFF\xD8", 2), bytes.substr(0, 2));
  struct stat st;
  EXPECT_NE(0, stat(none.c_str(), &st));
  EXPECT_TRUE(rig.log.Contains(kTag, "[saveGray8Picture],name=" + none + ",format=2 "));
  inkscribe_test::ForgetRendererLayers();
}

TEST(HandlerLifecycle, StopBeforeStart_TurnsBackgroundOffAndReturns) {
  Rig rig(64, 48);
  HandWriteHandler h(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  EXPECT_EQ(0, h.stop());
  EXPECT_TRUE(rig.log.Contains(kTag, "[stop],handler already stopped"));
  const auto sw = rig.board.journal().Entries("disp", "DISP_GRAY8_BG_ENABLE");
  ASSERT_EQ(1u, sw.size());
  EXPECT_EQ(0, sw[0].data.at(0));
  EXPECT_TRUE(rig.board.journal().Entries("ion", "ION_IOC_FREE").empty());
}

// The request names the board received, for the devices the handler drives
// at start and stop.
std::vector<std::string> StartStopRequests(Rig& rig) {
  std::vector<std::string> out;
  for (const auto& e : rig.board.journal().Entries()) {
    if (e.device == "ion" && e.request != "ION_IOC_SYNC") out.push_back("ion " + e.request);
    if (e.device == "disp" && e.request != "DISP_EINK_UPDATE_AREA" && e.request != "DISP_EINK_WAIT_UPDATE")
      out.push_back("disp " + e.request);
  }
  return out;
}

// A client's whole session, several times over: construct, hand the ARGB
// canvas over, start, wrap the buffers, stop, delete. The board's ION counts
// and the process's descriptors and buffer mappings come back to where they
// were. (The process's other mappings are no measure: the C library keeps
// thread stacks and arenas, and the sanitizers map shadow memory per thread.)
TEST(HandlerLifecycle, StartStopCycles_RunInOrderAndLeakNothing) {
  Rig rig(96, 64);
  const size_t fds = Rig::OpenDescriptors();
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    auto h = std::make_unique<HandWriteHandler>(nullptr, Rect(8, 8, 72, 56), nullptr, nullptr);
    Layer argb(64, 48, kRGBA_8888_SkColorType);
    h->setArgbCanvas(argb.canvas.get(), &argb.bitmap);
    rig.board.journal().Clear();
    rig.log.Clear();
    ASSERT_EQ(0, h->start());
    EXPECT_EQ(1, h->started);
    ASSERT_NE(nullptr, h->getGray8Buffer());
    ASSERT_NE(nullptr, h->getBgBuffer());
    ASSERT_NE(nullptr, h->blend_buffer.addr);
    EXPECT_EQ(64u * 48u, h->gray8_buffer.len);
    EXPECT_EQ(64u * 48u * 4u, h->bg_buffer.len);
    EXPECT_EQ(3u, rig.ion.Stats().live_buffers);
    EXPECT_EQ(3u, Rig::Mappings("ion-buffer"));
    EXPECT_GE(h->disp_fd, 0);
    Layer gray8(64, 48, kGray_8_SkColorType, h->getGray8Buffer(), 64);
    Layer bg(64, 48, kRGBA_8888_SkColorType, h->getBgBuffer(), 64 * 4);
    h->setGray8Canvas(gray8.canvas.get(), &gray8.bitmap);
    h->setBgCanvas(bg.canvas.get(), &bg.bitmap);
    EXPECT_EQ(255, gray8.Gray(5, 5)) << "the gray8 layer starts white";
    EXPECT_EQ(0xFFFFFFFFu, static_cast<uint32_t*>(h->blend_buffer.addr)[5]) << "blend layer over the blend buffer";

    EXPECT_EQ(0, h->start()) << "a second start only logs";
    EXPECT_TRUE(rig.log.Contains(kTag, "[start],handler already started"));
    EXPECT_EQ(3u, rig.ion.Stats().live_buffers);

    const std::vector<int32_t> handles = {h->gray8_buffer.handle, h->bg_buffer.handle, h->blend_buffer.handle};
    EXPECT_EQ(0, h->stop());
    EXPECT_EQ(0, h->started);
    std::vector<int32_t> freed;
    for (const auto& e : rig.board.journal().Entries("ion", "ION_IOC_FREE")) {
      int32_t handle;
      memcpy(&handle, e.data.data(), sizeof(handle));
      freed.push_back(handle);
    }
    EXPECT_EQ(handles, freed) << "freed in the order gray8, background, blend";
    const std::vector<std::string> expected = {
        "disp open",
        "ion ION_IOC_ALLOC", "ion ION_IOC_MAP", "disp open", "disp DISP_GRAY8_BG_START",  // gray8
        "ion ION_IOC_ALLOC", "ion ION_IOC_MAP",                                           // background
        "ion ION_IOC_ALLOC", "ion ION_IOC_MAP",                                           // blend
        "disp open", "disp DISP_GRAY8_BG_ENABLE",                                         // stop: background off
        "ion ION_IOC_FREE", "ion ION_IOC_FREE", "ion ION_IOC_FREE",                       // gray8, bg, blend
    };
    EXPECT_EQ(expected, StartStopRequests(rig));
    for (const char* line : {"[start],enter", "[start],init draw thread", "[start],init input report thread",
                             "[start],start monitor input event", "[start],start success", "[stop],enter",
                             "[stop],stop monitor input event", "[stop],stop draw thread",
                             "[stop],stop input report thread", "[stop],stop success"}) {
      EXPECT_TRUE(rig.log.Contains(kTag, line)) << line;
    }
    EXPECT_EQ(0u, rig.ion.Stats().live_buffers);
    EXPECT_EQ(0u, rig.ion.Stats().handles);
    // Every stop leaves the two layer snapshots.
    std::string bytes;
    EXPECT_TRUE(rig.board.ReadFile("/mnt/gray8_handwrite.png", &bytes));
    EXPECT_TRUE(rig.board.ReadFile("/mnt/handwrite.png", &bytes));
    rig.board.Remove("/mnt/gray8_handwrite.png");
    rig.board.Remove("/mnt/handwrite.png");
    h.reset();
    inkscribe_test::ForgetRendererLayers();
    EXPECT_EQ(fds, Rig::OpenDescriptors());
    EXPECT_EQ(0u, Rig::Mappings("ion-buffer"));
  }
}

}  // namespace

namespace {

// A client that deletes a running handler gets it stopped first: threads
// joined, buffers unmapped and freed.
TEST(HandlerLifecycle, DeletingRunningHandler_StopsItFirst) {
  Rig rig(64, 48);
  auto h = std::make_unique<HandWriteHandler>(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  Layer argb(64, 48, kRGBA_8888_SkColorType);
  h->setArgbCanvas(argb.canvas.get(), &argb.bitmap);
  ASSERT_EQ(0, h->start());
  h.reset();
  EXPECT_TRUE(rig.log.Contains(kTag, "[stop],stop success"));
  EXPECT_EQ(0u, rig.ion.Stats().live_buffers);
  EXPECT_EQ(0u, Rig::Mappings("ion-buffer"));
  inkscribe_test::ForgetRendererLayers();
}

}  // namespace

namespace {

// After stop the gray8 and background buffers are unmapped: clears and saves
// must not reach them through the layers the client had handed over.
TEST(HandlerLifecycle, AfterStop_ClearsAndSavesDoNotTouchUnmappedBuffers) {
  Rig rig(64, 48);
  HandWriteHandler h(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  Layer argb(64, 48, kRGBA_8888_SkColorType);
  h.setArgbCanvas(argb.canvas.get(), &argb.bitmap);
  ASSERT_EQ(0, h.start());
  Layer gray8(64, 48, kGray_8_SkColorType, h.getGray8Buffer(), 64);
  Layer bg(64, 48, kRGBA_8888_SkColorType, h.getBgBuffer(), 64 * 4);
  h.setGray8Canvas(gray8.canvas.get(), &gray8.bitmap);
  h.setBgCanvas(bg.canvas.get(), &bg.bitmap);
  SkDrawLine(5, 5, 40, 5);
  ASSERT_EQ(0, h.stop());
  EXPECT_EQ(0, h.clear_dirty_region(0, 0, 64, 48));
  const std::string path = rig.board.Path("/mnt/after_stop.png");
  EXPECT_EQ(1, h.saveGray8Picture(path.c_str(), 0)) << "falls back to the ARGB layer";
  SkPath stroke;
  stroke.moveTo(5, 10);
  stroke.lineTo(40, 10);
  SkDrawPathTest(stroke);  // the one drawing that reaches the gray8 layer from a client thread
  inkscribe_test::ForgetRendererLayers();
}

}  // namespace

namespace {

// Runs a test draw from inside stop, at the moment the gray8 buffer has
// just been unmapped (the background buffer's release is logged next).
std::atomic<int> g_draws_in_stop{0};
void DrawWhileStopping(const struct __android_logger_data*, const char* msg) {
  if (msg != nullptr && strstr(msg, "[freeBgBuffer]") != nullptr) {
    SkPath stroke;
    stroke.moveTo(5, 10);
    stroke.lineTo(40, 10);
    SkDrawPathTest(stroke);
    ++g_draws_in_stop;
  }
}

// Stop forgets the client's gray8 and background layers before it unmaps
// the buffers under them: a drawing that comes in on another thread while
// the buffers go finds no layer instead of unmapped memory.
TEST(HandlerLifecycle, Stop_ForgetsLayersBeforeUnmapping) {
  Rig rig(64, 48);
  HandWriteHandler h(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  Layer argb(64, 48, kRGBA_8888_SkColorType);
  h.setArgbCanvas(argb.canvas.get(), &argb.bitmap);
  ASSERT_EQ(0, h.start());
  Layer gray8(64, 48, kGray_8_SkColorType, h.getGray8Buffer(), 64);
  h.setGray8Canvas(gray8.canvas.get(), &gray8.bitmap);
  g_draws_in_stop = 0;
  __android_log_set_logger(DrawWhileStopping);
  EXPECT_EQ(0, h.stop());
  __android_log_set_logger(__android_log_stderr_logger);
  EXPECT_EQ(1, g_draws_in_stop.load());
  inkscribe_test::ForgetRendererLayers();
}

// The blend layer takes the background bitmap's size over the blend buffer,
// which is sized from the ARGB bitmap: a larger background bitmap is refused
// with a log line instead of having the renderer write past the mapping.
TEST(HandlerCanvases, BackgroundLargerThanBlendBuffer_Refused) {
  Rig rig(128, 96);
  HandWriteHandler h(nullptr, Rect(0, 0, 64, 48), nullptr, nullptr);
  Layer argb(64, 48, kRGBA_8888_SkColorType);
  h.setArgbCanvas(argb.canvas.get(), &argb.bitmap);
  ASSERT_EQ(0, h.start());
  uint32_t* blend = static_cast<uint32_t*>(h.blend_buffer.addr);
  ASSERT_NE(nullptr, blend);
  blend[0] = 0x12345678;
  Layer big(128, 96, kRGBA_8888_SkColorType);
  h.setBgCanvas(big.canvas.get(), &big.bitmap);
  EXPECT_TRUE(rig.log.Contains(kTag, "[setBgCanvas],background bitmap 128x96")) << rig.log.Dump();
  EXPECT_EQ(0x12345678u, blend[0]) << "no blend layer over the buffer";
  Layer bg(64, 48, kRGBA_8888_SkColorType, h.getBgBuffer(), 64 * 4);
  h.setBgCanvas(bg.canvas.get(), &bg.bitmap);
  EXPECT_EQ(0xFFFFFFFFu, blend[0]) << "a fitting background gets its blend layer";
  EXPECT_EQ(0, h.stop());
  inkscribe_test::ForgetRendererLayers();
}

}  // namespace
