// Native side of plovo.board.VirtualBoard: thin forwarders to the board's C
// interface, plus a seam-side reader so a Java test can stand where a library
// would (open a device through the seam, read its events).
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <linux/input.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plovo/board/capi.h"
#include "plovo/devio.h"

namespace {

// Turns the Java long back into the board pointer, reversing the intptr_t packing that
// nativeCreate does; a handle of 0 gives a null board.
plovo_board* B(jlong handle) { return reinterpret_cast<plovo_board*>(static_cast<intptr_t>(handle)); }

// A Java string as UTF-8 for the length of a call; null stays null.
class Utf {
 public:
  // GetStringUTFChars is called only for a non-null string, so get() is null for a Java null and
  // the forwarders pass that null on; the destructor releases only what was acquired.
  Utf(JNIEnv* env, jstring s) : env_(env), s_(s), c_(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~Utf() {
    if (c_ != nullptr) env_->ReleaseStringUTFChars(s_, c_);
  }
  // Copying is deleted because two copies would both release the same characters in their
  // destructors.
  Utf(const Utf&) = delete;
  Utf& operator=(const Utf&) = delete;
  const char* get() const { return c_; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* c_;
};

// A null array gives an empty vector, and GetIntArrayRegion is skipped when there is nothing to
// copy.
std::vector<jint> Ints(JNIEnv* env, jintArray a) {
  std::vector<jint> v(a != nullptr ? env->GetArrayLength(a) : 0);
  if (!v.empty()) env->GetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
  return v;
}

}  // namespace

// Default visibility keeps these symbols findable by the JVM even when the library is built with
// hidden symbols.
#define JNI_EXPORT extern "C" __attribute__((visibility("default")))

JNI_EXPORT jlong Java_plovo_board_VirtualBoard_nativeCreate(JNIEnv*, jclass, jint width, jint height) {
  // Negative sizes return 0, the null handle, without creating a board.
  if (width < 0 || height < 0) return 0;
  return static_cast<jlong>(reinterpret_cast<intptr_t>(
      plovo_board_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height))));
}

JNI_EXPORT void Java_plovo_board_VirtualBoard_nativeDestroy(JNIEnv*, jclass, jlong h) {
  plovo_board_destroy(B(h));
}

