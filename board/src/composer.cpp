/*
 * Stands in for the surface composer service. ComposerModel builds a Service implementing
 * android::ISurfaceComposer and installs it through plovo::gui. Each overridden call updates the
 * service's state and records itself in calls_, along with the caller reference count at that
 * moment. While the board exists, each call is also journalled under "composer". All state is
 * guarded by mu_, and the model's accessors return copies taken under it. The destructor
 * uninstalls the service, but a caller may still hold a reference, so the service can outlive the
 * model and simply stops journalling.
 */
#include "plovo/board/composer.h"

#include <string.h>

#include <mutex>

#include "gui/ComposerService.h"

namespace plovo {
namespace board {

// Fields are public so ComposerModel can read and set them directly while holding mu_.
class ComposerModel::Service : public android::ISurfaceComposer {
 public:
  explicit Service(Board& board) : board_(&board) {}

  android::status_t forceApplyEinkUpdateMode(int32_t mode) override {
    std::lock_guard<std::mutex> lock(mu_);
    forced_.push_back(mode);
    Record("forceApplyEinkUpdateMode", mode, &mode, sizeof(mode), 0);
    return 0;
  }
  int32_t isDoneUpdateDirtyArea() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Answers with done_answer_, which starts at 1 and is changed by SetDoneUpdateDirtyArea.
    Record("isDoneUpdateDirtyArea", 0, nullptr, 0, done_answer_);
    return done_answer_;
  }
  android::status_t setIAF_WhiteScreen(int32_t value) override {
    std::lock_guard<std::mutex> lock(mu_);
    iaf_ = value;
    Record("setIAF_WhiteScreen", value, &value, sizeof(value), 0);
    return 0;
  }
  android::status_t controlSurfaceFlinger(bool enable) override {
    std::lock_guard<std::mutex> lock(mu_);
    // held_ is the inverse of enable: disabling the flinger holds it.
    held_ = !enable;
    RecordFlag("controlSurfaceFlinger", enable);
    return 0;
  }
  android::status_t dropframes(int64_t value) override {
    std::lock_guard<std::mutex> lock(mu_);
    drops_.push_back(value);
    Record("dropframes", value, &value, sizeof(value), 0);
    return 0;
  }
  android::status_t dropframesBypass(bool bypass) override {
    std::lock_guard<std::mutex> lock(mu_);
    bypass_ = bypass;
    RecordFlag("dropframesBypass", bypass);
    return 0;
  }
  android::status_t setLockNativeUpdate(bool lock_native) override {
    std::lock_guard<std::mutex> lock(mu_);
    native_locked_ = lock_native;
    RecordFlag("setLockNativeUpdate", lock_native);
    return 0;
  }

  // The model's own reference plus the accessor's slot while installed.
  int32_t CallerRefs() const {
    // For example, with the service installed and one caller holding it, getStrongCount() is 3,
    // which gives 3 - 1 - 1 = 1.
    return getStrongCount() - 1 - (installed_ ? 1 : 0);
  }

  mutable std::mutex mu_;
  std::vector<ComposerCall> calls_;
  std::vector<int32_t> forced_;
  std::vector<int64_t> drops_;
  bool held_ = false;
  bool bypass_ = false;
  bool native_locked_ = false;
  int32_t iaf_ = 0;
  int32_t done_answer_ = 1;
  bool installed_ = false;
  Board* board_;  // null once the model is gone

 private:
  void RecordFlag(const char* op, bool v) {
    // Flags are recorded as the byte 1 or 0, both as the argument and as the journal data.
    const uint8_t b = v ? 1 : 0;
    Record(op, b, &b, 1, 0);
  }
  void Record(const char* op, int64_t arg, const void* bytes, size_t n, int result) {
    // A run that keeps no journal (a soak) keeps no calls either: each
    // record would be an allocation on the caller's thread.
    if (board_ != nullptr && !board_->journal().keeping()) return;
    // Callers hold mu_, so calls_ and the reference count are read together. Once board_ is null,
    // calls still land in calls_ but are no longer journalled.
    calls_.push_back(ComposerCall{op, arg, CallerRefs()});
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (board_ != nullptr) board_->journal().Add({"composer", op, std::vector<uint8_t>(p, p + n), result});
  }
};

ComposerModel::ComposerModel(Board& board) : Model(board), service_(new Service(board)) {
  // installed_ is set before installing, so the accessor's reference is discounted from the very
  // first call.
  service_->installed_ = true;
  plovo::gui::InstallComposerService(service_);
}

ComposerModel::~ComposerModel() {
  // Clears any missing state that SetMissing left behind before uninstalling.
  plovo::gui::SetComposerServiceMissing(false);
  plovo::gui::InstallComposerService(nullptr);
  // A caller still holding a reference keeps the service (and its records)
  // alive; only the board it journals to goes away, so stop journalling.
  std::lock_guard<std::mutex> lock(service_->mu_);
  service_->installed_ = false;
  // From here on, Record skips both the keeping() check and the journal.
  service_->board_ = nullptr;
}

std::vector<ComposerCall> ComposerModel::Calls() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->calls_;
}

std::vector<ComposerCall> ComposerModel::Calls(const std::string& op) const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  std::vector<ComposerCall> out;
  for (const auto& c : service_->calls_) {
    // Matches op by exact string.
    if (c.op == op) out.push_back(c);
  }
  return out;
}

void ComposerModel::ClearCalls() {
  std::lock_guard<std::mutex> lock(service_->mu_);
  service_->calls_.clear();
}

bool ComposerModel::held() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->held_;
}

std::vector<int32_t> ComposerModel::forced_modes() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->forced_;
}

std::vector<int64_t> ComposerModel::frame_drops() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->drops_;
}

bool ComposerModel::drop_bypass() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->bypass_;
}

bool ComposerModel::native_update_locked() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->native_locked_;
}

int32_t ComposerModel::iaf_white_screen() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->iaf_;
}

void ComposerModel::SetDoneUpdateDirtyArea(int32_t answer) {
  std::lock_guard<std::mutex> lock(service_->mu_);
  service_->done_answer_ = answer;
}

// Acts only on plovo::gui state and does not take mu_.
void ComposerModel::SetMissing(bool missing) { plovo::gui::SetComposerServiceMissing(missing); }

int32_t ComposerModel::caller_refs() const {
  std::lock_guard<std::mutex> lock(service_->mu_);
  return service_->CallerRefs();
}

}  // namespace board
}  // namespace plovo
