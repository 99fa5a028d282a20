/*
 * Tests the DisplayEngine model's e-ink requests against a 16 x 12 panel. The fixture allocates an
 * 8 x 6 gray8 buffer from the Ion model, fills it with distinct values through a shared mapping,
 * and describes it in entry 0 of a layer block shown at (4, 2). Send packs an area, an update mode
 * and the layer block into the update arguments and issues the request on the display descriptor.
 * Each test reads the panel back and compares it with the buffer, and checks the updates and
 * journal entries kept, refusals with their errno, output rotation, waits and the gray8
 * background.
 */
#include "plovo/board/disp.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plovo/board/ion.h"

namespace {

using namespace plovo::kernel;
using plovo::DevIoctl;
using plovo::DevOpen;
using plovo::board::Board;
using plovo::board::DisplayEngine;
using plovo::board::Ion;
using plovo::board::Profile;

// A 16 x 12 panel with a gray8 ION buffer of 8 x 6 shown at (4, 2), the way
// the handwriting library lays out its writing area.
class DispTest : public ::testing::Test {
 protected:
  // The buffer is kW x kH bytes with its top left at panel (kX, kY), so it covers panel columns
  // 4..11 and rows 2..7.
  static constexpr uint32_t kW = 8, kH = 6;
  static constexpr int32_t kX = 4, kY = 2;

  // board_ is declared before disp_, so it is built first and Add can place the engine on it.
  DispTest() : board_(Profile::Small(16, 12)), disp_(board_.Add<DisplayEngine>()) {
    board_.Add<Ion>();
    ion_ = DevOpen(kIonPath, O_RDWR);
    // Asks for kW * kH = 48 bytes aligned to 4096; the handle comes back in the same structure.
    ion_allocation_data alloc = {kW * kH, 4096, 0x14, 0, 0};
    EXPECT_EQ(0, DevIoctl(ion_, ION_IOC_ALLOC, &alloc));
    // The map request replaces the -1 with a descriptor for the buffer, which the layer then uses
    // as its y8_fd.
    ion_fd_data map = {alloc.handle, -1};
    EXPECT_EQ(0, DevIoctl(ion_, ION_IOC_MAP, &map));
    gray8_fd_ = map.fd;
    // A shared mapping, so the bytes written here are the ones the engine reads through gray8_fd_
    // when it draws.
    pixels_ = static_cast<uint8_t*>(mmap(nullptr, kW * kH, PROT_READ | PROT_WRITE, MAP_SHARED, gray8_fd_, 0));
    EXPECT_NE(MAP_FAILED, pixels_);
    // Values 0..47 are distinct and none is 0xFF, the white of an untouched panel, so each panel
    // pixel tells which buffer pixel it shows.
    for (uint32_t i = 0; i < kW * kH; ++i) pixels_[i] = static_cast<uint8_t>(i);
    // Every other entry of the block stays zero, which leaves it disabled.
    memset(layers_, 0, sizeof(layers_));
    layers_[0].screen_win_x = kX;
    layers_[0].screen_win_y = kY;
    layers_[0].screen_win_width = kW;
    layers_[0].screen_win_height = kH;
    layers_[0].size[0] = disp_size{kW, kH};
    layers_[0].format = DISP_FORMAT_8BIT_GRAY;
    // Crop values are 32.32 fixed point: the whole 8 x 6 plane is kW << 32 wide and kH << 32 high.
    layers_[0].crop = disp_rect64{0, 0, int64_t{kW} << 32, int64_t{kH} << 32};
    layers_[0].y8_fd = gray8_fd_;
    layers_[0].enable = 1;
    disp_fd_ = DevOpen(kDispPath, O_RDWR | O_NONBLOCK);
    EXPECT_GE(disp_fd_, 0);
  }
  // The body runs before the members are destroyed, so every descriptor is closed while board_
  // still exists.
  ~DispTest() override {
    munmap(pixels_, kW * kH);
    close(gray8_fd_);
    close(disp_fd_);
    close(ion_);
  }
  // Passes the area and the layer block as addresses in the arguments; count defaults to the whole
  // block, which the refusal rows below treat as 16 entries.
  int Send(unsigned long request, disp_area* area, uint32_t mode = DISP_EINK_MODE_PEN,
           uintptr_t count = DISP_LAYER_CONFIG_COUNT) {
    disp_eink_update_args args = {};
    args.area = reinterpret_cast<uintptr_t>(area);
    args.layer_count = count;
    args.update_mode = mode;
    args.layers = reinterpret_cast<uintptr_t>(layers_);
    return DevIoctl(disp_fd_, request, &args);
  }

