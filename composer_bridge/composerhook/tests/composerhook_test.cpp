/*
 * Loads libcomposerhook with dlopen, looks up its hooks by the mangled names the composer binds
 * to, and calls them through function pointers. The tests therefore pass only if those exported
 * symbols exist with these signatures. Each test gets a fresh load in SetUp, and TearDown clears
 * sys.2step.sleep_reason so no property value carries into the next test.
 */
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "composerhook/composerhook.h"
#include "plovo/properties.h"
#include "plovo/testing/log_capture.h"

namespace {

using android::Rect;
using android::Vector;

constexpr char kTag[] = "SurfaceFlingerEx-NATIVE";
constexpr char kIgnoreText[] = "-----ignore First Update after wakeup------";

// The names the composer binds to.
constexpr char kIsNeedUpdate[] = "_ZN7android21isNeedUpdateAfterWakeEv";
constexpr char kShowBlank[] = "_ZN7android15ShowBlankScreenEi";
constexpr char kFinalMode[] = "_ZN7android18finalEpdUpdateModeEiNS_6VectorINS_4RectEEEPbS3_";

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so a library with an unresolvable dependency
    // fails here rather than at its first call.
    lib_ = dlopen(COMPOSERHOOK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib_) << dlerror();
    need_update_ = reinterpret_cast<bool (*)()>(dlsym(lib_, kIsNeedUpdate));
    blank_ = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib_, kShowBlank));
    final_ = reinterpret_cast<int32_t (*)(int32_t, Vector<Rect>, bool*, bool*)>(dlsym(lib_, kFinalMode));
    ASSERT_NE(nullptr, need_update_);
    ASSERT_NE(nullptr, blank_);
    ASSERT_NE(nullptr, final_);
  }
  void TearDown() override {
    plovo::ClearProperty("sys.2step.sleep_reason");
    // lib_ stays null when dlopen failed, so only a library that actually loaded is closed.
    if (lib_ != nullptr) dlclose(lib_);
  }

  void* lib_ = nullptr;
  bool (*need_update_)() = nullptr;
  int32_t (*blank_)(int32_t) = nullptr;
  int32_t (*final_)(int32_t, Vector<Rect>, bool*, bool*) = nullptr;
};

Vector<Rect> Rects(std::initializer_list<Rect> rs) {
  Vector<Rect> v;
  for (const Rect& r : rs) v.push_back(r);
  return v;
}

TEST_F(Hooks, FinalMode_OneShotWins_ZeroBecomesTwo_FirstNonZeroRectSetsDirtySeen) {
  const Rect zero{0, 0, 0, 0};
  const Rect bottom{0, 0, 0, 1};
  const Rect negative{-1, 0, 0, 0};
  struct Row {
    const char* name;
    int32_t mode;
    Vector<Rect> rects;
    bool force, seen;            // flags before the call
    int32_t want;
    bool want_force, want_seen;  // flags after it
  } rows[] = {
      {"one-shot over mode 0", 0, Rects({bottom}), true, false, 34, false, false},
      {"one-shot ignores the rectangle", 7, Rects({bottom}), true, false, 34, false, false},
      {"mode 0", 0, Rects({bottom}), false, false, 2, false, false},
      {"zero rectangle", 7, Rects({zero}), false, false, 7, false, false},
      {"one non-zero edge", 7, Rects({bottom}), false, false, 7, false, true},
      {"negative edge", 7, Rects({negative}), false, false, 7, false, true},
      {"never cleared", 7, Rects({zero}), false, true, 7, false, true},
      {"second rectangle ignored", 7, Rects({zero, bottom}), false, false, 7, false, false},
      {"empty list", 7, Rects({}), false, false, 7, false, false},
      {"34 without request", 34, Rects({zero}), false, false, 34, false, false},
  };
  // Flags are copied into locals for each row, so one row's changes never reach the next. 34 is
  // the one-shot forced mode and 2 is what mode 0 becomes.
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool force = r.force;
    bool seen = r.seen;
    EXPECT_EQ(r.want, final_(r.mode, r.rects, &force, &seen));
    EXPECT_EQ(r.want_force, force);
    EXPECT_EQ(r.want_seen, seen);
  }
}

TEST_F(Hooks, FinalMode_OneShotIsConsumed) {
  bool force = true;
  bool seen = false;
  EXPECT_EQ(34, final_(0, Rects({{0, 0, 0, 0}}), &force, &seen));
  // The first call cleared force, so the same arguments now take the mode-0 path and give 2.
  EXPECT_EQ(2, final_(0, Rects({{0, 0, 0, 0}}), &force, &seen));
}

TEST_F(Hooks, FinalMode_NullFlags_AreTreatedAsUnset) {
  // With both flags null, a non-zero rectangle changes nothing and only the mode rule applies.
  EXPECT_EQ(7, final_(7, Rects({{1, 1, 2, 2}}), nullptr, nullptr));
  EXPECT_EQ(2, final_(0, Rects({{1, 1, 2, 2}}), nullptr, nullptr));
}

TEST_F(Hooks, NeedUpdateAfterWake_FalseOnlyForSleepReasonTwo) {
  struct Row {
    const char* value;  // nullptr: unset
    bool want;
  } rows[] = {{nullptr, true}, {"2", false}, {" 2", false}, {"2x", false}, {"02", false},
              {"12", true},   {"3", true},   {"x2", true},  {"-2", true},  {"99999999999999999999", true},
              {"0x2", true}};  // decimal: "0x2" reads as 0
  // strtol in base 10 stops at the first non-digit: "2", " 2", "2x" and "02" read as 2, "-2" as -2
  // and "0x2" as 0. The 20-digit value saturates at LONG_MAX, so only the four texts that read as
  // 2 give false.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    if (r.value) {
      plovo::SetProperty("sys.2step.sleep_reason", r.value);
    } else {
      plovo::ClearProperty("sys.2step.sleep_reason");
    }
    // The capture starts after the property is set, so it holds only what need_update_ logs.
    plovo::testing::LogCapture log;
    EXPECT_EQ(r.want, need_update_());
    const auto lines = log.Lines();
    if (r.want) {
      EXPECT_TRUE(lines.empty()) << log.Dump();
    } else {
      ASSERT_EQ(1u, lines.size()) << log.Dump();
      EXPECT_EQ(ANDROID_LOG_DEBUG, lines[0].priority);
      EXPECT_EQ(kTag, lines[0].tag);
      EXPECT_EQ(kIgnoreText, lines[0].text);
    }
  }
}

TEST_F(Hooks, ShowBlankScreen_HandsItsArgumentBack) {
  for (int32_t v : {0, 1, -1, INT32_MIN}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(v, blank_(v));
  }
}

TEST_F(Hooks, LoadingTheHooks_LoadsLibpanelkit) {
#if PLOVO_HAVE_PANELKIT
  // RTLD_NOLOAD returns a handle only if libpanelkit is already loaded, here as a dependency
  // pulled in by SetUp's dlopen; dlclose drops the reference this call added.
  void* panelkit = dlopen("libpanelkit.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, panelkit) << "libpanelkit is not a needed library of libcomposerhook";
  dlclose(panelkit);
#else
  GTEST_SKIP() << "libpanelkit is not part of this tree yet";
#endif
}

}  // namespace
