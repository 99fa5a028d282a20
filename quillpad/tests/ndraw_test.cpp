// The helper classes for native clients: FrameBufferAllocator against the
// board's framebuffer, NDrawSurface against the host composer journal, and
// NDraw's lines, matrix and self-tests.
#include <fcntl.h>
#include <math.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SkCanvas.h"
#include "engine_fixture.h"
#include "ndraw.h"

namespace quillpad_test {
namespace {

// Tags used to split the captured log by class. Each class's lines are compared on their own, so
// lines from other code cannot break an expectation.
constexpr char kAllocTag[] = "FrameBufferAllocator";
constexpr char kSurfaceTag[] = "NDrawSurface";
constexpr char kNDrawTag[] = "NDraw";

// Texts of one tag, in order.
std::vector<std::string> TagLines(const plovo::testing::LogCapture& log, const std::string& tag) {
  // Keeps log order and drops every other tag, so tests can compare exact sequences of texts.
  std::vector<std::string> out;
  for (const auto& l : log.Lines())
    if (l.tag == tag) out.push_back(l.text);
  return out;
}

// F_GETFD fails on a descriptor that is not open. The tests use this to check that uninit or the
// destructor closed the allocator's descriptor.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The allocation a client subclass provides: the frame memory mapped into
// m_addr (anonymous memory here, the size the allocator computed).
class MappingAllocator : public FrameBufferAllocator {
 public:
  // The test subclass maps memory when asked for pixels. Tests call Map directly after init,
  // because m_size is only known once init has read the screen records.
  bool allocPixelRef(SkBitmap*) override { return Map(); }
  bool Map() {
    // An anonymous private mapping of m_size bytes. With m_size still 0, mmap fails with EINVAL
    // and Map returns false, leaving m_addr untouched.
    void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    m_addr = p;
    return true;
  }
};

// Uses BoardTest's board_, fb_, log_, AddFramebuffer and TwoPageProfile.
class AllocatorTest : public BoardTest {};

// Construction alone sets the reference count to 1, m_marker and m_reserved1 to -1 and the other
// fields to zero. It also logs exactly one line under the allocator's tag.
TEST_F(AllocatorTest, Construction_SetsTheFieldsAndLogsItsLine) {
  MappingAllocator a;
  EXPECT_EQ(1, a.getRefCnt());
  EXPECT_EQ(nullptr, a.m_addr);
  EXPECT_EQ(0, a.m_reserved0);
  EXPECT_EQ(-1, a.m_marker);
  EXPECT_EQ(-1, a.m_reserved1);
  EXPECT_EQ(0, a.m_fd);
  EXPECT_EQ(0u, a.m_size);
  EXPECT_EQ(0, a.m_flag);
  EXPECT_EQ(std::vector<std::string>{"[FrameBufferAllocator 22]"}, TagLines(log_, kAllocTag));
}

// The log is cleared after construction, so the expected list holds only init's lines: the entry
// line, then the screen values in a fixed order.
TEST_F(AllocatorTest, Init_ReadsBothRecordsReadWriteAndLogsThemInOrder) {
  AddFramebuffer();
  MappingAllocator a;
  log_.Clear();
  a.init();
  ASSERT_GT(a.m_fd, 0);
  // O_ACCMODE masks out the status flags, so only the access mode is compared.
  EXPECT_EQ(O_RDWR, fcntl(a.m_fd, F_GETFL) & O_ACCMODE);
  const auto& p = board_.profile();
  EXPECT_EQ(p.xres, a.m_vinfo.xres);
  EXPECT_EQ(p.yres_virtual, a.m_vinfo.yres_virtual);
  EXPECT_EQ(p.line_length, a.m_finfo.line_length);
  // m_size covers the whole virtual height: with the logged values, 64 rows times 96 bytes per
  // line gives 6144 bytes.
  EXPECT_EQ(p.yres_virtual * p.line_length, a.m_size);
  const std::vector<std::string> expected = {
      "[init 51]",
      "[init 73] m_vinfo.xres:40",
      "[init 74] m_vinfo.yres:30",
      "[init 75] m_vinfo.xoffset:0",
      "[init 76] m_vinfo.yoffset:32",
      "[init 77] m_vinfo.xres_virtual:48",
      "[init 78] m_vinfo.yres_virtual:64",
      "[init 79] m_vinfo.bits_per_pixel:16",
      "[init 80] m_finfo.line_length:96",
      "[init 81] m_finfo.smem_len:" + std::to_string(a.m_finfo.smem_len),
  };
  EXPECT_EQ(expected, TagLines(log_, kAllocTag));
}

// Each case fails at a different step: no device to open, or one ioctl failing once through
// FailNext. The log must hold only the entry line and that step's text, and m_size must stay 0.
TEST_F(AllocatorTest, Init_Failures_LogTheStepAndLeaveTheSizeUnset) {
  struct Case {
    bool device;
    unsigned long failing;
    const char* text;
  } cases[] = {
      {false, 0, "error for open framebuffer device"},
      {true, FBIOGET_FSCREENINFO, "error ioctl FBIOGET_FSCREENINFO\n"},
      {true, FBIOGET_VSCREENINFO, "error ioctl FBIOGET_VSCREENINFO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh board per case, so a FailNext armed in one case cannot affect the next.
    plovo::board::Board board(TwoPageProfile());
    if (c.device) {
      auto& fb = board.Add<plovo::board::FramebufferModel>();
      fb.FailNext(c.failing, EIO);
    }
    MappingAllocator a;
    log_.Clear();
    a.init();
    EXPECT_EQ((std::vector<std::string>{"[init 51]", c.text}), TagLines(log_, kAllocTag));
    EXPECT_EQ(0u, a.m_size);
    // When the open fails there is no descriptor, so uninit must not log "close m_fd".
    if (!c.device) {
      // Nothing held, so nothing is closed.
      a.uninit();
      EXPECT_FALSE(log_.Contains(kAllocTag, "close m_fd"));
    }
  }
}

// The refresh is skipped while m_fd is 0: no ioctl and no log line, so a value set by hand
// survives. After init the xres of 40 is read back. An injected failure logs one line and nothing
// else.
TEST_F(AllocatorTest, VScreenInfoRefresh_RereadsOnlyWithADescriptor) {
  AddFramebuffer();
  MappingAllocator a;
  a.m_vinfo.xres = 7;
  log_.Clear();
  a.VScreenInfoRefresh();  // no descriptor yet: not even tried
  EXPECT_EQ(7u, a.m_vinfo.xres);
  EXPECT_TRUE(TagLines(log_, kAllocTag).empty()) << log_.Dump();

  a.init();
  a.m_vinfo.xres = 7;
  a.VScreenInfoRefresh();
  EXPECT_EQ(40u, a.m_vinfo.xres);

  log_.Clear();
  fb_->FailNext(FBIOGET_VSCREENINFO, EIO);
  a.VScreenInfoRefresh();
  EXPECT_EQ(std::vector<std::string>{"[VScreenInfoRefresh 88]error ioctl FBIOGET_VSCREENINFO\n"},
            TagLines(log_, kAllocTag));
}

// The first uninit unmaps, closes and resets m_addr, m_fd and m_marker, logging three lines. The
// second finds nothing to release and logs only its entry line, so the total is four.
TEST_F(AllocatorTest, Uninit_Twice_ReleasesEachResourceOnce) {
  AddFramebuffer();
  MappingAllocator a;
  a.init();
  ASSERT_TRUE(a.Map());
  const int fd = a.m_fd;
  // A non-default marker, to show that uninit puts it back to -1.
  a.m_marker = 5;
  log_.Clear();
  a.uninit();
  EXPECT_EQ(nullptr, a.m_addr);
  EXPECT_EQ(0, a.m_fd);
  EXPECT_EQ(-1, a.m_marker);
  EXPECT_FALSE(FdOpen(fd));
  a.uninit();
  auto lines = TagLines(log_, kAllocTag);
  ASSERT_EQ(4u, lines.size()) << log_.Dump();
  EXPECT_EQ("Allocator_uninit \n", lines[0]);
  EXPECT_EQ(0u, lines[1].rfind("munmap m_addr:", 0));
  EXPECT_NE(std::string::npos, lines[1].find(" from uninit"));
  EXPECT_EQ("close m_fd", lines[2]);
  EXPECT_EQ("Allocator_uninit \n", lines[3]);
}

TEST_F(AllocatorTest, Destructor_ReleasesWithItsOwnTexts) {
  AddFramebuffer();
  int fd = -1;
  {
    MappingAllocator a;
    a.init();
    ASSERT_TRUE(a.Map());
    fd = a.m_fd;
    // Cleared inside the scope, so the captured lines are only those the destructor writes when
    // the block ends.
    log_.Clear();
  }
  EXPECT_FALSE(FdOpen(fd));
  EXPECT_EQ((std::vector<std::string>{"\n", "unmap m_addr from ~~~~~ ", "close m_fd from ~~~~~"}),
            TagLines(log_, kAllocTag));
}

// clear resets m_marker to -1 whatever it held before.
TEST_F(AllocatorTest, Clear_SetsTheMarker) {
  MappingAllocator a;
  a.m_marker = 3;
  a.clear();
  EXPECT_EQ(-1, a.m_marker);
}

// Each pixel is two bytes at y * line_length + x * 2. With line_length 16, row 2 column 5 starts
// at byte 42. The dump prints each byte as lowercase hex without padding, lower address first:
// bytes 0x0A and 0xFF print as "aff", bytes 0x01 and 0x23 as "123", and a zero pixel as "00".
TEST_F(AllocatorTest, DumpPixels_RowTexts) {
  MappingAllocator a;
  a.m_finfo.line_length = 16;
  std::vector<uint8_t> mem(16 * 4, 0);
  mem[16 * 2 + 10] = 0x0A;  // row 2, column 5, lower address first
  mem[16 * 2 + 11] = 0xFF;
  mem[16 * 3 + 12] = 0x01;  // row 3, column 6
  mem[16 * 3 + 13] = 0x23;

  struct Case {
    int x, y, w, h;
    std::vector<std::string> lines;
  } cases[] = {
      {5, 2, 1, 1, {"[dump_pixels 275] j = 2", "[dump_pixels 282] i:5 aff "}},
      {5, 2, 2, 2,
       {"[dump_pixels 275] j = 2", "[dump_pixels 282] i:5 aff i:6 00 ",
        "[dump_pixels 275] j = 3", "[dump_pixels 282] i:5 00 i:6 123 "}},
      {5, 2, 0, 1, {"[dump_pixels 275] j = 2", "[dump_pixels 282] "}},
      {5, 2, 1, 0, {}},
  };
  // Cases cover one pixel, a 2 x 2 block across both set pixels, and empty sizes. A width of 0
  // still logs the row header and an empty row text; a height of 0 logs nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    log_.Clear();
    a.dump_pixels(mem.data(), c.x, c.y, c.w, c.h);
    EXPECT_EQ(c.lines, TagLines(log_, kAllocTag));
  }
}

// A row whose text overflows the 4096-byte buffer: built up to the last
// whole pixel that fits (the log itself cuts a line at its own, smaller,
// limit), nothing written past the buffer (asan).
TEST_F(AllocatorTest, DumpPixels_ALongRowStaysInsideItsBuffer) {
  MappingAllocator a;
  const int width = 1000;  // "i:999 00 " is 9 characters: far beyond 4096
  // One row of 16-bit pixels, 2000 bytes long.
  a.m_finfo.line_length = 2 * width;
  std::vector<uint8_t> mem(2 * width, 0);
  std::string full;
  for (int c = 0; c < width; ++c) full += "i:" + std::to_string(c) + " 00 ";
  log_.Clear();
  a.dump_pixels(mem.data(), 0, 0, width, 1);
  auto lines = TagLines(log_, kAllocTag);
  // Exactly one row header and one row text, even though the full text would be far longer.
  ASSERT_EQ(2u, lines.size());
  const std::string prefix = "[dump_pixels 282] ";
  ASSERT_EQ(0u, lines[1].rfind(prefix, 0));
  std::string text = lines[1].substr(prefix.size());
  EXPECT_GT(text.size(), 100u);
  // rfind(text, 0) == 0 means the full text starts with what was logged. The logged text must be a
  // true prefix, cut off rather than corrupted.
  EXPECT_EQ(0u, full.rfind(text, 0)) << text;
}

// The composer journal, display orientation and creation refusal are set through global functions
// that outlive any one test. SetUp and TearDown reset them so no case sees another's state.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plovo::gui::ClearComposerJournal();
    plovo::gui::SetDisplayOrientation(0);
    plovo::gui::SetSurfaceCreationRefused(false);
  }
  void TearDown() override {
    plovo::gui::SetDisplayOrientation(0);
    plovo::gui::SetSurfaceCreationRefused(false);
  }
  plovo::testing::LogCapture log_;
};

