/*
 * Tests the ComposerModel that a Board answers ComposerService::getComposerService with. Each
 * operation called on the service lands in the model's call list and the board journal with its
 * argument, and leaves state the test reads back. The journal's keeping switch decides only
 * whether calls are kept; held and the other state change either way. SetMissing makes the
 * accessor answer null. Once the board is gone, the accessor returns a different service, and a
 * reference taken earlier still answers.
 */
#include "plovo/board/composer.h"

#include <gtest/gtest.h>

#include "gui/ComposerService.h"

namespace {

using namespace plovo::board;
using android::ComposerService;
using android::ISurfaceComposer;
using android::sp;

TEST(Composer, EveryOperation_IsRecordedWithItsArgumentAndLeavesItsState) {
  Board board(Profile::Small(8, 8));
  auto& composer = board.Add<ComposerModel>();
  {
    sp<ISurfaceComposer> s = ComposerService::getComposerService();
    ASSERT_NE(nullptr, s.get());
    s->forceApplyEinkUpdateMode(34);
    s->setIAF_WhiteScreen(-3);
    s->controlSurfaceFlinger(false);
    s->dropframes(INT64_C(0x123456789));
    s->dropframesBypass(true);
    s->setLockNativeUpdate(true);
    // The value set here is what the next isDoneUpdateDirtyArea returns, and the journal keeps it
    // as that entry's result.
    composer.SetDoneUpdateDirtyArea(-7);
    EXPECT_EQ(-7, s->isDoneUpdateDirtyArea());
  }
  // Booleans are recorded as 0 or 1 and the 64-bit drop count whole; isDoneUpdateDirtyArea takes
  // no argument and is recorded with 0.
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"forceApplyEinkUpdateMode", 34}, {"setIAF_WhiteScreen", -3}, {"controlSurfaceFlinger", 0},
      {"dropframes", INT64_C(0x123456789)}, {"dropframesBypass", 1}, {"setLockNativeUpdate", 1},
      {"isDoneUpdateDirtyArea", 0}};
  auto calls = composer.Calls();
  ASSERT_EQ(want.size(), calls.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(want[i].first, calls[i].op);
    EXPECT_EQ(want[i].second, calls[i].arg);
    // Each call saw one reference from the caller: the sp s alone.
    EXPECT_EQ(1, calls[i].caller_refs);
  }
  EXPECT_TRUE(composer.held());
  EXPECT_EQ(std::vector<int32_t>{34}, composer.forced_modes());
  EXPECT_EQ(std::vector<int64_t>{INT64_C(0x123456789)}, composer.frame_drops());
  EXPECT_TRUE(composer.drop_bypass());
  EXPECT_TRUE(composer.native_update_locked());
  EXPECT_EQ(-3, composer.iaf_white_screen());
  // The sp went out of scope at the closing brace, so no caller references remain.
  EXPECT_EQ(0, composer.caller_refs());

  // The journal carries the argument bytes as received.
  auto drops = board.journal().Entries("composer", "dropframes");
  ASSERT_EQ(1u, drops.size());
  int64_t v = 0;
  // The data holds exactly the eight bytes of the int64_t argument, so copying it back in host
  // byte order restores the value.
  ASSERT_EQ(sizeof(v), drops[0].data.size());
  memcpy(&v, drops[0].data.data(), sizeof(v));
  EXPECT_EQ(INT64_C(0x123456789), v);
  auto done = board.journal().Entries("composer", "isDoneUpdateDirtyArea");
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ(-7, done[0].result);
}

TEST(Composer, AJournalThatKeepsNothing_KeepsNoCallsButStillTheState) {
  Board board(Profile::Small(8, 8));
  auto& composer = board.Add<ComposerModel>();
  sp<ISurfaceComposer> s = ComposerService::getComposerService();
  ASSERT_NE(nullptr, s.get());
  board.journal().Keep(false);
  s->controlSurfaceFlinger(false);
  EXPECT_TRUE(composer.Calls().empty());
  EXPECT_TRUE(composer.held()) << "the state a test asks for is not a record";
  board.journal().Keep(true);
  s->controlSurfaceFlinger(true);
  ASSERT_EQ(1u, composer.Calls().size());
  EXPECT_FALSE(composer.held());
}

TEST(Composer, ReleaseAfterHold_IsNoLongerHeld) {
  Board board(Profile::Small(8, 8));
  auto& composer = board.Add<ComposerModel>();
  EXPECT_FALSE(composer.held());
  ComposerService::getComposerService()->controlSurfaceFlinger(false);
  EXPECT_TRUE(composer.held());
  ComposerService::getComposerService()->controlSurfaceFlinger(true);
  EXPECT_FALSE(composer.held());
}

TEST(Composer, Missing_AccessorAnswersNullUntilBack) {
  Board board(Profile::Small(8, 8));
  auto& composer = board.Add<ComposerModel>();
  composer.SetMissing(true);
  EXPECT_EQ(nullptr, ComposerService::getComposerService().get());
  composer.SetMissing(false);
  EXPECT_NE(nullptr, ComposerService::getComposerService().get());
}

TEST(Composer, AfterTheBoard_AccessorFallsBackAndAReferenceKeptStillWorks) {
  sp<ISurfaceComposer> kept;
  {
    Board board(Profile::Small(8, 8));
    auto& composer = board.Add<ComposerModel>();
    composer.SetMissing(true);  // must not outlive the model
    composer.SetMissing(false);
    kept = ComposerService::getComposerService();
  }
  sp<ISurfaceComposer> now = ComposerService::getComposerService();
  ASSERT_NE(nullptr, now.get());
  // The accessor no longer reaches the model, so it hands out another object than the one kept.
  EXPECT_NE(kept.get(), now.get());
  EXPECT_EQ(0, now->isDoneUpdateDirtyArea());
  // The old service has no board to journal to any more; calling it is safe.
  EXPECT_EQ(1, kept->isDoneUpdateDirtyArea());
}

}  // namespace
