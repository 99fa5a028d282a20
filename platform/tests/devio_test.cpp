/*
 * Checks path rooting and the Dev* wrappers. Without a root, paths pass through unchanged; with
 * PLOVO_ROOT set, they are prefixed; a buffer that is too small fails cleanly. With no backend
 * attached, each wrapper gives the kernel's own result and errno. An attached fake backend answers
 * only for the path it claims and the descriptor it opened, and everything else falls through.
 * ScopedEnv and TempDir undo their environment and file-system changes when they go out of scope.
 */
#include "plovo/devio.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Sets a variable, or unsets it when value is null, for one scope. On destruction it restores the
// old value, or removes the variable if it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // had_ keeps "unset" apart from "set to empty", so restoring does not turn an absent variable
    // into an empty one.
    had_ = old != nullptr;
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }
 private:
  const char* name_;
  bool had_;
  std::string old_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/plovo-devio-XXXXXX";
    // mkdtemp fills in the XXXXXX in tmpl, and path_ keeps a copy of the result.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::string cmd = "rm -rf '" + path_ + "'"; (void)!system(cmd.c_str()); }
  const std::string& path() const { return path_; }
 private:
  std::string path_;
};

TEST(ResolvePath, WithoutRoot_IsUnchanged) {
  ScopedEnv env("PLOVO_ROOT", nullptr);
  EXPECT_EQ("/dev/graphics/fb0", plovo::ResolvePath("/dev/graphics/fb0"));
  char buf[64];
  ASSERT_NE(nullptr, plovo::ResolvePath("/dev/ion", buf, sizeof(buf)));
  EXPECT_STREQ("/dev/ion", buf);
}

