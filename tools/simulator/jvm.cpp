#include "jvm.h"

#include <dlfcn.h>

#include <vector>

namespace sim {
namespace {

using CreateJavaVM = jint (*)(JavaVM**, JNIEnv**, void*);

// Lookups keep every failure, so a report shows the first cause too.
void Append(std::string* error, const std::string& text) {
  if (!error->empty()) *error += "; ";
  *error += text;
}

}  // namespace

Jvm* Jvm::Start(const std::string& libjvm_path, const std::string& class_path,
                const std::string& library_path, std::string* error) {
  // libjvm is found at run time: the simulator binary does not depend on one
  // particular JDK's layout, and a missing JDK is an error to report.
  void* dso = dlopen(libjvm_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (dso == nullptr) {
    const char* e = dlerror();
    *error = "cannot load " + libjvm_path + ": " + (e != nullptr ? e : "unknown error");
    return nullptr;
  }
  auto create = reinterpret_cast<CreateJavaVM>(dlsym(dso, "JNI_CreateJavaVM"));
  if (create == nullptr) {
    *error = libjvm_path + " has no JNI_CreateJavaVM";
    return nullptr;
  }
  std::string cp = "-Djava.class.path=" + class_path;
  std::string lp = "-Djava.library.path=" + library_path;
  std::vector<JavaVMOption> options;
  options.push_back({const_cast<char*>(cp.c_str()), nullptr});
  options.push_back({const_cast<char*>(lp.c_str()), nullptr});
  // The same JNI checking the Java tests run with: a misuse of JNI by one
  // of our libraries stops the run instead of passing unnoticed.
  options.push_back({const_cast<char*>("-Xcheck:jni"), nullptr});
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  Jvm* jvm = new Jvm();
  jvm->dso_ = dso;
  const jint rc = create(&jvm->vm_, &jvm->env_, &args);
  if (rc != JNI_OK) {
    *error = "JNI_CreateJavaVM failed with " + std::to_string(rc);
    delete jvm;
    return nullptr;
  }
  return jvm;
}

Jvm::~Jvm() {
  // The library stays loaded: a VM cannot be created twice in one process.
  if (vm_ != nullptr) vm_->DestroyJavaVM();
}

jclass Jvm::Class(const char* name, std::string* error) {
  jclass cls = env_->FindClass(name);
  if (cls == nullptr) {
    std::string e;
    TakeException(&e);
    Append(error, std::string("class ") + name + " not found: " + e);
  }
  return cls;
}

jmethodID Jvm::StaticMethod(jclass cls, const char* name, const char* sig, std::string* error) {
  if (cls == nullptr) return nullptr;
  jmethodID m = env_->GetStaticMethodID(cls, name, sig);
  if (m == nullptr) {
    std::string e;
    TakeException(&e);
    Append(error, std::string("method ") + name + sig + " not found: " + e);
  }
  return m;
}

bool Jvm::TakeException(std::string* error) {
  jthrowable t = env_->ExceptionOccurred();
  if (t == nullptr) return false;
  env_->ExceptionClear();
  std::string text = "Java exception";
  jclass object = env_->FindClass("java/lang/Object");
  jmethodID to_string =
      object != nullptr ? env_->GetMethodID(object, "toString", "()Ljava/lang/String;") : nullptr;
  if (to_string != nullptr) {
    auto s = static_cast<jstring>(env_->CallObjectMethod(t, to_string));
    if (s != nullptr && !env_->ExceptionCheck()) {
      const char* chars = env_->GetStringUTFChars(s, nullptr);
      if (chars != nullptr) {
        text = chars;
        env_->ReleaseStringUTFChars(s, chars);
      }
      env_->DeleteLocalRef(s);
    }
    env_->ExceptionClear();
  }
  if (object != nullptr) env_->DeleteLocalRef(object);
  env_->DeleteLocalRef(t);
  *error = text;
  return true;
}

}  // namespace sim
