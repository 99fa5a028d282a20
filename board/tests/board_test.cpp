#include "plovo/board/board.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "epd/mxcfb.h"
#include "plovo/board/disp.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/i2c_digitizer.h"
#include "plovo/board/ion.h"
#include "plovo/board/qor_io.h"
#include "plovo/kernel/ion.h"
#include "plovo/kernel/sunxi_display.h"

namespace {

using plovo::board::Board;
using plovo::board::Profile;

TEST(Board, Lifetime_SetsRootAttachesAndCleansUp) {
  std::string root;
  for (int i = 0; i < 2; ++i) {  // two boards in sequence in one process
    SCOPED_TRACE(i);
    Board board(Profile::Small(8, 4));
    root = board.root();
    EXPECT_STREQ(root.c_str(), getenv("PLOVO_ROOT"));
    EXPECT_EQ(&board, plovo::AttachedDeviceBackend());
    ASSERT_TRUE(board.WriteFile("/sys/class/x/attr", "1\n", 0444));
    std::string s;
    ASSERT_TRUE(board.ReadFile("/sys/class/x/attr", &s));
    EXPECT_EQ("1\n", s);
    int fd = plovo::DevOpen("/sys/class/x/attr", O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    // Read-only really refuses writers (unless running with DAC override).
    if (geteuid() != 0) {
      EXPECT_LT(plovo::DevOpen("/sys/class/x/attr", O_WRONLY), 0);
    }
  }
  EXPECT_EQ(nullptr, plovo::AttachedDeviceBackend());
  struct stat st;
  EXPECT_NE(0, stat(root.c_str(), &st));
}

class CountingModel : public plovo::board::Model {
 public:
  explicit CountingModel(Board& board, std::string path = "/dev/counter") : Model(board), path_(std::move(path)) {}
  bool Open(const char* system_path, const char*, int, mode_t, int* result) override {
    if (system_path != path_) return false;
    *result = dup(STDIN_FILENO);
    board_.OwnFd(*result, this);
    return true;
  }
  bool Ioctl(int, unsigned long request, void*, int* result) override {
    ++calls;
    *result = static_cast<int>(request);
    return true;
  }
  int calls = 0;

 private:
  std::string path_;
};

TEST(Board, OwnedDescriptor_IsAnsweredUntilItsNumberIsReused) {
  Board board(Profile::Small(4, 4));
  auto& model = board.Add<CountingModel>();
  int fd = plovo::DevOpen("/dev/counter", O_RDWR);
  ASSERT_GE(fd, 0);
  // A request qemu-arm also passes to the kernel (it answers ENOSYS for
  // numbers it does not know), so the check below holds under the emulator.
  const unsigned long kRequest = TCGETS;
  struct termios tio;
  EXPECT_EQ(static_cast<int>(kRequest), plovo::DevIoctl(fd, kRequest, &tio));
  EXPECT_EQ(1, model.calls);
  // The library closes it and an unrelated file takes the same number: the
  // kernel, not the model, must answer for that one.
  close(fd);
  ASSERT_TRUE(board.WriteFile("/data/plain", "x"));
  int other = plovo::DevOpen("/data/plain", O_RDONLY);
  ASSERT_EQ(fd, other);
  errno = 0;
  EXPECT_EQ(-1, plovo::DevIoctl(other, kRequest, &tio));
  EXPECT_EQ(ENOTTY, errno);
  EXPECT_EQ(1, model.calls);
  close(other);
  // The table's entry for that number is reused for the next descriptor a
  // model owns: it must name the new owner, not the old one.
  auto& second = board.Add<CountingModel>("/dev/second");
  int fd2 = plovo::DevOpen("/dev/second", O_RDWR);
  ASSERT_GE(fd2, 0);
  EXPECT_EQ(static_cast<int>(kRequest), plovo::DevIoctl(fd2, kRequest, &tio));
  EXPECT_EQ(1, second.calls);
  EXPECT_EQ(1, model.calls);
  close(fd2);
}

// Every model that answers an open records the flags as given, so a test of a
// library can tell a read-write open from a read-only one; do_vfs_ioctl
// answers FIONBIO for each model's descriptor before any driver sees it.
TEST(Board, EveryModelJournalsItsOpenFlags) {
  Board board(Profile::Small(32, 8));
  board.Add<plovo::board::FramebufferModel>();
  board.Add<plovo::board::DisplayEngine>();
  board.Add<plovo::board::Ion>();
  board.Add<plovo::board::InputDevice>(plovo::board::InputDeviceSpec::Keyboard());
  auto& i2c = board.Add<plovo::board::I2cDigitizer>();
  board.Add<plovo::board::QorIoModel>();
  const std::string i2c_path = "/dev/" + i2c.device();
  const struct {
    const char* path;
    std::string device;
    int flags;
  } cases[] = {
      {epd::kFramebufferPath, "fb0", O_RDWR},
      {plovo::kernel::kDispPath, "disp", O_RDWR | O_CLOEXEC},
      {plovo::kernel::kIonPath, "ion", O_RDONLY},
      {"/dev/input/event2", "event2", O_RDONLY | O_NONBLOCK},
      {i2c_path.c_str(), i2c.device(), O_RDWR},
      {plovo::board::QorIoModel::kPath, "qor_io", O_WRONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = plovo::DevOpen(c.path, c.flags);
    ASSERT_GE(fd, 0) << strerror(errno);
    auto opens = board.journal().Entries(c.device, "open");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(c.flags, plovo::board::OpenFlags(opens[0]));
    EXPECT_EQ(fd, opens[0].result);
    for (int on : {1, 0}) {
      EXPECT_EQ(0, plovo::DevIoctl(fd, FIONBIO, &on));
      EXPECT_EQ(on != 0, (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0);
    }
    close(fd);
  }
}

// A run that never looks at the journal keeps none, yet still sees each
// open, and neither Clear nor keeping again forgets how many there were.
TEST(Board, AJournalThatKeepsNothingStillCountsOpens) {
  Board board(Profile::Small(32, 8));
  board.Add<plovo::board::DisplayEngine>();
  board.Add<plovo::board::InputDevice>(plovo::board::InputDeviceSpec::Keyboard());
  auto open_close = [](const char* path) {
    const int fd = plovo::DevOpen(path, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
  };
  open_close(plovo::kernel::kDispPath);
  board.journal().Keep(false);
  EXPECT_FALSE(board.journal().keeping());
  EXPECT_TRUE(board.journal().Entries().empty()) << "what was kept goes when keeping stops";
  open_close(plovo::kernel::kDispPath);
  open_close("/dev/input/event2");
  EXPECT_TRUE(board.journal().Entries().empty());
  EXPECT_EQ(2u, board.journal().Opens("disp"));
  EXPECT_EQ(1u, board.journal().Opens("event2"));
  EXPECT_EQ(0u, board.journal().Opens("fb0"));

  board.journal().Keep(true);
  open_close(plovo::kernel::kDispPath);
  EXPECT_EQ(1u, board.journal().Entries("disp", "open").size());
  board.journal().Clear();
  EXPECT_TRUE(board.journal().Entries().empty());
  EXPECT_EQ(3u, board.journal().Opens("disp"));
}

TEST(PanelImage, WritesAGreyPng) {
  Board board(Profile::Small(5, 3));
  board.panel().Set(1, 1, 0x00);
  EXPECT_EQ(0x00, board.panel().At(1, 1));
  EXPECT_EQ(0xFF, board.panel().At(0, 0));
  std::string png = board.Path("/panel.png");
  ASSERT_TRUE(board.panel().WritePng(png));
  std::string bytes;
  ASSERT_TRUE(board.ReadFile("/panel.png", &bytes));
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::string("\x89PNG", 4), bytes.substr(0, 4));
}

}  // namespace
