// cutils' trace entry points for a host process. The host libcutils answers
// every tag as disabled, so without these the libraries' sections would go
// nowhere; being in plovo_platform, which every library lists before
// libcutils, these are the ones the dynamic linker binds.
#include "plovo/trace.h"

#include <cutils/trace.h>

#include <atomic>

namespace plovo {
namespace {

std::atomic<TraceSink*> g_sink{nullptr};

// Every tag cutils defines; "not ready" stays clear.
constexpr uint64_t kAllTags = ATRACE_TAG_VALID_MASK;

}  // namespace

void AttachTraceSink(TraceSink* sink) { g_sink.store(sink, std::memory_order_release); }

TraceSink* AttachedTraceSink() { return g_sink.load(std::memory_order_acquire); }

}  // namespace plovo

#define PLOVO_TRACE_API extern "C" __attribute__((visibility("default")))

PLOVO_TRACE_API uint64_t atrace_get_enabled_tags() {
  return plovo::AttachedTraceSink() != nullptr ? plovo::kAllTags : 0;
}

PLOVO_TRACE_API void atrace_init() {}
PLOVO_TRACE_API void atrace_setup() {}
PLOVO_TRACE_API void atrace_update_tags() {}

PLOVO_TRACE_API void atrace_begin_body(const char* name) {
  if (plovo::TraceSink* s = plovo::AttachedTraceSink()) s->Begin(name != nullptr ? name : "");
}

PLOVO_TRACE_API void atrace_end_body() {
  if (plovo::TraceSink* s = plovo::AttachedTraceSink()) s->End();
}

PLOVO_TRACE_API void atrace_async_begin_body(const char* name, int32_t cookie) {
  if (plovo::TraceSink* s = plovo::AttachedTraceSink()) s->AsyncBegin(name != nullptr ? name : "", cookie);
}

PLOVO_TRACE_API void atrace_async_end_body(const char* name, int32_t cookie) {
  if (plovo::TraceSink* s = plovo::AttachedTraceSink()) s->AsyncEnd(name != nullptr ? name : "", cookie);
}

PLOVO_TRACE_API void atrace_int_body(const char* name, int32_t value) {
  if (plovo::TraceSink* s = plovo::AttachedTraceSink()) s->Counter(name != nullptr ? name : "", value);
}

PLOVO_TRACE_API void atrace_int64_body(const char* name, int64_t value) {
  if (plovo::TraceSink* s = plovo::AttachedTraceSink()) s->Counter(name != nullptr ? name : "", value);
}
