// Test support for the Java tests of qor.fb.FrameBufferEx: one virtual board
// with the EPD framebuffer inside the JVM, and what the tests assert on.
#include <jni.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "plovo/board/board.h"
#include "plovo/board/framebuffer.h"
#include "plovo/properties.h"
#include "plovo/testing/log_capture.h"

namespace {

// Bundles one virtual board, its framebuffer model and a log capture. fb refers into board, and
// declaration order builds board first.
struct TestBoard {
  explicit TestBoard(const plovo::board::Profile& p) : board(p), fb(board.Add<plovo::board::FramebufferModel>()) {}
  plovo::board::Board board;
  plovo::board::FramebufferModel& fb;
  plovo::testing::LogCapture log;
};

// Every entry point except create and destroy reads this, so create must run before them.
std::unique_ptr<TestBoard> g_board;

// Copies a Java string to UTF-8 text. A null from GetStringUTFChars gives an empty string and
// nothing to release.
std::string Str(JNIEnv* env, jstring s) {
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out = c != nullptr ? c : "";
  if (c != nullptr) env->ReleaseStringUTFChars(s, c);
  return out;
}

// Returns a new Java byte array holding n bytes, or null if the array could not be made.
jbyteArray Bytes(JNIEnv* env, const void* data, size_t n) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a != nullptr) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), static_cast<const jbyte*>(data));
  return a;
}

// Journal entries for device fb0 that carry the given request name.
std::vector<plovo::board::JournalEntry> Entries(const char* request) {
  return g_board->board.journal().Entries("fb0", request);
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Destroys any earlier board, then clears both properties before building the new one, so every
// test starts with neither gamma nor a whiteness threshold set.
EXPORT void Java_qor_fb_TestBoard_create(JNIEnv*, jclass, jint w, jint h) {
  g_board.reset();
  plovo::ClearProperty("sys.gamma_correction");
  plovo::ClearProperty("persist.sys.whiteness_threshold");
  g_board = std::make_unique<TestBoard>(plovo::board::Profile::Small(static_cast<uint32_t>(w),
                                                                      static_cast<uint32_t>(h)));
}

EXPORT void Java_qor_fb_TestBoard_destroy(JNIEnv*, jclass) { g_board.reset(); }

// Returns the host location of a device path and creates its parent directories on the board. For
// example, /sdcard/a/b.jpg creates /sdcard/a.
EXPORT jstring Java_qor_fb_TestBoard_path(JNIEnv* env, jclass, jstring system_path) {
  std::string host = g_board->board.Path(Str(env, system_path));
  g_board->board.MakeDirs(Str(env, system_path).substr(0, Str(env, system_path).rfind('/')));
  return env->NewStringUTF(host.c_str());
}

// Every MXCFB_SEND_UPDATE received, accepted or refused, 64 bytes each.
EXPORT jbyteArray Java_qor_fb_TestBoard_sentUpdates(JNIEnv* env, jclass) {
  std::vector<uint8_t> all;
  // Concatenates the records in journal order, so the Java side splits the result every 64 bytes.
  for (const auto& e : Entries("MXCFB_SEND_UPDATE")) all.insert(all.end(), e.data.begin(), e.data.end());
  return Bytes(env, all.data(), all.size());
}

EXPORT jintArray Java_qor_fb_TestBoard_waitedMarkers(JNIEnv* env, jclass) {
  std::vector<jint> markers;
  // Each wait entry begins with its 32-bit marker, and only that word is returned.
  for (const auto& e : Entries("MXCFB_WAIT_FOR_UPDATE_COMPLETE")) {
    uint32_t m;
    memcpy(&m, e.data.data(), sizeof(m));
    markers.push_back(static_cast<jint>(m));
  }
  jintArray a = env->NewIntArray(static_cast<jsize>(markers.size()));
  if (a != nullptr) env->SetIntArrayRegion(a, 0, static_cast<jsize>(markers.size()), markers.data());
  return a;
}

EXPORT jint Java_qor_fb_TestBoard_gammaSets(JNIEnv*, jclass) { return g_board->fb.gamma_sets(); }

EXPORT jbyteArray Java_qor_fb_TestBoard_gamma(JNIEnv* env, jclass) {
  auto t = g_board->fb.gamma();
  return Bytes(env, t.data(), t.size());
}

EXPORT jbyteArray Java_qor_fb_TestBoard_panel(JNIEnv* env, jclass) {
  // What the panel shows once the driver has processed what was queued: the
  // library's requests may return before their updates are read.
  g_board->fb.WaitProcessed();
  auto px = g_board->board.panel().Snapshot();
  return Bytes(env, px.data(), px.size());
}

// The visible page's 16-bit words, row by row (line_length apart).
EXPORT jshortArray Java_qor_fb_TestBoard_frame(JNIEnv* env, jclass) {
  // Copies xres * yres words starting at the visible page, with the count taken from the profile.
  const auto& p = g_board->board.profile();
  const size_t n = static_cast<size_t>(p.xres) * p.yres;
  jshortArray a = env->NewShortArray(static_cast<jsize>(n));
  if (a != nullptr) {
    env->SetShortArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jshort*>(g_board->fb.visible()));
  }
  return a;
}

