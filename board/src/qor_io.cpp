/*
 * Models a device node at kPath that is a plain file under the board root. Opens, reads and writes
 * stay real, and only the KEY_STATUS and TOUCH_STATUS requests are answered, from values the test
 * sets, each journaled with its result. Fail makes a request return a fixed result until it is
 * cleared with ret 0, and Unplug removes the node so later opens fail. OpenDescriptorsOf counts
 * the process's descriptors that reach a path by comparing link targets in /proc/self/fd.
 */
#include "plovo/board/qor_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace plovo {
namespace board {

constexpr const char QorIoModel::kPath[];
constexpr unsigned long QorIoModel::kKeyStatus;
constexpr unsigned long QorIoModel::kTouchStatus;

QorIoModel::QorIoModel(Board& board) : Model(board), path_(board.Path(kPath)) {
  board.WriteFile(kPath, "", 0666);
}

bool QorIoModel::Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
                      int* result) {
  if (strcmp(system_path, kPath) != 0) return false;
  // The node is a plain file under the root, so read, write and close stay
  // real system calls; only the requests are answered here.
  int fd = open(resolved_path, flags & ~(O_CREAT | O_TRUNC));
  // Saved before OwnFd and the journal can change it.
  const int err = errno;
  if (fd >= 0) board_.OwnFd(fd, this);
  // The journal records the descriptor, which is -1 on failure.
  board_.journal().AddOpen("qor_io", flags, fd);
  errno = err;
  *result = fd;
  return true;
}

bool QorIoModel::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  const char* name = request == kKeyStatus ? "KEY_STATUS" : request == kTouchStatus ? "TOUCH_STATUS" : "ioctl";
  std::lock_guard<std::mutex> lock(mu_);
  int ret = 0;
  int err = 0;
  std::vector<uint8_t> data;
  auto failure = failures_.find(request);
  // Any other request gets ENOTTY, even when a failure is set for it.
  if (request != kKeyStatus && request != kTouchStatus) {
    ret = -1;
    err = ENOTTY;
  } else if (failure != failures_.end()) {
    ret = failure->second.ret;
    err = failure->second.err;
  } else if (arg == nullptr) {
    ret = -1;
    err = EFAULT;
  } else {
    const int32_t v = request == kKeyStatus ? key_status_ : touch_status_;
    // The status is written as a 4-byte int32 and journaled as the same bytes.
    memcpy(arg, &v, sizeof(v));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    data.assign(b, b + sizeof(v));
  }
  board_.journal().Add({"qor_io", name, data, ret});
  *result = ret;
  // errno is set even on success, to 0.
  errno = err;
  return true;
}

void QorIoModel::SetKeyStatus(int32_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  key_status_ = status;
}

void QorIoModel::SetTouchStatus(int32_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  touch_status_ = status;
}

void QorIoModel::Fail(unsigned long request, int ret, int err) {
  std::lock_guard<std::mutex> lock(mu_);
  // ret 0 clears the failure, so a result of 0 cannot be forced this way.
  if (ret == 0) {
    failures_.erase(request);
  } else {
    failures_[request] = Failure{ret, err};
  }
}

void QorIoModel::Unplug() { board_.Remove(kPath); }

int QorIoModel::OpenDescriptors() const { return OpenDescriptorsOf(path_); }

int OpenDescriptorsOf(const std::string& host_path) {
  // Descriptors name the file they reach, so a node that is a link (frame
  // memory lives in shared memory) is compared by the file it points to.
  std::string wanted = host_path;
  // If the path cannot be resolved, for example after Unplug, it is compared as given.
  if (char* real = realpath(host_path.c_str(), nullptr)) {
    wanted = real;
    free(real);
  }
  DIR* dir = opendir("/proc/self/fd");
  // -1 means the descriptor directory was unreadable, not a count.
  if (dir == nullptr) return -1;
  const int own = dirfd(dir);
  int n = 0;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd == own) continue;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // Leaves room for the terminator; an unreadable link is skipped.
    const ssize_t len = readlink(link, target, sizeof(target) - 1);
    if (len <= 0) continue;
    target[len] = '\0';
    if (wanted == target) ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace board
}  // namespace plovo
