// AndroidBitmap_* over the host stand-in of android.graphics.Bitmap: the
// bitmap's size, row bytes and config are plain fields, its pixels a direct
// ByteBuffer whose address stays put while the Java object lives.
#include <android/bitmap.h>
#include <jni.h>

namespace {

struct Fields {
  jint width = 0;
  jint height = 0;
  jint row_bytes = 0;
  jint format = ANDROID_BITMAP_FORMAT_NONE;
  jobject buffer = nullptr;  // local reference, may be null (recycled)
};

// A JNI failure leaves an exception pending; the caller sees the JNI error
// code and the exception surfaces in Java when the native method returns.
int ReadFields(JNIEnv* env, jobject bitmap, Fields* out) {
  jclass cls = env->GetObjectClass(bitmap);
  if (cls == nullptr) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  jfieldID width = env->GetFieldID(cls, "mWidth", "I");
  jfieldID height = width ? env->GetFieldID(cls, "mHeight", "I") : nullptr;
  jfieldID row_bytes = height ? env->GetFieldID(cls, "mRowBytes", "I") : nullptr;
  jfieldID config = row_bytes ? env->GetFieldID(cls, "mConfig", "Landroid/graphics/Bitmap$Config;") : nullptr;
  jfieldID buffer = config ? env->GetFieldID(cls, "mBuffer", "Ljava/nio/ByteBuffer;") : nullptr;
  env->DeleteLocalRef(cls);
  if (buffer == nullptr) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  out->width = env->GetIntField(bitmap, width);
  out->height = env->GetIntField(bitmap, height);
  out->row_bytes = env->GetIntField(bitmap, row_bytes);
  jobject cfg = env->GetObjectField(bitmap, config);
  if (cfg != nullptr) {
    jclass cfg_cls = env->GetObjectClass(cfg);
    jfieldID native_int = env->GetFieldID(cfg_cls, "nativeInt", "I");
    env->DeleteLocalRef(cfg_cls);
    if (native_int == nullptr) {
      env->DeleteLocalRef(cfg);
      return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    }
    out->format = env->GetIntField(cfg, native_int);
    env->DeleteLocalRef(cfg);
  }
  out->buffer = env->GetObjectField(bitmap, buffer);
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

int AdjustLockCount(JNIEnv* env, jobject bitmap, int delta) {
  jclass cls = env->GetObjectClass(bitmap);
  jfieldID lock = cls ? env->GetFieldID(cls, "mLockCount", "I") : nullptr;
  if (cls != nullptr) env->DeleteLocalRef(cls);
  if (lock == nullptr) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  const jint n = env->GetIntField(bitmap, lock);
  if (n + delta < 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;  // unlock without lock
  env->SetIntField(bitmap, lock, n + delta);
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int AndroidBitmap_getInfo(JNIEnv* env, jobject jbitmap,
                                                                 AndroidBitmapInfo* info) {
  if (env == nullptr || jbitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  Fields f;
  const int ret = ReadFields(env, jbitmap, &f);
  if (f.buffer != nullptr) env->DeleteLocalRef(f.buffer);
  if (ret < 0) return ret;
  if (info != nullptr) {
    info->width = static_cast<uint32_t>(f.width);
    info->height = static_cast<uint32_t>(f.height);
    info->stride = static_cast<uint32_t>(f.row_bytes);
    info->format = f.format;
    info->flags = 0;
  }
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

__attribute__((visibility("default"))) int AndroidBitmap_lockPixels(JNIEnv* env, jobject jbitmap,
                                                                    void** addrPtr) {
  if (env == nullptr || jbitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  Fields f;
  int ret = ReadFields(env, jbitmap, &f);
  if (ret < 0) {
    if (f.buffer != nullptr) env->DeleteLocalRef(f.buffer);
    return ret;
  }
  // A recycled bitmap has no pixels left to hand out.
  void* addr = f.buffer != nullptr ? env->GetDirectBufferAddress(f.buffer) : nullptr;
  if (f.buffer != nullptr) env->DeleteLocalRef(f.buffer);
  if (addr == nullptr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  ret = AdjustLockCount(env, jbitmap, +1);
  if (ret < 0) return ret;
  if (addrPtr != nullptr) *addrPtr = addr;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

__attribute__((visibility("default"))) int AndroidBitmap_unlockPixels(JNIEnv* env, jobject jbitmap) {
  if (env == nullptr || jbitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  return AdjustLockCount(env, jbitmap, -1);
}

}  // extern "C"
