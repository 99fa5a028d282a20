// A connection to the composer through which a process creates layers of its
// own. On a host the layers exist only as entries of a journal that tests
// read (plovo::gui::ComposerJournal below).
#pragma once

#include <stdint.h>  // utils/StrongPointer.h uses uintptr_t without including it

#include <string>
#include <vector>

#include <utils/RefBase.h>
#include <utils/StrongPointer.h>
#include <utils/String8.h>

#include "gui/SurfaceControl.h"

namespace android {

class SurfaceComposerClient : public RefBase {
 public:
  SurfaceComposerClient();
  SurfaceComposerClient(const SurfaceComposerClient&) = delete;
  SurfaceComposerClient& operator=(const SurfaceComposerClient&) = delete;

  // Null when the composer refuses the layer.
  sp<SurfaceControl> createSurface(const String8& name, uint32_t w, uint32_t h, int32_t format,
                                   uint32_t flags = 0, SurfaceControl* parent = nullptr,
                                   uint32_t windowType = 0, uint32_t ownerUid = 0);

  // Layer changes made between the two calls reach the composer together.
  static void openGlobalTransaction();
  static void closeGlobalTransaction(bool synchronous = false);

  // The primary display's orientation, 0 to 3 in quarter turns.
  static int getOrientation();

 private:
  ~SurfaceComposerClient() override;
};

}  // namespace android

namespace plovo {
namespace gui {

// Host only: every layer operation in order, one text each:
//   "createSurface <name> <w>x<h> format <f> flags <fl> type <t> owner <o>",
//   "openGlobalTransaction", "closeGlobalTransaction",
//   "setLayer <name> <value>", "setSize <name> <w>x<h>".
std::vector<std::string> ComposerJournal();
void ClearComposerJournal();
// Host only: what getOrientation() answers from now on (0 at start).
void SetDisplayOrientation(int orientation);
// Host only: while true, createSurface answers null.
void SetSurfaceCreationRefused(bool refused);

}  // namespace gui
}  // namespace plovo
