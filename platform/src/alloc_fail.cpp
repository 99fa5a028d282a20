#include "plovo/testing/alloc_fail.h"

#include <cstddef>
#include <new>

namespace {
thread_local bool t_fail_next_nothrow_new = false;
}

namespace plovo {
namespace testing {
void FailNextNothrowNew(bool fail) { t_fail_next_nothrow_new = fail; }
bool NothrowNewFailurePending() { return t_fail_next_nothrow_new; }
}  // namespace testing
}  // namespace plovo

// Forwards to the ordinary operator new so the matching delete stays the
// ordinary one.
__attribute__((visibility("default"))) void* operator new(std::size_t n,
                                                          const std::nothrow_t&) noexcept {
  if (t_fail_next_nothrow_new) {
    t_fail_next_nothrow_new = false;
    return nullptr;
  }
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
