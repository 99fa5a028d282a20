// Host implementation of the composer client and its layer controls: each layer operation becomes
// one text entry, which is logged and then appended to a journal under a mutex, and tests read
// that journal back or clear it. Orientation and the refusal switch are atomics read on each call,
// so tests can change them from any thread. A refused createSurface records nothing.
#define LOG_TAG "plovo-gui"

#include "gui/SurfaceComposerClient.h"

#include <log/log.h>

#include <atomic>
#include <mutex>

namespace {

// Guards only this file's journal; it is a separate lock from the one in the composer-service
// accessor.
std::mutex g_mu;
std::vector<std::string> g_journal;
std::atomic<int> g_orientation{0};
std::atomic<bool> g_refuse{false};

// The entry is logged before the lock is taken, so the lock is held only for the append.
void Record(std::string entry) {
  ALOGI("composer: %s", entry.c_str());
  std::lock_guard<std::mutex> lock(g_mu);
  g_journal.push_back(std::move(entry));
}

}  // namespace

namespace android {

SurfaceComposerClient::SurfaceComposerClient() = default;
SurfaceComposerClient::~SurfaceComposerClient() = default;

sp<SurfaceControl> SurfaceComposerClient::createSurface(const String8& name, uint32_t w, uint32_t h,
                                                        int32_t format, uint32_t flags,
                                                        SurfaceControl* parent, uint32_t windowType,
                                                        uint32_t ownerUid) {
  if (g_refuse.load()) return nullptr;
  // A parent only adds " child" after the flags; nothing else is done with it.
  Record("createSurface " + std::string(name.string()) + " " + std::to_string(w) + "x" +
         std::to_string(h) + " format " + std::to_string(format) + " flags " +
         std::to_string(flags) + (parent != nullptr ? " child" : "") + " type " +
         std::to_string(windowType) + " owner " + std::to_string(ownerUid));
  // Each layer gets a fresh Surface, which getSurface hands out by strong reference.
  return new SurfaceControl(name.string(), new Surface());
}

void SurfaceComposerClient::openGlobalTransaction() { Record("openGlobalTransaction"); }
void SurfaceComposerClient::closeGlobalTransaction(bool) { Record("closeGlobalTransaction"); }
int SurfaceComposerClient::getOrientation() { return g_orientation.load(); }

status_t SurfaceControl::setLayer(int32_t layer) {
  Record("setLayer " + name_ + " " + std::to_string(layer));
  return 0;
}

status_t SurfaceControl::setSize(uint32_t w, uint32_t h) {
  Record("setSize " + name_ + " " + std::to_string(w) + "x" + std::to_string(h));
  return 0;
}

}  // namespace android

namespace plovo {
namespace gui {

// Returns a copy taken under the lock, so the caller can read it while other threads keep
// appending.
std::vector<std::string> ComposerJournal() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_journal;
}
void ClearComposerJournal() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_journal.clear();
}
void SetDisplayOrientation(int orientation) { g_orientation.store(orientation); }
void SetSurfaceCreationRefused(bool refused) { g_refuse.store(refused); }

}  // namespace gui
}  // namespace plovo
