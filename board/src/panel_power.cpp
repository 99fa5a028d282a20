#define LOG_TAG "plovo-board-power"

#include "plovo/board/panel_power.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <log/log.h>

namespace plovo {
namespace board {

constexpr const char PanelPower::kPath[];

namespace {
const char* ShowText(bool on) { return on ? "on\n" : "off\n"; }

// The driver's store: "1" (on), "0" or "0, n" (off), an optional line break
// at the end as echo writes it. Anything else is refused with EINVAL.
int ParseCommand(const std::string& text, bool* on) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  if (t == "1") {
    *on = true;
    return 0;
  }
  if (t == "0") {
    *on = false;
    return 0;
  }
  if (t.size() > 3 && t.compare(0, 3, "0, ") == 0) {
    char* end = nullptr;
    errno = 0;
    strtol(t.c_str() + 3, &end, 10);
    if (errno == 0 && end != t.c_str() + 3 && *end == '\0') {
      *on = false;
      return 0;
    }
  }
  return -EINVAL;
}
}  // namespace

PanelPower::PanelPower(Board& board, bool on) : Model(board), on_(on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ShowFileLocked()) ALOGE("cannot create %s: %s", kPath, strerror(errno));
}

PanelPower::~PanelPower() {
  std::lock_guard<std::mutex> lock(mu_);
  TakeInLocked();
  for (const Session& s : sessions_) close(s.fd);
}

bool PanelPower::ShowFileLocked() { return board_.WriteFile(kPath, ShowText(on_), 0664); }

void PanelPower::StoreLocked(const Session& s, const std::string& text) {
  writes_.push_back(text);
  bool on = on_;
  // A descriptor opened read-only cannot write on the device (EBADF there);
  // the socket cannot refuse it, so the model does not apply it.
  int r = (s.flags & O_ACCMODE) == O_RDONLY ? -EBADF : ParseCommand(text, &on);
  if (r == 0) {
    r = static_cast<int>(text.size());
    on_ = on;
    if (!ShowFileLocked()) ALOGE("cannot update %s: %s", kPath, strerror(errno));
  }
  board_.journal().Add(
      JournalEntry{"power_state", "write", std::vector<uint8_t>(text.begin(), text.end()), r});
}

void PanelPower::TakeInLocked() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    bool closed = false;
    for (;;) {
      char buf[4096];
      const ssize_t n = recv(it->fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) {
        StoreLocked(*it, std::string(buf, static_cast<size_t>(n)));
        continue;
      }
      // A library that closed without reading the state leaves ECONNRESET
      // on our end; it is reported once, before what was written.
      if (n < 0 && (errno == ECONNRESET || errno == EINTR)) continue;
      // 0: the library closed its end and everything it wrote is in.
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (closed) {
      close(it->fd);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> PanelPower::Writes() {
  std::lock_guard<std::mutex> lock(mu_);
  TakeInLocked();
  return writes_;
}

void PanelPower::ClearWrites() {
  std::lock_guard<std::mutex> lock(mu_);
  TakeInLocked();
  writes_.clear();
  writes_.shrink_to_fit();
}

bool PanelPower::on() {
  std::lock_guard<std::mutex> lock(mu_);
  TakeInLocked();
  return on_;
}

void PanelPower::FailNextOpen(int err) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_next_open_ = err;
}

bool PanelPower::Open(const char* system_path, const char*, int flags, mode_t, int* result) {
  if (strcmp(system_path, kPath) != 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Writes made before this open are the driver's state by now.
  TakeInLocked();
  int fd = -1;
  int err = fail_next_open_;
  fail_next_open_ = 0;
  int sv[2];
  if (err == 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) err = errno;
  if (err == 0) {
    const char* text = ShowText(on_);
    const bool readable = (flags & O_ACCMODE) != O_WRONLY;
    const bool ok = (!readable || send(sv[0], text, strlen(text), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(strlen(text))) &&
                    shutdown(sv[0], SHUT_WR) == 0 &&
                    ((flags & O_CLOEXEC) != 0 || fcntl(sv[1], F_SETFD, 0) == 0) &&
                    ((flags & O_NONBLOCK) == 0 || fcntl(sv[1], F_SETFL, O_NONBLOCK) == 0);
    if (ok) {
      sessions_.push_back(Session{sv[0], flags});
      fd = sv[1];
    } else {
      err = errno != 0 ? errno : EIO;
      close(sv[0]);
      close(sv[1]);
    }
  }
  board_.journal().AddOpen("power_state", flags, fd >= 0 ? fd : -err);
  *result = fd;
  if (fd < 0) errno = err;
  return true;
}

}  // namespace board
}  // namespace plovo
