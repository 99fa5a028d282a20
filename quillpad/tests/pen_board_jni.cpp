// Test support for the Java tests of qor.draw.nDrawHelper: one virtual board
// inside the JVM with the EPD framebuffer, the composer, the standard input
// devices and the panel power attribute, and what the tests assert on.
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/evdev.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/panel_power.h"
#include "plovo/devio.h"
#include "plovo/properties.h"
#include "plovo/testing/log_capture.h"

namespace {

struct PenBoard {
  explicit PenBoard(const plovo::board::Profile& p)
      : board(p),
        fb(board.Add<plovo::board::FramebufferModel>()),
        composer(board.Add<plovo::board::ComposerModel>()),
        input(plovo::board::AddStandardInput(board)),
        power(board.Add<plovo::board::PanelPower>(false)) {}
  plovo::testing::LogCapture log;
  plovo::board::Board board;
  plovo::board::FramebufferModel& fb;
  plovo::board::ComposerModel& composer;
  plovo::board::StandardInput input;
  plovo::board::PanelPower& power;
  size_t power_seen = 0;  // writes already handed out by takePowerText
};

std::unique_ptr<PenBoard> g_board;

std::string Str(JNIEnv* env, jstring s) {
  if (s == nullptr) return "";
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out = c != nullptr ? c : "";
  if (c != nullptr) env->ReleaseStringUTFChars(s, c);
  return out;
}

std::vector<jint> Ints(JNIEnv* env, jintArray a) {
  std::vector<jint> v(a != nullptr ? env->GetArrayLength(a) : 0);
  if (!v.empty()) env->GetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
  return v;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void Java_qor_draw_PenBoard_create(JNIEnv*, jclass, jint w, jint h) {
  g_board.reset();
  plovo::ClearProperty("ro.product.hardwareType");
  plovo::ClearProperty("ro.sf.hwrotation");
  g_board = std::make_unique<PenBoard>(
      plovo::board::Profile::Small(static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
}

EXPORT void Java_qor_draw_PenBoard_destroy(JNIEnv*, jclass) { g_board.reset(); }

EXPORT void Java_qor_draw_PenBoard_setProperty(JNIEnv* env, jclass, jstring key, jstring value) {
  plovo::SetProperty(Str(env, key), Str(env, value));
}

// A pen stroke on the digitizer at panel positions: down at the first
// point, up at the last, then out of proximity.
EXPORT void Java_qor_draw_PenBoard_penStroke(JNIEnv* env, jclass, jintArray xs, jintArray ys,
                                             jintArray pressures) {
  auto x = Ints(env, xs), y = Ints(env, ys), p = Ints(env, pressures);
  plovo::board::Stroke s;
  for (size_t i = 0; i < x.size() && i < y.size() && i < p.size(); ++i) {
    s.points.push_back(plovo::board::StrokePoint{x[i], y[i], p[i]});
  }
  g_board->input.pen.WriteStroke(s);
}

// Raw events on the digitizer, as (type, code, value) triples.
EXPORT void Java_qor_draw_PenBoard_penEvents(JNIEnv* env, jclass, jintArray triples) {
  auto t = Ints(env, triples);
  std::vector<plovo::board::InputEventData> events;
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    events.push_back(plovo::board::InputEventData{static_cast<uint16_t>(t[i]),
                                                  static_cast<uint16_t>(t[i + 1]), t[i + 2]});
  }
  g_board->input.pen.Write(events);
}

EXPORT jint Java_qor_draw_PenBoard_penMaxPressure(JNIEnv*, jclass) {
  return g_board->board.profile().pen_max_pressure;
}

EXPORT void Java_qor_draw_PenBoard_fillFrame(JNIEnv*, jclass, jint v) {
  uint16_t* f = g_board->fb.frame();
  for (size_t i = 0; i < g_board->fb.frame_bytes() / 2; ++i) f[i] = static_cast<uint16_t>(v);
}

// The visible page, 16-bit words row by row.
EXPORT jshortArray Java_qor_draw_PenBoard_frame(JNIEnv* env, jclass) {
  const auto& p = g_board->board.profile();
  std::vector<jshort> words;
  words.reserve(static_cast<size_t>(p.xres) * p.yres);
  const uint16_t* page = g_board->fb.visible();
  for (uint32_t y = 0; y < p.yres; ++y) {
    const uint16_t* row = page + static_cast<size_t>(y) * (p.line_length / 2);
    words.insert(words.end(), row, row + p.xres);
  }
  jshortArray a = env->NewShortArray(static_cast<jsize>(words.size()));
  if (a != nullptr) env->SetShortArrayRegion(a, 0, static_cast<jsize>(words.size()), words.data());
  return a;
}

// The panel image, grey levels row by row.
EXPORT jbyteArray Java_qor_draw_PenBoard_panel(JNIEnv* env, jclass) {
  auto px = g_board->board.panel().Snapshot();
  jbyteArray a = env->NewByteArray(static_cast<jsize>(px.size()));
  if (a != nullptr) {
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(px.size()),
                            reinterpret_cast<const jbyte*>(px.data()));
  }
  return a;
}

// Rows the driver's deferred I/O left out of its refreshes (true: the panel
// may still miss what was written there).
EXPORT jbooleanArray Java_qor_draw_PenBoard_rowsLeftOut(JNIEnv* env, jclass) {
  const std::vector<bool> rows = g_board->fb.RowsLeftOut();
  std::vector<jboolean> flags(rows.begin(), rows.end());
  jbooleanArray a = env->NewBooleanArray(static_cast<jsize>(flags.size()));
  if (a != nullptr) env->SetBooleanArrayRegion(a, 0, static_cast<jsize>(flags.size()), flags.data());
  return a;
}

// Puts the panel in automatic update mode as another client of the driver
// would: MXCFB_SET_AUTO_UPDATE_MODE on a descriptor of its own. 0 or -errno.
EXPORT jint Java_qor_draw_PenBoard_setAutoUpdate(JNIEnv*, jclass, jboolean on) {
  int fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -errno;
  uint32_t mode = on ? 1 : 0;
  int rc = plovo::DevIoctl(fd, epd::MXCFB_SET_AUTO_UPDATE_MODE, &mode);
  int err = errno;
  close(fd);
  return rc < 0 ? -err : 0;
}

EXPORT jboolean Java_qor_draw_PenBoard_composerHeld(JNIEnv*, jclass) {
  return g_board->composer.held() ? JNI_TRUE : JNI_FALSE;
}

// Every controlSurfaceFlinger argument the composer received, in order.
EXPORT jintArray Java_qor_draw_PenBoard_composerControls(JNIEnv* env, jclass) {
  std::vector<jint> v;
  for (const auto& c : g_board->composer.Calls("controlSurfaceFlinger")) {
    v.push_back(static_cast<jint>(c.arg));
  }
  jintArray a = env->NewIntArray(static_cast<jsize>(v.size()));
  if (a != nullptr) env->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
  return a;
}

// The texts written to the power attribute since the last take, joined
// with "|".
EXPORT jstring Java_qor_draw_PenBoard_takePowerText(JNIEnv* env, jclass) {
  auto writes = g_board->power.Writes();
  std::string text;
  for (size_t i = g_board->power_seen; i < writes.size(); ++i) {
    text += (text.empty() ? "" : "|") + writes[i];
  }
  g_board->power_seen = writes.size();
  return env->NewStringUTF(text.c_str());
}

// The last text written to the power attribute, "" before any.
EXPORT jstring Java_qor_draw_PenBoard_powerText(JNIEnv* env, jclass) {
  auto writes = g_board->power.Writes();
  return env->NewStringUTF(writes.empty() ? "" : writes.back().c_str());
}

EXPORT jint Java_qor_draw_PenBoard_journalCount(JNIEnv* env, jclass, jstring device,
                                                jstring request) {
  return static_cast<jint>(
      g_board->board.journal().Entries(Str(env, device), Str(env, request)).size());
}

EXPORT jint Java_qor_draw_PenBoard_logCount(JNIEnv* env, jclass, jstring tag, jstring text) {
  return static_cast<jint>(g_board->log.Count(Str(env, tag), Str(env, text)));
}

EXPORT jstring Java_qor_draw_PenBoard_logDump(JNIEnv* env, jclass) {
  return env->NewStringUTF(g_board->log.Dump().c_str());
}
