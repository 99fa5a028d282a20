// EGL and GLES 1 helpers: an off-screen GLES 1 context, bitmaps as textures
// and textured rectangles in window pixels.
#include <string.h>

#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <android/log.h>

#include "ndraw.h"

namespace {

constexpr char kTag[] = "NDraw";

// Arguments are evaluated only when debug logging is loggable for kTag, so a side-effecting
// argument such as eglGetError() runs, and clears the EGL error, only in that case.
#define GLOG(...)                                                                \
  do {                                                                           \
    if (__android_log_is_loggable(ANDROID_LOG_DEBUG, kTag, ANDROID_LOG_DEBUG))   \
      __android_log_print(ANDROID_LOG_DEBUG, kTag, __VA_ARGS__);                 \
  } while (0)

// The display without a window system where EGL offers one (a host without a
// screen), the default display otherwise (the device).
EGLDisplay OpenDisplay() {
  // Asking EGL_NO_DISPLAY gives the client extension string; it can be null where client
  // extensions are not supported, which falls through to the default display.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client != nullptr && strstr(client, "EGL_MESA_platform_surfaceless") != nullptr) {
    // The extension entry point is looked up at run time; a null pointer or a failed surfaceless
    // display also falls back below.
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display != nullptr) {
      EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY) return d;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// Smallest power of two not below v, with 1 for v <= 1; for example 300 gives 512 and 256 stays
// 256.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

extern "C" {

int init_egl(egl_state* egl, int width, int height) {
  if (egl == nullptr) return -1;
  *egl = egl_state{EGL_NO_DISPLAY, EGL_NO_SURFACE, EGL_NO_CONTEXT, width, height};
  if (width <= 0 || height <= 0) return -1;
  EGLDisplay display = OpenDisplay();
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE) {
    GLOG("[%s %d] no EGL display: 0x%x", "init_egl", __LINE__, eglGetError());
    return -1;
  }
  egl->display = display;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                   EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // One config is enough: it must give pbuffers, GLES 1 and 8 bits per channel, and count < 1
  // means none matched.
  if (eglChooseConfig(display, config_attribs, &config, 1, &count) != EGL_TRUE || count < 1 ||
      eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
    GLOG("[%s %d] no GLES 1 config: 0x%x", "init_egl", __LINE__, eglGetError());
    // The display is already stored at this point, so uninit_egl terminates it.
    uninit_egl(egl);
    return -1;
  }
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
  egl->context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  const EGLint surface_attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  // The surface is only attempted when a context exists; the check below catches either one
  // missing.
  if (egl->context != EGL_NO_CONTEXT)
    egl->surface = eglCreatePbufferSurface(display, config, surface_attribs);
  if (egl->context == EGL_NO_CONTEXT || egl->surface == EGL_NO_SURFACE ||
      eglMakeCurrent(display, egl->surface, egl->surface, egl->context) != EGL_TRUE) {
    GLOG("[%s %d] no GLES 1 context: 0x%x", "init_egl", __LINE__, eglGetError());
    uninit_egl(egl);
    return -1;
  }
  // glGetString needs a current context, which eglMakeCurrent has just made.
  GLOG("[%s %d] EGL %d.%d %s", "init_egl", __LINE__, major, minor,
       reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  return 0;
}

// Unbinds the context before destroying, then clears the handles, so a second call or a call after
// a failed init_egl returns at once.
void uninit_egl(egl_state* egl) {
  if (egl == nullptr || egl->display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (egl->surface != EGL_NO_SURFACE) eglDestroySurface(egl->display, egl->surface);
  if (egl->context != EGL_NO_CONTEXT) eglDestroyContext(egl->display, egl->context);
  eglTerminate(egl->display);
  eglReleaseThread();
  egl->surface = EGL_NO_SURFACE;
  egl->context = EGL_NO_CONTEXT;
  egl->display = EGL_NO_DISPLAY;
}

// Needs a current GLES 1 context, such as the one init_egl leaves. Returns 0, or -1 on bad sizes
// or a pending GL error.
int opengl_initial(int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Window pixels with the origin at the top left, as bitmaps have it.
  glOrthof(0, static_cast<GLfloat>(width), static_cast<GLfloat>(height), 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  // With GL_REPLACE the texel colour is drawn as it is, ignoring the current colour.
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return glGetError() == GL_NO_ERROR ? 0 : -1;
}

// Only RGBA 8888, RGB 565 and Gray 8 bitmaps are accepted; on any failure *texture is left as it
// was.
int initTexture(gl_texture* texture, const SkBitmap* bitmap) {
  if (texture == nullptr || bitmap == nullptr || bitmap->getPixels() == nullptr) return -1;
  GLenum format, type;
  int bpp;
  switch (bitmap->colorType()) {
    case kRGBA_8888_SkColorType: format = GL_RGBA; type = GL_UNSIGNED_BYTE; bpp = 4; break;
    case kRGB_565_SkColorType: format = GL_RGB; type = GL_UNSIGNED_SHORT_5_6_5; bpp = 2; break;
    case kGray_8_SkColorType: format = GL_LUMINANCE; type = GL_UNSIGNED_BYTE; bpp = 1; break;
    default: return -1;
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  const int w = bitmap->width(), h = bitmap->height();
  if (w <= 0 || h <= 0 || w > max_size || h > max_size) return -1;
  // GLES 1 has no row length for unpacking: rows are packed tight first.
  const size_t row = static_cast<size_t>(w) * bpp;
  // getAddr follows the bitmap's own row stride; for example a 300-wide RGB 565 bitmap packs into
  // 600-byte rows.
  std::vector<uint8_t> packed(row * h);
  for (int y = 0; y < h; ++y) memcpy(&packed[row * y], bitmap->getAddr(0, y), row);

  // The GL texture is rounded up to powers of two, for example 300 x 200 becomes 512 x 256, and
  // only the top-left w x h is filled.
  gl_texture t{0, w, h, NextPowerOfTwo(w), NextPowerOfTwo(h)};
  // Drains earlier errors so the check after the upload reports only this upload.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(1, &t.id);
  glBindTexture(GL_TEXTURE_2D, t.id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Packed rows may be any length, for example 6 bytes for a 3-wide RGB 565 bitmap, so no row
  // padding is assumed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Allocates the whole power-of-two texture with no data; the sub-image then fills the bitmap's
  // part.
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), t.tex_width, t.tex_height, 0, format, type, nullptr);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, packed.data());
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    GLOG("[%s %d] texture upload failed: 0x%x", "initTexture", __LINE__, err);
    glDeleteTextures(1, &t.id);
    return -1;
  }
  *texture = t;
  return 0;
}

// Stretches the bitmap's part of the texture over width x height window pixels at (x, y); returns
// 0 or -1.
int draw_via_opengl(const gl_texture* texture, int x, int y, int width, int height) {
  if (texture == nullptr || texture->id == 0 || texture->tex_width <= 0 || texture->tex_height <= 0) return -1;
  // s and t are the share of the texture the bitmap fills, for example 300 / 512 = 0.586.
  const GLfloat s = static_cast<GLfloat>(texture->width) / texture->tex_width;
  const GLfloat t = static_cast<GLfloat>(texture->height) / texture->tex_height;
  const GLfloat l = static_cast<GLfloat>(x), r = static_cast<GLfloat>(x) + width;
  const GLfloat top = static_cast<GLfloat>(y), b = static_cast<GLfloat>(y) + height;
  // Strip order top-left, top-right, bottom-left, bottom-right gives two triangles covering the
  // rectangle.
  const GLfloat vertices[] = {l, top, r, top, l, b, r, b};
  const GLfloat coords[] = {0, 0, s, 0, 0, t, s, t};
  glBindTexture(GL_TEXTURE_2D, texture->id);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Waits for the draw to finish before the error is read and the call returns.
  glFinish();
  return glGetError() == GL_NO_ERROR ? 0 : -1;
}

}  // extern "C"