  Board board_;
  DisplayEngine& disp_;
  int ion_ = -1;
  int gray8_fd_ = -1;
  int disp_fd_ = -1;
  uint8_t* pixels_ = nullptr;
  disp_layer_config2 layers_[DISP_LAYER_CONFIG_COUNT];
};

TEST_F(DispTest, Update_CopiesTheInclusiveRectangleOfTheY8Buffer) {
  // Inclusive edges: left 5 to right 8 and top 3 to bottom 6 is 4 x 4 pixels, and panel (5, 3)
  // shows buffer pixel (1, 1), value 9.
  disp_area area = {5, 3, 8, 6};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &area));
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      SCOPED_TRACE(::testing::Message() << "(" << x << "," << y << ")");
      const bool inside = x >= 5 && x <= 8 && y >= 3 && y <= 6;
      const uint8_t want = inside ? pixels_[(y - kY) * kW + (x - kX)] : 0xFF;
      ASSERT_EQ(want, board_.panel().At(x, y));
    }
  }
  // An area reaching past the layer changes only what the layer covers.
  area = disp_area{0, 0, 15, 11};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &area));
  // Only the layer's columns 4..11 and rows 2..7 change: (3, 2) lies left of it, (11, 7) shows the
  // last byte, 47, and (12, 7) lies right of it.
  EXPECT_EQ(0xFF, board_.panel().At(3, 2));
  EXPECT_EQ(pixels_[0], board_.panel().At(4, 2));
  EXPECT_EQ(pixels_[kW * kH - 1], board_.panel().At(11, 7));
  EXPECT_EQ(0xFF, board_.panel().At(12, 7));

  auto updates = disp_.updates();
  ASSERT_EQ(2u, updates.size());
  EXPECT_EQ(8, updates[0].area.right);
  EXPECT_EQ(DISP_EINK_MODE_PEN, updates[0].update_mode);
  EXPECT_EQ(gray8_fd_, updates[0].layer0.y8_fd);
  auto journal = board_.journal().Entries("disp", "DISP_EINK_UPDATE_AREA");
  ASSERT_EQ(2u, journal.size());
  // Each update is journaled as the area, four more bytes and one layer entry.
  EXPECT_EQ(sizeof(disp_area) + 4 + sizeof(disp_layer_config2), journal[0].data.size());
}

TEST_F(DispTest, Requests_BadDescriptorsAndRectanglesAreRefused) {
  disp_area area = {5, 3, 8, 6};
  // A plane of 8 x 6000 needs far more than the 48 bytes allocated, a right edge of 16 is past the
  // last column, 15, and 17 entries is one more than the block holds.
  struct Row {
    const char* name;
    disp_area area;
    int y8_fd;
    disp_size plane;
    uintptr_t count;
    int want_errno;
  } rows[] = {
      {"closed y8 descriptor", area, 1000, {kW, kH}, 16, EBADF},
      {"left after right", {9, 3, 8, 6}, gray8_fd_, {kW, kH}, 16, EINVAL},
      {"top after bottom", {5, 7, 8, 6}, gray8_fd_, {kW, kH}, 16, EINVAL},
      {"negative", {-1, 3, 8, 6}, gray8_fd_, {kW, kH}, 16, EINVAL},
      {"past the panel", {5, 3, 16, 6}, gray8_fd_, {kW, kH}, 16, EINVAL},
      {"buffer smaller than its plane", area, gray8_fd_, {kW, kH * 1000}, 16, EINVAL},
      {"no layers", area, gray8_fd_, {kW, kH}, 0, EINVAL},
      {"more layers than the engine has", area, gray8_fd_, {kW, kH}, 17, EINVAL},
  };
  // Each row sets both the descriptor and the plane size, so no row's change leaks into the next;
  // both are restored before the last requests.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    disp_area a = row.area;
    layers_[0].y8_fd = row.y8_fd;
    layers_[0].size[0] = row.plane;
    errno = 0;
    EXPECT_EQ(-1, Send(DISP_EINK_UPDATE_AREA, &a, DISP_EINK_MODE_PEN, row.count));
    EXPECT_EQ(row.want_errno, errno);
  }
  // A refused request records no update and draws nothing, so the panel is still all white.
  EXPECT_TRUE(disp_.updates().empty());
  for (uint8_t v : board_.panel().Snapshot()) ASSERT_EQ(0xFF, v);

  errno = 0;
  EXPECT_EQ(-1, DevIoctl(disp_fd_, DISP_EINK_UPDATE_AREA, nullptr));
  EXPECT_EQ(EFAULT, errno);
  errno = 0;
  EXPECT_EQ(-1, DevIoctl(disp_fd_, 0x407, &area));
  EXPECT_EQ(ENOTTY, errno);
  layers_[0].y8_fd = gray8_fd_;
  layers_[0].size[0] = disp_size{kW, kH};
  // FailNext fails only the next such request; the one after it succeeds.
  disp_.FailNext(DISP_EINK_UPDATE_AREA, EBUSY);
  errno = 0;
  EXPECT_EQ(-1, Send(DISP_EINK_UPDATE_AREA, &area));
  EXPECT_EQ(EBUSY, errno);
  EXPECT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &area));
}