JNI_EXPORT jstring Java_plovo_board_VirtualBoard_nativeRoot(JNIEnv* env, jclass, jlong h) {
  return env->NewStringUTF(plovo_board_root(B(h)));
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativeAdd(JNIEnv* env, jclass, jlong h, jstring model) {
  Utf m(env, model);
  return plovo_board_add(B(h), m.get());
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativePlug(JNIEnv* env, jclass, jlong h, jstring node,
                                                         jboolean plugged) {
  Utf n(env, node);
  // The jboolean becomes exactly 1 or 0 for the C interface.
  return plovo_board_input_plug(B(h), n.get(), plugged ? 1 : 0);
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativeWriteEvents(JNIEnv* env, jclass, jlong h, jstring node,
                                                                jintArray triples, jlong time_us) {
  Utf n(env, node);
  std::vector<jint> v = Ints(env, triples);
  // The array holds (type, code, value) triples, so its length must be a multiple of three: 9 ints
  // write three events, 7 ints return -EINVAL and write nothing.
  if (v.size() % 3 != 0) return -EINVAL;
  std::vector<int32_t> t(v.begin(), v.end());
  return plovo_board_input_write(B(h), n.get(), t.data(), t.size() / 3, time_us);
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativePenStroke(JNIEnv* env, jclass, jlong h, jboolean rubber,
                                                              jintArray xs, jintArray ys, jintArray ps,
                                                              jlongArray times) {
  std::vector<jint> x = Ints(env, xs), y = Ints(env, ys), p = Ints(env, ps);
  // The three sample arrays must be non-empty and of one length; a null array counts as empty, so
  // a null xs returns -EINVAL.
  if (x.empty() || x.size() != y.size() || x.size() != p.size()) return -EINVAL;
  std::vector<int64_t> t;
  // Times are optional: a null array leaves t empty and nullptr is passed on, while a non-null one
  // must have exactly one entry per sample.
  if (times != nullptr) {
    if (static_cast<size_t>(env->GetArrayLength(times)) != x.size()) return -EINVAL;
    std::vector<jlong> tj(x.size());
    env->GetLongArrayRegion(times, 0, static_cast<jsize>(tj.size()), tj.data());
    t.assign(tj.begin(), tj.end());
  }
  std::vector<int32_t> x32(x.begin(), x.end()), y32(y.begin(), y.end()), p32(p.begin(), p.end());
  return plovo_board_pen_stroke(B(h), rubber ? 1 : 0, x32.data(), y32.data(), p32.data(),
                                t.empty() ? nullptr : t.data(), x32.size(), 1);
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativeJournalCount(JNIEnv* env, jclass, jlong h, jstring device,
                                                                 jstring request) {
  Utf d(env, device), r(env, request);
  return static_cast<jint>(plovo_board_journal_count(B(h), d.get(), r.get()));
}

JNI_EXPORT jobjectArray Java_plovo_board_VirtualBoard_nativeJournal(JNIEnv* env, jclass, jlong h) {
  // The size is read once, before the loop; each entry is then fetched by index on its own call.
  const size_t n = plovo_board_journal_size(B(h));
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(n), string_class, nullptr);
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    // Device and request are copied into 64-byte buffers; the data part is not asked for (null
    // buffer, length 0, null size).
    char device[64], request[64];
    int result = 0;
    if (plovo_board_journal_entry(B(h), i, device, sizeof(device), request, sizeof(request), &result,
                                  nullptr, 0, nullptr) != 0) {
      break;  // cleared meanwhile: the rest stay null
    }
    // For example, device "fb0", request "open" and result 3 give the line "fb0 open 3".
    const std::string line = std::string(device) + " " + request + " " + std::to_string(result);
    jstring s = env->NewStringUTF(line.c_str());
    // NewStringUTF returns null when it fails, with a Java exception pending, so the method
    // returns at once.
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    // Deleting each local reference keeps a long journal from filling the JNI local reference
    // table.
    env->DeleteLocalRef(s);
  }
  return out;
}

JNI_EXPORT jbyteArray Java_plovo_board_VirtualBoard_nativeJournalData(JNIEnv* env, jclass, jlong h, jint index) {
  // A negative index returns null before the unsigned conversion could turn it into a huge one.
  if (index < 0) return nullptr;
  size_t size = 0;
  // This first call passes no data buffer and only learns the entry's data size; a failure (such
  // as an index past the end) returns null.
  if (plovo_board_journal_entry(B(h), static_cast<size_t>(index), nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                                &size) != 0) {
    return nullptr;
  }
  std::vector<uint8_t> data(size);
  // The second call copies that many bytes into data.
  plovo_board_journal_entry(B(h), static_cast<size_t>(index), nullptr, 0, nullptr, 0, nullptr, data.data(),
                            data.size(), &size);
  jbyteArray out = env->NewByteArray(static_cast<jsize>(data.size()));
  // An entry without data gives an empty Java array, not null; null comes only when NewByteArray
  // fails.
  if (out != nullptr && !data.empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(data.size()), reinterpret_cast<const jbyte*>(data.data()));
  }
  return out;
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativeWriteFile(JNIEnv* env, jclass, jlong h, jstring path,
                                                              jstring content) {
  Utf p(env, path), c(env, content);
  // A null content writes an empty file; a null path is passed on as null.
  const char* text = c.get() != nullptr ? c.get() : "";
  return plovo_board_write_file(B(h), p.get(), text, strlen(text), 0644);
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativePanelPixel(JNIEnv*, jclass, jlong h, jint x, jint y) {
  // Negative coordinates return -EINVAL so the conversion to uint32_t cannot wrap them into large
  // values.
  if (x < 0 || y < 0) return -EINVAL;
  return plovo_board_panel_pixel(B(h), static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativeWritePng(JNIEnv* env, jclass, jlong h, jstring path) {
  Utf p(env, path);
  return plovo_board_write_png(B(h), p.get());
}

JNI_EXPORT jlong Java_plovo_board_VirtualBoard_nativeIonLiveBytes(JNIEnv*, jclass, jlong h) {
  return plovo_board_ion_live_bytes(B(h));
}

JNI_EXPORT jint Java_plovo_board_VirtualBoard_nativeOpenDevice(JNIEnv* env, jclass, jlong, jstring path,
                                                               jboolean non_blocking) {
  Utf p(env, path);
  if (p.get() == nullptr) return -EINVAL;
  // The board handle is not used: the node is opened through the seam, as a library would.
  // O_NONBLOCK is added only when asked, so a read on a device with nothing queued returns instead
  // of waiting.
  const int fd = plovo::DevOpen(p.get(), O_RDWR | O_CLOEXEC | (non_blocking ? O_NONBLOCK : 0));
  // A failure is returned as -errno, so the Java side tells it from a descriptor by its sign.
  return fd >= 0 ? fd : -errno;
}

JNI_EXPORT jintArray Java_plovo_board_VirtualBoard_nativeReadEvents(JNIEnv* env, jclass, jint fd, jint max) {
  std::vector<jint> triples;
  input_event ev[16];
  // Reads at most max events in chunks of up to 16, the size of ev: max 40 reads 16, 16 and then
  // 8. The first read that returns 0 or an error (such as EAGAIN on a non-blocking descriptor)
  // ends the loop, keeping what was read so far.
  while (max > 0 && triples.size() / 3 < static_cast<size_t>(max)) {
    const size_t want = std::min<size_t>(16, static_cast<size_t>(max) - triples.size() / 3);
    const ssize_t n = plovo::DevRead(fd, ev, want * sizeof(input_event));
    if (n <= 0) break;
    // Only whole input_event records are counted; the tail of a read that ends inside a record is
    // dropped.
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
      triples.push_back(ev[i].type);
      triples.push_back(ev[i].code);
      triples.push_back(ev[i].value);
    }
  }
  // Three ints per event; no events give an empty array, not null.
  jintArray out = env->NewIntArray(static_cast<jsize>(triples.size()));
  if (out != nullptr && !triples.empty()) {
    env->SetIntArrayRegion(out, 0, static_cast<jsize>(triples.size()), triples.data());
  }
  return out;
}

JNI_EXPORT void Java_plovo_board_VirtualBoard_nativeCloseDevice(JNIEnv*, jclass, jint fd) {
  // Negative descriptors, such as an error from nativeOpenDevice, are ignored.
  if (fd >= 0) close(fd);
}