// The journal NDrawSurface::init(600, 800) must produce: the layer created first, then its layer
// value set inside one global transaction.
const std::vector<std::string> kInitJournal = {
    "createSurface NDrawSurface 600x800 format 1 flags 0 type 0 owner 0",
    "openGlobalTransaction", "setLayer NDrawSurface 100000", "closeGlobalTransaction"};

TEST_F(SurfaceTest, Init_CreatesTheLayerAndPlacesItInOneTransaction) {
  android::NDrawSurface s;
  EXPECT_EQ(std::vector<std::string>{"[NDrawSurface 23]"}, TagLines(log_, kSurfaceTag));
  EXPECT_NE(nullptr, s.m_client.get());
  s.init(600, 800);
  EXPECT_EQ(kInitJournal, plovo::gui::ComposerJournal());
  EXPECT_NE(nullptr, s.m_control.get());
  EXPECT_NE(nullptr, s.m_surface.get());
  EXPECT_EQ(600, s.m_width);
  EXPECT_EQ(800, s.m_height);
  EXPECT_TRUE(log_.Contains(kSurfaceTag, "[init 37]"));
}

TEST_F(SurfaceTest, SetSurfaceRegion_ResizesInOneTransaction) {
  android::NDrawSurface s;
  s.init(600, 800);
  plovo::gui::ClearComposerJournal();
  s.setSurfaceRegion(300, 200);
  EXPECT_EQ((std::vector<std::string>{"openGlobalTransaction", "setSize NDrawSurface 300x200",
                                      "closeGlobalTransaction"}),
            plovo::gui::ComposerJournal());
}

