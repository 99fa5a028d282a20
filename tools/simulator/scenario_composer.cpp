// The composer's e-ink operations: the window manager's requests through
// qor.epd.WindowManagerServiceEx in the VM, and the native bridge functions a
// pen client uses around its own drawing, against the board's composer.
#include "jvm.h"
#include "plovo/board/composer.h"
#include "screenmode/screenmode.h"
#include "sim.h"

namespace sim {

// ClearCalls comes first so that the recorded operations checked at the end come from this run
// only.
void RunComposerScenario(Context& ctx, ScenarioResult& r) {
  Jvm& jvm = *ctx.jvm;
  JNIEnv* env = jvm.env();
  plovo::board::ComposerModel& composer = *ctx.composer;
  composer.ClearCalls();

  std::string e;
  jclass wms = jvm.Class("qor/epd/WindowManagerServiceEx", &e);
  jmethodID force = jvm.StaticMethod(wms, "forceApplyEinkUpdateMode", "(I)V", &e);
  jmethodID done = jvm.StaticMethod(wms, "isDoneUpdateDirtyArea", "()I", &e);
  jmethodID iaf = jvm.StaticMethod(wms, "setIAFWhiteScreen", "(I)V", &e);
  jmethodID quick = jvm.StaticMethod(wms, "nativeQuickRefresh", "(I)V", &e);
  // If any of the four methods is missing, the scenario ends here with the lookup error text as
  // the detail.
  if (!r.Expect("WindowManagerServiceEx bound in the VM", force && done && iaf && quick, e)) return;

  // A pending Java exception makes the call fail, and its text becomes the operation's detail.
  auto java_void = [&](jmethodID m, jint arg, std::string* d) {
    env->CallStaticVoidMethod(wms, m, arg);
    return !jvm.TakeException(d);
  };
  r.Time("forceApplyEinkUpdateMode(2)", [&](std::string* d) { return java_void(force, 2, d); });
  r.Time("nativeQuickRefresh(34)", [&](std::string* d) { return java_void(quick, 34, d); });
  // Both answers start at -1 so that a call that never returned a value cannot pass the check.
  jint answers[2] = {-1, -1};
  // The model's answer is set before each query, so the two queries see different values. The Java
  // side has to pass each one through unchanged.
  composer.SetDoneUpdateDirtyArea(0);
  r.Time("isDoneUpdateDirtyArea() while the composer is busy", [&](std::string* d) {
    answers[0] = env->CallStaticIntMethod(wms, done);
    *d = Format("answered %d", answers[0]);
    return !jvm.TakeException(d);
  });
  composer.SetDoneUpdateDirtyArea(1);
  r.Time("isDoneUpdateDirtyArea() once done", [&](std::string* d) {
    answers[1] = env->CallStaticIntMethod(wms, done);
    *d = Format("answered %d", answers[1]);
    return !jvm.TakeException(d);
  });
  r.Time("setIAFWhiteScreen(1)", [&](std::string* d) { return java_void(iaf, 1, d); });

  // A native pen client holds the composer while it inks, then lets go.
  bool held_during = false;
  r.Time("android::controlSurfaceFlinger(false), dropframes(3), setLockNativeUpdate(true)",
         [&](std::string*) {
           android::controlSurfaceFlinger(false);
           android::dropframes(3);
           android::setLockNativeUpdate(true);
           // Sampled while the lock is still set, because the next timed step releases it.
           held_during = composer.held();
           return true;
         });
  r.Time("android::setLockNativeUpdate(false), controlSurfaceFlinger(true)", [&](std::string*) {
    android::setLockNativeUpdate(false);
    android::controlSurfaceFlinger(true);
    return true;
  });

  // The recorded calls include both the Java requests and the native bridge calls. The count check
  // below covers them all.
  const auto calls = composer.Calls();
  r.Expect("forced modes reached the composer in order", composer.forced_modes() == std::vector<int32_t>{2, 34});
  r.Expect("the composer's answers came back unchanged", answers[0] == 0 && answers[1] == 1,
           Format("%d, %d", answers[0], answers[1]));
  r.Expect("IAF white screen set", composer.iaf_white_screen() == 1);
  r.Expect("held while inking, released afterwards, frame drops and lock passed on",
           held_during && !composer.held() && composer.frame_drops() == std::vector<int64_t>{3} &&
               !composer.native_update_locked());
  r.Expect("no caller kept a reference to the composer", composer.caller_refs() == 0);
  r.Expect("ten operations reached the composer", calls.size() == 10, Format("%zu", calls.size()));

  r.lines.push_back("| # | composer operation | argument | caller references during the call |");
  r.lines.push_back("|---|---|---|---|");
  int i = 0;
  // One table row per recorded composer operation, with the caller references the model saw while
  // that operation ran.
  for (const auto& c : calls) {
    r.lines.push_back(Format("| %d | %s | %lld | %d |", ++i, c.op.c_str(), static_cast<long long>(c.arg),
                             c.caller_refs));
  }
}

}  // namespace sim
