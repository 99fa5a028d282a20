/*
 * Drives the PanelPower model of a virtual Board through its device path the way a client library
 * would. It then checks three things: the state the attribute reads back, the bytes
 * PanelPower::Writes recorded, and the board journal's write and open entries. Each test builds
 * its own Board and adds the model before any helper opens kPath. The last test runs four writers
 * at once and checks that none of their 100 writes is lost.
 */
#include "plovo/board/panel_power.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using plovo::board::Board;
using plovo::board::PanelPower;
using plovo::board::Profile;

// What a library does: open read-write, one write, close.
ssize_t WriteCommand(const std::string& text, int flags = O_RDWR) {
  // Returns -1 without writing when the open fails; otherwise returns whatever write reports.
  const int fd = plovo::DevOpen(PanelPower::kPath, flags);
  if (fd < 0) return -1;
  const ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  return n;
}

// Open read-only, read at most 20 bytes, close; also checks end of file.
std::string ReadState() {
  const int fd = plovo::DevOpen(PanelPower::kPath, O_RDONLY);
  if (fd < 0) return "(open failed)";
  char buf[20];
  const ssize_t n = read(fd, buf, sizeof(buf));
  char more;
  // A second read must return 0. Any other result appends the marker, so a state longer than 20
  // bytes, or a node that never reports end of file, fails the comparison.
  const ssize_t eof = read(fd, &more, 1);
  close(fd);
  if (n < 0) return "(read failed)";
  return std::string(buf, static_cast<size_t>(n)) + (eof == 0 ? "" : "(no end of file)");
}

TEST(PanelPower, CommandsSwitchTheStateTheAttributeShows) {
  Board board(Profile::Small(8, 4));
  auto& power = board.Add<PanelPower>();
  EXPECT_EQ("on\n", ReadState());
  const struct {
    const char* text;
    const char* shows;
  } rows[] = {
      {"0, 20", "off\n"}, {"1", "on\n"}, {"0", "off\n"}, {"1\n", "on\n"},
      {"2", "on\n"},  // refused, nothing changes
      {"0, x", "on\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Every write, including the refused "2" and "0, x", is expected to report its full length to
    // the caller; only the journal below carries -EINVAL for those two.
    EXPECT_EQ(static_cast<ssize_t>(strlen(row.text)), WriteCommand(row.text));
    EXPECT_EQ(row.shows, ReadState());
  }
  std::string file;
  ASSERT_TRUE(board.ReadFile(PanelPower::kPath, &file));
  EXPECT_EQ("on\n", file);

  // Exact bytes of every write, refused ones with EINVAL as their result.
  const std::vector<std::string> texts = {"0, 20", "1", "0", "1\n", "2", "0, x"};
  EXPECT_EQ(texts, power.Writes());
  auto journal = board.journal().Entries("power_state", "write");
  ASSERT_EQ(texts.size(), journal.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(texts[i], std::string(journal[i].data.begin(), journal[i].data.end()));
    EXPECT_EQ(i < 4 ? static_cast<int>(texts[i].size()) : -EINVAL, journal[i].result);
  }
  auto opens = board.journal().Entries("power_state", "open");
  // 13 opens: the first ReadState, then one write open and one read open for each of the six rows;
  // board.ReadFile adds none.
  ASSERT_EQ(2 * texts.size() + 1, opens.size());
  EXPECT_EQ(O_RDONLY, plovo::board::OpenFlags(opens[0]));
  EXPECT_EQ(O_RDWR, plovo::board::OpenFlags(opens[1]));
}

TEST(PanelPower, EachWriteIsOneStore_ReadOnlyAndFailedOpens) {
  Board board(Profile::Small(8, 4));
  auto& power = board.Add<PanelPower>(false);
  EXPECT_EQ("off\n", ReadState());
  const int fd = plovo::DevOpen(PanelPower::kPath, O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(1, write(fd, "1", 1));
  // Two writes on one descriptor are two stores, not one concatenated command; the last one, "0,
  // 20", leaves the panel off.
  ASSERT_EQ(5, write(fd, "0, 20", 5));
  close(fd);
  EXPECT_EQ((std::vector<std::string>{"1", "0, 20"}), power.Writes());
  EXPECT_FALSE(power.on());

  // Not applied from a descriptor the device would not let write.
  WriteCommand("1", O_RDONLY);
  EXPECT_FALSE(power.on());
  EXPECT_EQ(-EBADF, board.journal().Entries("power_state", "write").back().result);

  power.FailNextOpen(EACCES);
  errno = 0;
  EXPECT_EQ(-1, plovo::DevOpen(PanelPower::kPath, O_RDWR));
  EXPECT_EQ(EACCES, errno);
  // The injected open failure is one-shot: this read opens normally again and still shows the
  // unchanged state.
  EXPECT_EQ("off\n", ReadState());
}

TEST(PanelPower, ConcurrentWritersAreAllTakenIn) {
  Board board(Profile::Small(8, 4));
  auto& power = board.Add<PanelPower>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) WriteCommand(i % 2 == 0 ? "0, 20" : "1");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(100u, power.Writes().size());
  // i runs up to 24, which is even, so each thread's last write is "0, 20" whatever the
  // interleaving.
  EXPECT_EQ("off\n", ReadState()) << "every writer ends with 0, 20";
}

}  // namespace
