/*
 * Keeps one process-wide trace hook in an atomic pointer: SetBoardTraceHook publishes it,
 * BoardTracing checks for one, and BoardTrace hands each event to it when set.
 */
#include "plovo/board/trace.h"

#include <atomic>

namespace plovo {
namespace board {
namespace {
std::atomic<BoardTraceHook*> g_hook{nullptr};
}  // namespace

void SetBoardTraceHook(BoardTraceHook* hook) { g_hook.store(hook, std::memory_order_release); }

bool BoardTracing() { return g_hook.load(std::memory_order_relaxed) != nullptr; }

void BoardTrace(const BoardEvent& e) {
  if (BoardTraceHook* h = g_hook.load(std::memory_order_acquire)) h->OnBoardEvent(e);
}

}  // namespace board
}  // namespace plovo
