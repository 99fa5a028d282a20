// Runs one body on several threads released at the same moment, so calls
// that race in real use overlap in a test as well. Every thread is joined
// before it returns.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace plovo {
namespace testing {

inline void RunTogether(int threads, const std::function<void(int thread_index)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&go, &body, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  }
  go = true;
  for (auto& th : running) th.join();
}

}  // namespace testing
}  // namespace plovo