TEST(ResolvePath, WithRoot_IsPrefixed) {
  struct Case { const char* root; const char* path; const char* want; };
  // Covers a trailing slash on the root, a relative path, and an empty root that leaves the path
  // unchanged.
  const Case cases[] = {
      {"/tmp/r", "/dev/ion", "/tmp/r/dev/ion"},
      {"/tmp/r/", "/dev/ion", "/tmp/r/dev/ion"},
      {"/tmp/r", "sys/x", "/tmp/r/sys/x"},
      {"", "/dev/ion", "/dev/ion"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the root and path of the case that produced it.
    SCOPED_TRACE(std::string(c.root) + " + " + c.path);
    ScopedEnv env("PLOVO_ROOT", c.root);
    EXPECT_EQ(c.want, plovo::ResolvePath(c.path));
    char buf[64];
    ASSERT_NE(nullptr, plovo::ResolvePath(c.path, buf, sizeof(buf)));
    EXPECT_STREQ(c.want, buf);
  }
}

TEST(ResolvePath, BufferTooSmall_FailsWithoutOverflow) {
  ScopedEnv env("PLOVO_ROOT", "/a/long/root/directory");
  char buf[16];
  memset(buf, 'x', sizeof(buf));
  errno = 0;
  // The joined path needs 22 + 17 + 1 = 40 bytes, more than the 16 available, so the call returns
  // null.
  EXPECT_EQ(nullptr, plovo::ResolvePath("/dev/graphics/fb0", buf, sizeof(buf)));
  EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST(DevOpen, NoRootNoBackend_OpensTheRealFile) {
  ScopedEnv env("PLOVO_ROOT", nullptr);
  // Guards against a backend left attached by an earlier test, which would otherwise answer first.
  ASSERT_EQ(nullptr, plovo::AttachedDeviceBackend());
  int fd = plovo::DevOpen("/proc/self/stat", O_RDONLY);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(1, read(fd, &c, 1));
  close(fd);
  errno = 0;
  // open's ENOENT reaches the caller unchanged through the retry wrapper.
  EXPECT_EQ(-1, plovo::DevOpen("/definitely/not/here", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
}

TEST(DevIoctl, NoBackend_GetsTheKernelsOwnAnswer) {
  int fd = plovo::DevOpen("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  struct termios t;
  errno = 0;
  // The direct ioctl is the reference answer. /dev/null is not a terminal, so TCGETS fails with
  // ENOTTY.
  const int direct = ioctl(fd, TCGETS, &t);
  const int direct_errno = errno;
  errno = 0;
  EXPECT_EQ(direct, plovo::DevIoctl(fd, TCGETS, &t));
  EXPECT_EQ(direct_errno, errno);
  EXPECT_EQ(ENOTTY, errno);
  close(fd);
}

TEST(DevWrite, NoBackend_IsTheKernelsWrite) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  EXPECT_EQ(3, plovo::DevWrite(p[1], "abc", 3));
  char buf[4] = {};
  EXPECT_EQ(3, read(p[0], buf, sizeof(buf)));
  EXPECT_STREQ("abc", buf);
  errno = 0;
  // Writing to a pipe's read end fails in the kernel with EBADF, and the wrapper passes that
  // through.
  EXPECT_EQ(-1, plovo::DevWrite(p[0], "abc", 3));  // the read end
  EXPECT_EQ(EBADF, errno);
  close(p[0]);
  close(p[1]);
}

TEST(DevOpen, WithRoot_OpensUnderTheRoot) {
  TempDir dir;
  // Builds dev/thing inside the temporary directory so the rooted open of "/dev/thing" finds it.
  ASSERT_EQ(0, mkdir((dir.path() + "/dev").c_str(), 0755));
  int w = open((dir.path() + "/dev/thing").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(w, 0);
  ASSERT_EQ(3, write(w, "abc", 3));
  close(w);
  ScopedEnv env("PLOVO_ROOT", dir.path().c_str());
  int fd = plovo::DevOpen("/dev/thing", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[4] = {};
  EXPECT_EQ(3, read(fd, buf, sizeof(buf)));
  EXPECT_STREQ("abc", buf);
  close(fd);
}

// A backend that claims one path and one request, to show the attach point.
class FakeBackend : public plovo::DeviceBackend {
 public:
  // Records both paths, then claims only "/dev/modelled". It hands out a dup of stdin so the test
  // holds a real descriptor it can close and the fake can recognise.
  bool Open(const char* system_path, const char* resolved, int, mode_t, int* result) override {
    last_system = system_path;
    last_resolved = resolved;
    if (std::string(system_path) != "/dev/modelled") return false;
    *result = dup(STDIN_FILENO);
    owned = *result;
    return true;
  }
  bool Ioctl(int fd, unsigned long request, void* arg, int* result) override {
    // Only descriptors this backend opened are answered; any other fd falls through to the kernel.
    if (fd != owned) return false;
    if (request == 0x1234) {
      *static_cast<int*>(arg) = 42;
      *result = 0;
    } else {
      // Sets errno before returning -1, the way a failing kernel call does.
      errno = EINVAL;
      *result = -1;
    }
    return true;
  }
  bool Write(int fd, const void*, size_t count, ssize_t* result) override {
    if (fd != owned) return false;
    *result = static_cast<ssize_t>(count) - 1;
    return true;
  }
  std::string last_system, last_resolved;
  int owned = -1;
};

TEST(DeviceBackend, Attached_AnswersForItsDevicesOnly) {
  ScopedEnv env("PLOVO_ROOT", "/tmp/root");
  FakeBackend fake;
  plovo::AttachDeviceBackend(&fake);
  int fd = plovo::DevOpen("/dev/modelled", O_RDWR);
  EXPECT_EQ("/dev/modelled", fake.last_system);
  // The backend saw the path already placed under the "/tmp/root" root.
  EXPECT_EQ("/tmp/root/dev/modelled", fake.last_resolved);
  ASSERT_GE(fd, 0);
  int v = 0;
  EXPECT_EQ(0, plovo::DevIoctl(fd, 0x1234, &v));
  EXPECT_EQ(42, v);
  errno = 0;
  EXPECT_EQ(-1, plovo::DevIoctl(fd, 0x9999, &v));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(2, plovo::DevWrite(fd, "abc", 3));
  // A path it does not claim falls through to the (rooted) file system.
  errno = 0;
  EXPECT_EQ(-1, plovo::DevOpen("/dev/other", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
  // Detaches before fake goes out of scope, so no later test calls into a destroyed object.
  plovo::AttachDeviceBackend(nullptr);
  close(fd);
  EXPECT_EQ(nullptr, plovo::AttachedDeviceBackend());
}

}  // namespace