// Orientations 1 and 3 swap the stored size, so 600 x 800 is resized to 800 x 600; orientations 0
// and 2 keep it.
TEST_F(SurfaceTest, ResetSurfaceRegion_SwapsTheSizeForOddOrientations) {
  const char* sizes[] = {"setSize NDrawSurface 600x800", "setSize NDrawSurface 800x600",
                         "setSize NDrawSurface 600x800", "setSize NDrawSurface 800x600"};
  for (int o = 0; o < 4; ++o) {
    SCOPED_TRACE(o);
    // A new surface for each orientation. The orientation is set after init, so getOrientation
    // must read the composer's current value and store it in m_orientation.
    android::NDrawSurface s;
    s.init(600, 800);
    plovo::gui::SetDisplayOrientation(o);
    EXPECT_EQ(o, s.getOrientation());
    EXPECT_EQ(o, s.m_orientation);
    plovo::gui::ClearComposerJournal();
    s.resetSurfaceRegion();
    EXPECT_EQ((std::vector<std::string>{"openGlobalTransaction", sizes[o], "closeGlobalTransaction"}),
              plovo::gui::ComposerJournal());
  }
}

// When layer creation is refused, m_control stays null. Later resizes then send nothing at all to
// the composer, not even an empty transaction.
TEST_F(SurfaceTest, RefusedLayer_LaterResizesDoNothing) {
  plovo::gui::SetSurfaceCreationRefused(true);
  android::NDrawSurface s;
  s.init(600, 800);
  s.setSurfaceRegion(10, 10);
  s.resetSurfaceRegion();
  EXPECT_TRUE(plovo::gui::ComposerJournal().empty());
  EXPECT_EQ(nullptr, s.m_control.get());
}

