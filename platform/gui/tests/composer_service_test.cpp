#include "gui/ComposerService.h"

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "plovo/testing/log_capture.h"

namespace {

using android::ComposerService;
using android::ISurfaceComposer;
using android::sp;

// Virtual-table slot of a pointer to a virtual member function, from its
// representation in the Itanium C++ ABI (and its ARM variant).
template <class F>
long Slot(F pmf) {
  struct Raw {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof(F) == sizeof(Raw), "unexpected member-pointer layout");
  memcpy(&raw, &pmf, sizeof(raw));
#if defined(__arm__) || defined(__aarch64__)
  // ARM marks a virtual function by the low bit of adj and keeps the vtable byte offset in ptr;
  // dividing by the pointer size gives the slot, so offset 16 on a 64-bit target is slot 2.
  if ((raw.adj & 1) == 0) return -1;
  return static_cast<long>(raw.ptr / sizeof(void*));
#else
  // Elsewhere ptr holds the vtable byte offset plus 1 for a virtual function, so an even ptr means
  // a non-virtual one.
  if ((raw.ptr & 1) == 0) return -1;
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
#endif
}

TEST(ComposerService, VendorOperations_StandInTheirOrder) {
  const long slots[] = {
      Slot(&ISurfaceComposer::forceApplyEinkUpdateMode), Slot(&ISurfaceComposer::isDoneUpdateDirtyArea),
      Slot(&ISurfaceComposer::setIAF_WhiteScreen),       Slot(&ISurfaceComposer::controlSurfaceFlinger),
      Slot(&ISurfaceComposer::dropframes),               Slot(&ISurfaceComposer::dropframesBypass),
      Slot(&ISurfaceComposer::setLockNativeUpdate)};
  // A negative first slot means the function is not virtual, and then the consecutive check would
  // prove nothing.
  ASSERT_GE(slots[0], 0);
  for (size_t i = 1; i < sizeof(slots) / sizeof(slots[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[i - 1] + 1, slots[i]);
  }
}

class Counting : public ISurfaceComposer {
 public:
  android::status_t forceApplyEinkUpdateMode(int32_t) override { return 0; }
  int32_t isDoneUpdateDirtyArea() override { return 42; }
  android::status_t setIAF_WhiteScreen(int32_t) override { return 0; }
  android::status_t controlSurfaceFlinger(bool) override { return 0; }
  android::status_t dropframes(int64_t) override { return 0; }
  android::status_t dropframesBypass(bool) override { return 0; }
  android::status_t setLockNativeUpdate(bool) override { return 0; }
};

// Relies on no service being installed and the missing switch being off, the state the other test
// restores at its end.
TEST(ComposerService, WithoutInstalledService_StandInLogsAndAnswersZero) {
  plovo::testing::LogCapture log;
  sp<ISurfaceComposer> s = ComposerService::getComposerService();
  ASSERT_NE(nullptr, s.get());
  EXPECT_EQ(0, s->isDoneUpdateDirtyArea());
  EXPECT_EQ(0, s->dropframes(-1));
  EXPECT_TRUE(log.Contains("", "isDoneUpdateDirtyArea")) << log.Dump();
  EXPECT_TRUE(log.Contains("", "dropframes(-1)")) << log.Dump();
}

TEST(ComposerService, Installed_IsAnsweredUntilRemoved) {
  sp<ISurfaceComposer> mine = new Counting();
  plovo::gui::InstallComposerService(mine);
  EXPECT_EQ(mine.get(), ComposerService::getComposerService().get());
  EXPECT_EQ(42, ComposerService::getComposerService()->isDoneUpdateDirtyArea());
  plovo::gui::SetComposerServiceMissing(true);
  EXPECT_EQ(nullptr, ComposerService::getComposerService().get());
  plovo::gui::SetComposerServiceMissing(false);
  plovo::gui::InstallComposerService(nullptr);
  EXPECT_NE(mine.get(), ComposerService::getComposerService().get());
  // A count of one means that replacing the service dropped the accessor's reference to it.
  EXPECT_EQ(1, mine->getStrongCount());
}

}  // namespace
