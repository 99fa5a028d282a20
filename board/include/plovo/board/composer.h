// The composer service: the vendor e-ink operations of the composer as the
// bridges reach them through android::ComposerService::getComposerService().
// Adding the model installs it as the process's composer service; destroying
// it brings the accessor's logging stand-in back.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <stdint.h>  // utils/StrongPointer.h uses uintptr_t without including it

#include <utils/StrongPointer.h>

#include "plovo/board/board.h"

namespace plovo {
namespace board {

// One vendor operation the composer received.
struct ComposerCall {
  std::string op;   // operation name, e.g. "dropframes"
  int64_t arg = 0;  // the argument as received (bool as 0 or 1; none: 0)
  // Strong references to the service held by callers while the operation
  // ran (the model's own and the accessor's slot not counted).
  int32_t caller_refs = 0;
};

class ComposerModel : public Model {
 public:
  explicit ComposerModel(Board& board);
  ~ComposerModel() override;

  // Every operation in the order received; or only those named op. Kept
  // only while the board's journal keeps its entries (Journal::Keep).
  std::vector<ComposerCall> Calls() const;
  std::vector<ComposerCall> Calls(const std::string& op) const;
  void ClearCalls();

  // State the operations leave behind.
  bool held() const;                       // controlSurfaceFlinger(false) is in force
  std::vector<int32_t> forced_modes() const;   // forceApplyEinkUpdateMode, in order
  std::vector<int64_t> frame_drops() const;    // dropframes values, in order
  bool drop_bypass() const;                // last dropframesBypass
  bool native_update_locked() const;       // last setLockNativeUpdate
  int32_t iaf_white_screen() const;        // last setIAF_WhiteScreen, 0 before any

  // What isDoneUpdateDirtyArea answers (default 1: done).
  void SetDoneUpdateDirtyArea(int32_t answer);
  // While true the accessor answers null, as before the composer registers.
  void SetMissing(bool missing);
  // Strong references to the service that callers hold right now.
  int32_t caller_refs() const;

  class Service;

 private:
  android::sp<Service> service_;
};

}  // namespace board
}  // namespace plovo