// With the board keeping no journal the engine keeps no updates either, but
// the panel shows each one as before, a small area after a larger one
// included; and the updates kept once keeping is back survive no Clear.
TEST_F(DispTest, Update_WithoutAJournalShowsEveryAreaAndKeepsNothing) {
  // With keeping off, the panel still changes; only the engine's update list and the journal stay
  // empty.
  board_.journal().Keep(false);
  disp_area all = {0, 0, 15, 11};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &all));
  EXPECT_EQ(pixels_[kW * kH - 1], board_.panel().At(kX + kW - 1, kY + kH - 1));
  EXPECT_EQ(0, Send(DISP_EINK_WAIT_UPDATE, &all));
  board_.panel().Fill(0xFF);
  for (uint8_t i = 0; i < kW * kH; ++i) pixels_[i] = static_cast<uint8_t>(100 + i);
  // A 2 x 2 area from panel (5, 4) to (6, 5), drawn after the full one: only its four pixels take
  // the new values 100 + i, and the rest stays white from the Fill.
  disp_area small = {kX + 1, kY + 2, kX + 2, kY + 3};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &small));
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      SCOPED_TRACE(::testing::Message() << "(" << x << "," << y << ")");
      const bool inside = x >= kX + 1 && x <= kX + 2 && y >= kY + 2 && y <= kY + 3;
      ASSERT_EQ(inside ? pixels_[(y - kY) * kW + (x - kX)] : 0xFF, board_.panel().At(x, y));
    }
  }
  EXPECT_TRUE(disp_.updates().empty());
  EXPECT_TRUE(board_.journal().Entries().empty());

  board_.journal().Keep(true);
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &small));
  ASSERT_EQ(1u, disp_.updates().size());
  EXPECT_EQ(kX + 1, disp_.updates()[0].area.left);
  EXPECT_EQ(1u, board_.journal().Entries("disp", "DISP_EINK_UPDATE_AREA").size());
  // ClearUpdates empties the engine's list, and the next update is kept afresh.
  disp_.ClearUpdates();
  EXPECT_TRUE(disp_.updates().empty());
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &all));
  EXPECT_EQ(1u, disp_.updates().size());
}

// Entries are laid on the panel in z order, and entries of equal order in
// the order the block lists them: the last one drawn is what shows.
TEST_F(DispTest, Update_LaysEntriesInZOrderAndEqualOnesAsListed) {
  // Three 1 x 1 windows at (kX, kY): entry 5 has order 0 and is drawn first, then entries 0 and 3
  // of order 1 in block order, so entry 3, with crop x 1, is last and shows pixels_[1].
  const struct {
    int entry;
    uint8_t zorder;
    int64_t crop_x;
  } entries[] = {{0, 1, 0}, {3, 1, 1}, {5, 0, 2}};
  for (const auto& e : entries) {
    layers_[e.entry] = layers_[0];
    layers_[e.entry].zorder = e.zorder;
    layers_[e.entry].screen_win_width = 1;
    layers_[e.entry].screen_win_height = 1;
    layers_[e.entry].crop = disp_rect64{e.crop_x << 32, 0, int64_t{kW} << 32, int64_t{kH} << 32};
  }
  disp_area all = {0, 0, 15, 11};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &all));
  EXPECT_EQ(pixels_[1], board_.panel().At(kX, kY)) << "entry 3: the highest order, listed after entry 0";
}