class NDrawTest : public SurfaceTest {
 protected:
  // (10, 20) through the matrix of orientation o on a 1024 x 758 screen.
  static SkPoint Mapped(android::NDraw& d, int o) {
    d.m_vinfo.xres = 1024;
    d.m_vinfo.yres = 758;
    d.m_orientation = o;
    d.updateRotateInputCursorMatrix();
    return d.m_matrix.mapXY(10, 20);
  }
};

TEST_F(NDrawTest, CursorMatrix_EveryOrientation) {
  struct Case {
    int orientation;
    float x, y;
  } cases[] = {{0, 10, 20}, {1, 20, 1014}, {2, 1014, 738}, {3, 738, 10}};
  android::NDraw d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    SkPoint p = Mapped(d, c.orientation);
    EXPECT_NEAR(c.x, p.fX, 1e-3);
    EXPECT_NEAR(c.y, p.fY, 1e-3);
  }
  // Any other orientation leaves the matrix of the last one.
  SkPoint p = Mapped(d, 5);
  EXPECT_NEAR(738, p.fX, 1e-3);
  EXPECT_NEAR(10, p.fY, 1e-3);
}

// getOrientation both returns and stores the composer's orientation and rebuilds the matrix. xres
// and yres are set beforehand so that orientation 1 maps (10, 20) to (20, 1014).
TEST_F(NDrawTest, GetOrientation_TakesTheComposersAndRebuildsTheMatrix) {
  android::NDraw d;
  EXPECT_EQ(0, d.m_orientation);
  d.m_vinfo.xres = 1024;
  d.m_vinfo.yres = 758;
  plovo::gui::SetDisplayOrientation(1);
  EXPECT_EQ(1, d.getOrientation());
  EXPECT_EQ(1, d.m_orientation);
  SkPoint p = d.m_matrix.mapXY(10, 20);
  EXPECT_NEAR(20, p.fX, 1e-3);
  EXPECT_NEAR(1014, p.fY, 1e-3);
}

