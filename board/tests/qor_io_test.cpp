/*
 * Exercises QorIoModel through /dev/qor_io. Configured key and touch status come back through
 * DevIoctl, Fail makes a request answer with a chosen return value and errno, and Unplug makes
 * open fail; the journal and OpenDescriptors confirm what the model saw.
 */
#include "plovo/board/qor_io.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace plovo::board;

// Closes the descriptor at scope exit, so a failing ASSERT does not leak it.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

TEST(QorIo, Requests_AnswerTheConfiguredValuesOrErrors) {
  Board board(Profile::Small(8, 8));
  auto& io = board.Add<QorIoModel>();
  io.SetKeyStatus(5);
  io.SetTouchStatus(-9);
  Fd f(plovo::DevOpen("/dev/qor_io", O_RDWR));
  ASSERT_GE(f.fd, 0);
  EXPECT_EQ(1, io.OpenDescriptors());

  struct Row {
    const char* name;
    unsigned long request;
    int fail_ret, fail_err;  // 0: answers normally
    int want_ret, want_errno;
    int32_t want_value;      // what the argument holds afterwards
  } rows[] = {
      {"key", 400, 0, 0, 0, 0, 5},
      {"touch", 401, 0, 0, 0, 0, -9},
      {"key fails", 400, -1, EIO, -1, EIO, -1},
      {"touch returns positive", 401, 3, 0, 3, 0, -1},
      {"unknown request", 402, 0, 0, -1, ENOTTY, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row sets its own failure and the last step of the loop restores the normal answer with
    // 0, 0; whenever a call does not answer normally, v keeps its -1.
    io.Fail(r.request, r.fail_ret, r.fail_err);
    int32_t v = -1;
    errno = 0;
    EXPECT_EQ(r.want_ret, plovo::DevIoctl(f.fd, r.request, &v));
    if (r.want_ret != 0) {
      EXPECT_EQ(r.want_errno, errno);
    }
    EXPECT_EQ(r.want_value, v);
    io.Fail(r.request, 0, 0);
  }
  EXPECT_EQ(-1, plovo::DevIoctl(f.fd, 400, nullptr));
  EXPECT_EQ(EFAULT, errno);

  auto keys = board.journal().Entries("qor_io", "KEY_STATUS");
  // Three KEY_STATUS calls are expected: the "key" row, the failing row and the null-argument
  // call. The first carries the four bytes of 5, low byte first.
  ASSERT_EQ(3u, keys.size());
  EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 0}), keys[0].data);
  EXPECT_EQ(-1, keys[1].result);
}

TEST(QorIo, Unplugged_OpenFailsWithENOENT) {
  Board board(Profile::Small(8, 8));
  auto& io = board.Add<QorIoModel>();
  io.Unplug();
  errno = 0;
  EXPECT_EQ(-1, plovo::DevOpen("/dev/qor_io", O_RDWR));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(0, io.OpenDescriptors());
}

}  // namespace