// Every entry of the block is read and each enabled one is shown; an entry
// the engine cannot use refuses the whole block.
TEST_F(DispTest, Update_ShowsEveryEnabledEntryWithItsCropAndRefusesWhatItCannotUse) {
  // Entry 9 (channel 2, layer 1) shows the same buffer from crop (2, 1) in a
  // 3 x 2 window at (0, 9); entry 15 is disabled and would not be usable.
  layers_[9] = layers_[0];
  layers_[9].zorder = 2;
  layers_[9].screen_win_x = 0;
  layers_[9].screen_win_y = 9;
  layers_[9].screen_win_width = 3;
  layers_[9].screen_win_height = 2;
  // Crop origin (2, 1): panel (0, 9) shows buffer (2, 1) = pixels_[10], and (2, 10), two right and
  // one down, shows (4, 2) = pixels_[20].
  layers_[9].crop = disp_rect64{int64_t{2} << 32, int64_t{1} << 32, int64_t{kW} << 32, int64_t{kH} << 32};
  // Entry 15 is still disabled from the memset, so its closed descriptor and unknown format do not
  // refuse the block.
  layers_[15].y8_fd = 1000;
  layers_[15].format = 99;
  disp_area all = {0, 0, 15, 11};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &all));
  EXPECT_EQ(pixels_[0], board_.panel().At(kX, kY));
  EXPECT_EQ(pixels_[1 * kW + 2], board_.panel().At(0, 9));
  EXPECT_EQ(pixels_[2 * kW + 4], board_.panel().At(2, 10));
  EXPECT_EQ(0xFF, board_.panel().At(3, 9)) << "outside entry 9's window";
  EXPECT_EQ(0xFF, board_.panel().At(0, 11));
  auto updates = disp_.updates();
  ASSERT_EQ(1u, updates.size());
  // The engine records every entry of the block, enabled or not.
  ASSERT_EQ(DISP_LAYER_CONFIG_COUNT, updates[0].layers.size());
  EXPECT_EQ(9, updates[0].layers[9].screen_win_y);

  // Entry 0's crop moves what its window shows; a fractional crop origin
  // counts from its whole pixel.
  layers_[9].enable = 0;
  // This is 3.5 in 32.32; the origin is taken as pixel 3, so the one-pixel area at (kX, kY) shows
  // pixels_[3].
  layers_[0].crop.x = (int64_t{3} << 32) + (int64_t{1} << 31);
  disp_area one = {kX, kY, kX, kY};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &one));
  EXPECT_EQ(pixels_[3], board_.panel().At(kX, kY));
  layers_[0].crop.x = 0;

  board_.panel().Fill(0xFF);
  struct Row {
    const char* name;
    void (*spoil)(disp_layer_config2*);
    int want_errno;
  } rows[] = {
      {"an enabled entry with a closed descriptor", [](disp_layer_config2* l) {
         // An enabled copy of entry 0 with a closed descriptor: a bad enabled entry anywhere in
         // the block refuses all of it.
         l[15] = l[0];
         l[15].y8_fd = 1000;
       },
       EBADF},
      {"not Y8", [](disp_layer_config2* l) { l[0].format = 0; }, EINVAL},
      {"not a buffer layer", [](disp_layer_config2* l) { l[0].mode = 1; }, EINVAL},
      {"empty crop", [](disp_layer_config2* l) { l[0].crop.width = 0; }, EINVAL},
      {"crop off the plane", [](disp_layer_config2* l) { l[0].crop.y = int64_t{kH} << 32; }, EINVAL},
      {"negative crop", [](disp_layer_config2* l) { l[0].crop.x = -1; }, EINVAL},
      {"empty window", [](disp_layer_config2* l) { l[0].screen_win_height = 0; }, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    disp_layer_config2 saved[DISP_LAYER_CONFIG_COUNT];
    // Each row spoils a copy and then restores it, so each failure comes from that row's change
    // alone; kH << 32 as crop y is row 6 of a 6-row plane.
    memcpy(saved, layers_, sizeof(saved));
    row.spoil(layers_);
    errno = 0;
    EXPECT_EQ(-1, Send(DISP_EINK_UPDATE_AREA, &all));
    EXPECT_EQ(row.want_errno, errno);
    memcpy(layers_, saved, sizeof(saved));
  }
  // The two updates kept are the one with entry 9 and the one-pixel update; no refused row added
  // one.
  EXPECT_EQ(2u, disp_.updates().size());
  for (uint8_t v : board_.panel().Snapshot()) ASSERT_EQ(0xFF, v) << "a refused block shows nothing";
}

