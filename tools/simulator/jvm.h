// A Java VM inside the simulator's own process, started through the JNI
// invocation API, so the Java classes call into our libraries exactly as the
// framework does while the virtual board answers their device requests.
#pragma once

#include <jni.h>

#include <string>

namespace sim {

class Jvm {
 public:
  // Loads libjvm from libjvm_path and starts a VM with the class path and
  // library path given; nullptr with *error set when that fails.
  static Jvm* Start(const std::string& libjvm_path, const std::string& class_path,
                    const std::string& library_path, std::string* error);
  ~Jvm();

  JNIEnv* env() const { return env_; }

  // A class (slashes in the name) or a static method of one; null when not
  // found, with the reason appended to *error.
  jclass Class(const char* name, std::string* error);
  jmethodID StaticMethod(jclass cls, const char* name, const char* sig, std::string* error);
  // After a call: true when a Java exception was pending (it is described in
  // *error and cleared).
  bool TakeException(std::string* error);

 private:
  Jvm() = default;
  void* dso_ = nullptr;
  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
};

}  // namespace sim
