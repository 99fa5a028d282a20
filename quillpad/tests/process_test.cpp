// What concerns the whole process, each case in a child process of its own
// given a generous time to end: exit() with the engine at work, and a start
// whose thread cannot be created.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"

#define LOG_TAG "quillpad_test"
#include "input_pen.h"
#include "quillpad.h"

// The n-th thread created from now on fails to be created (0: none fails),
// as when the process is out of threads or memory.
std::atomic<int> g_fail_thread_create{0};

// Stands in for the C library's pthread_create in this program: the
// engine's threads are created through it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*body)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  int n = g_fail_thread_create.load();
  while (n > 0 && !g_fail_thread_create.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) {
    // Failing late, when the threads created before are waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return EAGAIN;
  }
  return real(thread, attr, body, arg);
}

namespace {

enum class Engine { kWriting, kPaused };

// The child: a board, the engine started with a region, then exit() while
// the pen's events are still being read, or while paused. The board is
// never destroyed: a process that exits does not unwind.
[[noreturn]] void ExitWhile(Engine what) {
  plovo::board::Profile p = plovo::board::Profile::Small(96, 64);
  auto* board = new plovo::board::Board(p);
  board->Add<plovo::board::FramebufferModel>();
  board->Add<plovo::board::ComposerModel>();
  plovo::board::InputDevice& pen = plovo::board::AddStandardInput(*board).pen;
  board->WriteFile("/sys/class/graphics/fb0/power_state", "");
  NDrawSkia2FBInit();
  int whole[] = {0, 0, 64, 96};
  setActiveRegions(1, whole);
  rotateActiveRegions();
  if (what == Engine::kPaused) NDrawSwitch(nullptr, nullptr, 0);
  for (int i = 0; i < 20; ++i) {
    plovo::board::Stroke s;
    for (int x = 10; x < 80; x += 3) s.points.push_back({x, 10 + i * 2, 2000});
    pen.WriteStroke(s);
  }
  exit(0);
}

// How the child ended: "exit 0", "exit N", "signal N", or "hung".
std::string RunChild(const std::function<void()>& child) {
  fflush(nullptr);  // the child must not write out the parent's buffers again
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    exit(0);
  }
  if (pid < 0) return "fork failed";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

TEST(ProcessExit, WhileWritingOrPaused_EndsEveryTime) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("exit 0", RunChild([] { ExitWhile(Engine::kWriting); })) << "exit while the pen writes";
    EXPECT_EQ("exit 0", RunChild([] { ExitWhile(Engine::kPaused); })) << "exit while paused";
  }
}

// The looper thread cannot be created: the start undoes itself and stops
// the input thread it did create with SIGUSR1, whose default action would
// end the process. Nothing else has installed a handler before.
TEST(ThreadCreation, LooperThreadFails_StartUndoneAndTheProcessLives) {
  EXPECT_EQ("exit 0", RunChild([] {
              signal(SIGUSR1, SIG_DFL);
              auto* board = new plovo::board::Board(plovo::board::Profile::Small(96, 64));
              plovo::board::AddStandardInput(*board);
              static Draw record;
              g_fail_thread_create = 2;  // the input thread, then the looper thread
              if (input_pen_init(nullptr, &record) != 0) exit(3);
              if (g_fail_thread_create.load() != 0) exit(4);  // no second thread was tried
              // Not running: a new start goes through.
              if (input_pen_init(nullptr, &record) != 0) exit(5);
              input_pen_exit();
            }));
}

}  // namespace