EXPORT void Java_qor_fb_TestBoard_fillFrame(JNIEnv*, jclass, jint v) {
  uint16_t* f = g_board->fb.frame();
  // frame_bytes covers every page of the frame memory at two bytes per word.
  for (size_t i = 0; i < g_board->fb.frame_bytes() / 2; ++i) f[i] = static_cast<uint16_t>(v);
}

EXPORT void Java_qor_fb_TestBoard_refuseNextUpdates(JNIEnv*, jclass, jint n) {
  g_board->fb.RefuseNextUpdates(n);
}

EXPORT void Java_qor_fb_TestBoard_setProperty(JNIEnv* env, jclass, jstring key, jstring value) {
  plovo::SetProperty(Str(env, key), Str(env, value));
}

EXPORT jboolean Java_qor_fb_TestBoard_logged(JNIEnv* env, jclass, jstring tag, jstring text) {
  return g_board->log.Contains(Str(env, tag), Str(env, text)) ? JNI_TRUE : JNI_FALSE;
}

// Writes a synthetic photograph as a JPEG; returns its RGB565 reference
// pixels (plain RGB decode, packed), w * h words, or null on failure.
EXPORT jshortArray Java_qor_fb_TestBoard_writeJpeg(JNIEnv* env, jclass, jstring path, jint w, jint h,
                                                   jint components) {
  const std::string p = Str(env, path);
  // Seed 5 gives the same picture on every run.
  auto px = panelkit_test::PhotoPixels(w, h, components, 5);
  // Uses quality 85 and the default 4:2:0 sampling. A path that cannot be written gives null
  // before any decoding.
  if (!panelkit_test::WriteFileBytes(p, panelkit_test::EncodeJpeg(px, w, h, components, 85))) return nullptr;
  std::vector<uint8_t> rgb;
  int rw = 0, rh = 0;
  // The reference is read back from the written file, so it reflects compression loss rather than
  // the source pixels.
  if (!panelkit_test::DecodeRgb(p, &rgb, &rw, &rh)) return nullptr;
  std::vector<jshort> words(static_cast<size_t>(rw) * rh);
  for (size_t i = 0; i < words.size(); ++i) {
    // Packs each pixel's three bytes into one 5-6-5 word.
    words[i] = static_cast<jshort>(panelkit_test::Pack565(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
  }
  jshortArray a = env->NewShortArray(static_cast<jsize>(words.size()));
  if (a != nullptr) env->SetShortArrayRegion(a, 0, static_cast<jsize>(words.size()), words.data());
  return a;
}
