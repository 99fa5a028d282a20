/*
 * Test helpers that run digiprog and collect what it writes. Capture points descriptors 1 and 2 at
 * fresh temporary files around one call, flushing stdio on both sides so buffered text lands in
 * the right place, then restores the saved descriptors and reads the files back. RunInProcess
 * gives digiprog_main an argv built from strings. RunProgram forks and execs the built binary,
 * behind the emulator words when there are any. The child gets its own output files and a
 * PLOVO_ROOT that points at a fresh empty directory.
 */
#include "capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "flash.h"

namespace {

std::string TempPath(const std::string& suffix) {
  std::string t = "/tmp/digiprog-test-XXXXXX" + suffix;
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  // mkstemps replaces the six X's before the suffix with a unique name and creates the file; only
  // the path is kept.
  int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) abort();
  close(fd);
  return buf.data();
}

// The returned pointers point into *storage, so storage must outlive them and must not be resized.
std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>* storage) {
  *storage = args;
  std::vector<char*> argv;
  for (auto& s : *storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string WriteTemp(const std::string& content, const std::string& suffix) {
  std::string path = TempPath(suffix);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

RunResult Capture(const std::function<int()>& fn) {
  const std::string out_path = TempPath(".out");
  const std::string err_path = TempPath(".err");
  // Text still buffered from earlier goes to the real streams, not into the capture.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_TRUNC);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_TRUNC);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  close(out_fd);
  close(err_fd);
  RunResult r;
  r.status = fn();
  // Flushed before the descriptors are restored, or the call's last buffered output would reach
  // the terminal.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return r;
}

RunResult RunInProcess(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(args, &storage);
  return Capture([&] { return digiprog_main(static_cast<int>(args.size()), argv.data()); });
}

RunResult RunProgram(const std::vector<std::string>& args, bool drop_root) {
  const std::string out_path = TempPath(".out");
  const std::string err_path = TempPath(".err");
  char root[] = "/tmp/digiprog-root-XXXXXX";
  if (mkdtemp(root) == nullptr) abort();
  // mkdtemp creates the directory with mode 0700, so it is opened up for a child that gives up
  // root.
  chmod(root, 0755);

  // The emulator (cross builds) runs the program; its words come first.
  std::vector<std::string> command;
  std::istringstream emu(DIGIPROG_EMULATOR);
  for (std::string w; emu >> w;) command.push_back(w);
  command.push_back(DIGIPROG_BIN);
  // args[0] is skipped; the binary path stands in its place.
  command.insert(command.end(), args.begin() + 1, args.end());
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(command, &storage);
  // argv[0] as the caller gave it, so usage and messages see the same name.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    int e = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(o, 1);
    dup2(e, 2);
    setenv("PLOVO_ROOT", root, 1);
    if (drop_root && geteuid() == 0) {
      // The group is changed first, since after setuid the process no longer has the privilege to
      // change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(127);
    }
    execvp(argv[0], argv.data());
    // Reached only when exec fails; 126 tells this apart from a failed privilege drop, 127.
    _exit(126);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  RunResult r;
  // A child killed by a signal reports 1000 plus the signal number, which no exit status (0 to
  // 255) can equal.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  rmdir(root);
  return r;
}