// The output turned by the UI orientation: the 8 x 6 plane is drawn in the
// view frame, and the window (6 x 8 when turned a quarter) shows it turned
// so that each panel pixel shows the view pixel the handwriting library
// turns that panel position into. Pixels off the plane stay as they were.
TEST_F(DispTest, Update_OutputRotationShowsThePlaneTurned) {
  struct Pixel {
    int32_t x, y;  // panel
    int u, v;      // plane pixel it shows, or -1: left white
  };
  // At 90, the window turns to 6 x 8, panel column x shows plane row 10 - x and panel row y shows
  // plane column y - 2, so column 4 would need row 6, stays white, and 5 x 8 = 40 pixels change.
  struct Row {
    int rotation;
    uint32_t win_w, win_h;
    size_t shown;  // panel pixels that changed
    Pixel pixels[5];
  } rows[] = {
      {0, kW, kH, 48, {{4, 2, 0, 0}, {11, 7, 7, 5}, {5, 3, 1, 1}, {12, 7, -1, -1}, {3, 2, -1, -1}}},
      // R = 10: the window's first column would show plane row 6, past the plane.
      {90, kH, kW, 40, {{9, 2, 0, 1}, {5, 9, 7, 5}, {9, 9, 7, 1}, {4, 5, -1, -1}, {10, 2, -1, -1}}},
      // R = 12, B = 8.
      {180, kW, kH, 35, {{11, 7, 1, 1}, {5, 3, 7, 5}, {11, 3, 1, 5}, {4, 5, -1, -1}, {6, 2, -1, -1}}},
      // B = 10.
      {270, kH, kW, 42, {{4, 9, 1, 0}, {9, 3, 7, 5}, {9, 9, 1, 5}, {6, 2, -1, -1}, {3, 5, -1, -1}}},
  };
  disp_area all = {0, 0, 15, 11};
  // At 180, panel (x, y) shows plane (12 - x, 8 - y), so column 4 and row 2 fall off the plane: 7
  // x 5 = 35; at 270 it shows (10 - y, x - 4), so row 2 falls off: 6 x 7 = 42.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rotation);
    // Accepts 0, 90, 180 and 270 here, answering 0.
    ASSERT_EQ(0, disp_.SetOutputRotation(row.rotation));
    EXPECT_EQ(row.rotation, disp_.output_rotation());
    // Whitened before each rotation, so the count of non-white pixels belongs to this update
    // alone.
    board_.panel().Fill(0xFF);
    layers_[0].screen_win_width = row.win_w;
    layers_[0].screen_win_height = row.win_h;
    ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &all));
    for (const Pixel& p : row.pixels) {
      SCOPED_TRACE(::testing::Message() << "(" << p.x << "," << p.y << ")");
      EXPECT_EQ(p.u < 0 ? 0xFF : pixels_[p.v * kW + p.u], board_.panel().At(p.x, p.y));
    }
    size_t shown = 0;
    for (uint8_t v : board_.panel().Snapshot()) shown += v != 0xFF ? 1 : 0;
    EXPECT_EQ(row.shown, shown);
  }

  // Turned, only the area still changes: at 90, panel (6..7, 3..4) shows
  // plane columns 1..2 of rows 4..3.
  ASSERT_EQ(0, disp_.SetOutputRotation(90));
  layers_[0].screen_win_width = kH;
  layers_[0].screen_win_height = kW;
  board_.panel().Fill(0xFF);
  // Columns 6..7 of rows 3..4: (6, 3) shows plane (1, 4) and (7, 4) shows plane (2, 3), by v = 10
  // - x and u = y - 2.
  disp_area small = {6, 3, 7, 4};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &small));
  EXPECT_EQ(pixels_[4 * kW + 1], board_.panel().At(6, 3));
  EXPECT_EQ(pixels_[3 * kW + 2], board_.panel().At(7, 4));
  size_t shown = 0;
  for (uint8_t v : board_.panel().Snapshot()) shown += v != 0xFF ? 1 : 0;
  EXPECT_EQ(4u, shown);

  // A refused rotation is answered as a negative errno, not through errno, and leaves 90 in place.
  for (int bad : {-90, 45, 360}) {
    EXPECT_EQ(-EINVAL, disp_.SetOutputRotation(bad)) << bad;
  }
  EXPECT_EQ(90, disp_.output_rotation());
}

