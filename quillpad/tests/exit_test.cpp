// A process that exits while the engine runs must end: exit() runs the
// static destructors while the engine's threads are still at work. Each
// case runs in a child process of its own, which is given a generous time
// to end.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"

#define LOG_TAG "quillpad_test"
#include "quillpad.h"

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
std::string RunChild(Engine what) {
  fflush(nullptr);  // the child must not write out the parent's buffers again
  const pid_t pid = fork();
  if (pid == 0) ExitWhile(what);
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
    EXPECT_EQ("exit 0", RunChild(Engine::kWriting)) << "exit while the pen writes";
    EXPECT_EQ("exit 0", RunChild(Engine::kPaused)) << "exit while paused";
  }
}

}  // namespace
