// Makes one nothrow allocation fail, so tests can reach a library's
// out-of-memory path. Linking this replaces the program's
// operator new(size_t, const std::nothrow_t&); a test program must export its
// symbols (ENABLE_EXPORTS) for a dlopen'ed module to bind to it.
#pragma once

namespace plovo {
namespace testing {

// The next nothrow allocation on this thread returns null.
void FailNextNothrowNew(bool fail = true);
// True while that failure is still pending (the code under test did not
// allocate through nothrow new).
bool NothrowNewFailurePending();

}  // namespace testing
}  // namespace plovo
