// The platform's trace sections on a host. The libraries open and close them
// with cutils' ATRACE_BEGIN / ATRACE_END (and the async and counter forms);
// on the device the platform's libcutils writes them to the kernel's trace
// buffer. Here plovo_platform answers those entry points itself: while a
// sink is attached every section goes to it, on the thread that opened it;
// otherwise the libraries' tag test fails after one load and nothing else
// runs.
#pragma once

#include <stdint.h>

namespace plovo {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // A section opens or closes on the calling thread (sections nest per
  // thread; an end closes the innermost one open).
  virtual void Begin(const char* name) = 0;
  virtual void End() = 0;
  virtual void AsyncBegin(const char* name, int32_t cookie) {}
  virtual void AsyncEnd(const char* name, int32_t cookie) {}
  virtual void Counter(const char* name, int64_t value) {}
};

// Attaches a sink for the whole process (nullptr detaches). The sink must
// stay alive until every call that may have seen it has returned.
void AttachTraceSink(TraceSink* sink);
TraceSink* AttachedTraceSink();

}  // namespace plovo