TEST_F(DispTest, Wait_BlocksUntilTheUpdateHasFinished) {
  // HoldUpdates keeps the update unfinished, so the waiter below stays in its wait until
  // ReleaseUpdates.
  disp_.HoldUpdates();
  disp_area area = {5, 3, 8, 6};
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &area));
  std::atomic<bool> returned{false};
  std::atomic<int> result{-2};
  std::thread waiter([&] {
    disp_area dirty = {5, 3, 9, 7};  // the wait gets the exclusive rectangle
    result = Send(DISP_EINK_WAIT_UPDATE, &dirty);
    returned = true;
  });
  while (disp_.blocked_waiters() == 0) std::this_thread::yield();
  // blocked_waiters became nonzero first, so the waiter is inside the wait and cannot have
  // returned yet.
  EXPECT_FALSE(returned);
  disp_.ReleaseUpdates();
  waiter.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(1u, disp_.waits_completed());

  // With a duration, a wait right after an update takes at least that long.
  constexpr auto kDuration = std::chrono::milliseconds(30);
  // With a duration, a wait issued right after an update lasts about that long; the check allows
  // one millisecond less.
  disp_.SetUpdateDuration(kDuration);
  ASSERT_EQ(0, Send(DISP_EINK_UPDATE_AREA, &area));
  const auto start = std::chrono::steady_clock::now();
  disp_area dirty = {5, 3, 9, 7};
  ASSERT_EQ(0, Send(DISP_EINK_WAIT_UPDATE, &dirty));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDuration - std::chrono::milliseconds(1));
  // Left 9 after right 5 is refused with EINVAL for a wait, as for an update area.
  dirty = disp_area{9, 3, 5, 7};
  errno = 0;
  EXPECT_EQ(-1, Send(DISP_EINK_WAIT_UPDATE, &dirty));
  EXPECT_EQ(EINVAL, errno);
  dirty = disp_area{5, 3, 9, 7};
  errno = 0;
  EXPECT_EQ(-1, Send(DISP_EINK_WAIT_UPDATE, &dirty, DISP_EINK_MODE_PEN, 17)) << "a block the engine cannot use";
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(DispTest, Gray8Background_StartAndSwitch) {
  // Starts a background over panel columns kX..kX + kW - 1 and rows kY..11, the last panel row.
  disp_gray8_background bg = {gray8_fd_, 1, {0, 0, 0}, kX, kY, kX + kW - 1, 11};
  ASSERT_EQ(0, DevIoctl(disp_fd_, DISP_GRAY8_BG_START, &bg));
  auto state = disp_.gray8_background();
  EXPECT_TRUE(state.started);
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(gray8_fd_, state.fd);
  EXPECT_EQ(11, state.area.bottom);
  uint8_t off = 0;
  // The enable request takes a single byte; 0 turns the background off.
  ASSERT_EQ(0, DevIoctl(disp_fd_, DISP_GRAY8_BG_ENABLE, &off));
  EXPECT_FALSE(disp_.gray8_background().enabled);

  struct Row {
    const char* name;
    disp_gray8_background bg;
    int want_errno;
  } rows[] = {
      {"closed descriptor", {1000, 1, {0, 0, 0}, 0, 0, 3, 3}, EBADF},
      {"past the panel", {gray8_fd_, 1, {0, 0, 0}, 0, 0, 16, 3}, EINVAL},
      {"x0 after x1", {gray8_fd_, 1, {0, 0, 0}, 5, 0, 4, 3}, EINVAL},
  };
  // A right edge of 16 is past the last column, 15, so the edges are inclusive; each bad start is
  // refused with the errno in its row.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    errno = 0;
    EXPECT_EQ(-1, DevIoctl(disp_fd_, DISP_GRAY8_BG_START, &row.bg));
    EXPECT_EQ(row.want_errno, errno);
  }
  // Only the one enable request was journaled, and its data is the single byte it carried.
  auto journal = board_.journal().Entries("disp", "DISP_GRAY8_BG_ENABLE");
  ASSERT_EQ(1u, journal.size());
  EXPECT_EQ(std::vector<uint8_t>{0}, journal[0].data);
}

}  // namespace
