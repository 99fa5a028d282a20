// Test support for the Java tests of the bridges and device controls: one
// virtual board with the composer and the device-control node, file helpers
// and the captured log, for qor.bridgestest.BridgesBoard.
#include <jni.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "plovo/board/composer.h"
#include "plovo/board/qor_io.h"
#include "plovo/testing/log_capture.h"

namespace {

using namespace plovo::board;

// Java tests run their methods one after another on one thread.
std::unique_ptr<plovo::testing::LogCapture> g_log;
// Built by open and destroyed by close; it is null before the first open and after close, and
// every entry point below checks for that.
std::unique_ptr<Board> g_board;
// These point at models that g_board->Add returned, so they are valid only while g_board lives;
// open and close clear them before resetting the board.
ComposerModel* g_composer = nullptr;
QorIoModel* g_qor_io = nullptr;

// A null jstring or a failed conversion both become an empty string; the characters are copied
// before being released.
std::string Utf(JNIEnv* env, jstring s) {
  if (s == nullptr) return std::string();
  const char* c = env->GetStringUTFChars(s, nullptr);
  if (c == nullptr) return std::string();
  std::string out(c);
  env->ReleaseStringUTFChars(s, c);
  return out;
}

// Returns null if the String class or the array cannot be made. Each element's local reference is
// dropped at once, so long lists do not pile up local references.
jobjectArray Strings(JNIEnv* env, const std::vector<std::string>& v) {
  jclass cls = env->FindClass("java/lang/String");
  if (cls == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(v.size()), cls, nullptr);
  for (size_t i = 0; out != nullptr && i < v.size(); ++i) {
    jstring s = env->NewStringUTF(v[i].c_str());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(cls);
  return out;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Calling open again discards the previous board, its models and the log capture, so each Java
// test starts from an empty board.
EXPORT void Java_qor_bridgestest_BridgesBoard_open(JNIEnv*, jclass) {
  g_composer = nullptr;
  g_qor_io = nullptr;
  g_board.reset();
  g_log = std::make_unique<plovo::testing::LogCapture>();
  g_board = std::make_unique<Board>(Profile::Small(16, 8));
  g_composer = &g_board->Add<ComposerModel>();
  g_qor_io = &g_board->Add<QorIoModel>();
}

EXPORT void Java_qor_bridgestest_BridgesBoard_close(JNIEnv*, jclass) {
  g_composer = nullptr;
  g_qor_io = nullptr;
  g_board.reset();
  g_log.reset();
}

// Also false when no board is open.
EXPORT jboolean Java_qor_bridgestest_BridgesBoard_writeFile(JNIEnv* env, jclass, jstring path, jstring content) {
  return g_board && g_board->WriteFile(Utf(env, path), Utf(env, content)) ? JNI_TRUE : JNI_FALSE;
}

EXPORT jboolean Java_qor_bridgestest_BridgesBoard_makeDirs(JNIEnv* env, jclass, jstring path) {
  return g_board && g_board->MakeDirs(Utf(env, path)) ? JNI_TRUE : JNI_FALSE;
}

// null when the file cannot be read.
EXPORT jstring Java_qor_bridgestest_BridgesBoard_readFile(JNIEnv* env, jclass, jstring path) {
  std::string content;
  // NewStringUTF takes a C string, so the content is cut at its first NUL byte.
  if (!g_board || !g_board->ReadFile(Utf(env, path), &content)) return nullptr;
  return env->NewStringUTF(content.c_str());
}

// "op arg" per composer call, in order.
EXPORT jobjectArray Java_qor_bridgestest_BridgesBoard_composerCalls(JNIEnv* env, jclass) {
  std::vector<std::string> out;
  if (g_composer != nullptr) {
    // For example, an entry with op "x" and arg 5 becomes "x 5".
    for (const auto& c : g_composer->Calls()) out.push_back(c.op + " " + std::to_string(c.arg));
  }
  return Strings(env, out);
}

EXPORT jint Java_qor_bridgestest_BridgesBoard_composerCallerRefs(JNIEnv*, jclass) {
  // -1 tells "no board open" apart from a count of 0.
  return g_composer != nullptr ? g_composer->caller_refs() : -1;
}

EXPORT void Java_qor_bridgestest_BridgesBoard_setDoneUpdateDirtyArea(JNIEnv*, jclass, jint answer) {
  if (g_composer != nullptr) g_composer->SetDoneUpdateDirtyArea(answer);
}

EXPORT void Java_qor_bridgestest_BridgesBoard_setComposerMissing(JNIEnv*, jclass, jboolean missing) {
  // Only JNI_TRUE marks the composer missing; any other jboolean value clears it.
  if (g_composer != nullptr) g_composer->SetMissing(missing == JNI_TRUE);
}

EXPORT void Java_qor_bridgestest_BridgesBoard_setStatus(JNIEnv*, jclass, jint key, jint touch) {
  if (g_qor_io == nullptr) return;
  g_qor_io->SetKeyStatus(key);
  g_qor_io->SetTouchStatus(touch);
}

EXPORT void Java_qor_bridgestest_BridgesBoard_failRequest(JNIEnv*, jclass, jint request, jint ret, jint err) {
  // The jint request is widened to unsigned long, unchanged for non-negative values: 400 stays
  // 400.
  if (g_qor_io != nullptr) g_qor_io->Fail(static_cast<unsigned long>(request), ret, err);
}

EXPORT void Java_qor_bridgestest_BridgesBoard_unplugQorIo(JNIEnv*, jclass) {
  if (g_qor_io != nullptr) g_qor_io->Unplug();
}

// "priority tag: text" per captured log line.
EXPORT jobjectArray Java_qor_bridgestest_BridgesBoard_logLines(JNIEnv* env, jclass) {
  std::vector<std::string> out;
  if (g_log) {
    // Priority is printed as its number, so a debug line from the bridge reads "3 WMSEx-JNI: ...".
    for (const auto& l : g_log->Lines()) out.push_back(std::to_string(l.priority) + " " + l.tag + ": " + l.text);
  }
  return Strings(env, out);
}

EXPORT void Java_qor_bridgestest_BridgesBoard_clearLog(JNIEnv*, jclass) {
  // Clears the captured lines; a Java test can clear them before the calls it checks, so earlier
  // lines do not count.
  if (g_log) g_log->Clear();
}
