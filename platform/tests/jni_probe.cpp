// Smallest JNI library that proves the JVM path: JNI_OnLoad runs and is
// remembered, and a static native method returns an int.
#include <jni.h>
#include <stdint.h>

namespace {
int g_onload_version = 0;
}

extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  g_onload_version = JNI_VERSION_1_6;
  return JNI_VERSION_1_6;
}

extern "C" __attribute__((visibility("default"))) jint
Java_plovo_test_JniProbe_add(JNIEnv*, jclass, jint a, jint b) {
  // Java int addition wraps; do the same without signed overflow.
  return static_cast<jint>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

extern "C" __attribute__((visibility("default"))) jint
Java_plovo_test_JniProbe_onLoadVersion(JNIEnv*, jclass) {
  return g_onload_version;
}