TEST_F(NDrawTest, DrawLine_StaysInsideTheClip) {
  android::NDraw d;
  ASSERT_TRUE(d.m_bitmap.tryAllocPixels(SkImageInfo::MakeN32Premul(32, 8), 0));
  d.m_bitmap.eraseColor(SK_ColorWHITE);
  SkPaint paint;
  paint.setColor(SK_ColorBLACK);
  // The line spans the whole row, but the clip runs from left 8 to right 20. Only x from 8 to 19
  // turns black, because the right edge is exclusive.
  d.drawLine(0, 4, 31, 4, paint, SkRect::MakeLTRB(8, 0, 20, 8));
  for (int x = 0; x < 32; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(x >= 8 && x < 20 ? SK_ColorBLACK : SK_ColorWHITE, d.m_bitmap.getColor(x, 4));
  }
  // Without pixels the line goes nowhere.
  android::NDraw empty;
  empty.drawLine(0, 0, 10, 10, paint, SkRect::MakeWH(10, 10));
}

TEST_F(NDrawTest, Calibration_LogsItsLine) {
  android::NDraw d;
  d.framebufferBitmapCalibration();
  EXPECT_TRUE(log_.Contains(kNDrawTag, "[framebufferBitmapCalibration 67]"));
}

// Each self-test returns 0 on success. TestNextFrameBufferDrawRect returns -1 while m_bitmap2 has
// no pixels. Once it has pixels, the test draws a rectangle that covers (3, 3) but not (6, 6).
TEST_F(NDrawTest, SelfTests_Pass) {
  android::NDraw d;
  EXPECT_EQ(0, d.Test1());
  EXPECT_EQ(0, d.Test2());
  EXPECT_EQ(0, d.Test_NDrawSurfaceDrawLine());
  EXPECT_EQ(0, d.TestSkCanvasClipRect());
  // The second bitmap is drawn into only when the client installed one.
  EXPECT_EQ(-1, d.TestNextFrameBufferDrawRect());
  ASSERT_TRUE(d.m_bitmap2.tryAllocPixels(SkImageInfo::MakeN32Premul(8, 8), 0));
  d.m_bitmap2.eraseColor(SK_ColorWHITE);
  EXPECT_EQ(0, d.TestNextFrameBufferDrawRect());
  EXPECT_EQ(SK_ColorBLACK, d.m_bitmap2.getColor(3, 3));
  EXPECT_EQ(SK_ColorWHITE, d.m_bitmap2.getColor(6, 6));
}

// Loading the library and running the tests above leaves the global surface pointer null.
TEST(NDrawGlobals, NoSurfaceIsCreatedByTheLibrary) { EXPECT_EQ(nullptr, g_ndraw_surface); }

}  // namespace
}  // namespace quillpad_test
