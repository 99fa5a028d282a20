// Helper classes that libquillpad exports for native clients drawing outside
// the engine, and its EGL / GLES 1 helpers. Nothing in the engine creates
// these classes; g_ndraw_surface stays null unless a client sets it.
#pragma once

#include <linux/fb.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <utils/StrongPointer.h>

#include "SkBitmap.h"
#include "SkMatrix.h"
#include "SkPaint.h"
#include "SkRect.h"
#include "gui/Surface.h"
#include "gui/SurfaceComposerClient.h"
#include "gui/SurfaceControl.h"

#ifndef QUILLPAD_EXPORT
#define QUILLPAD_EXPORT __attribute__((visibility("default")))
#endif

// Descriptor and screen information of "/dev/graphics/fb0". The allocation
// operation of SkBitmap::Allocator stays abstract: a subclass maps the frame
// memory into m_addr (and sets m_size's worth of it), this class only
// releases what it finds there.
class QUILLPAD_EXPORT FrameBufferAllocator : public SkBitmap::Allocator {
 public:
  FrameBufferAllocator();
  ~FrameBufferAllocator() override;
  FrameBufferAllocator(const FrameBufferAllocator&) = delete;
  FrameBufferAllocator& operator=(const FrameBufferAllocator&) = delete;

  void init();
  void VScreenInfoRefresh();
  void uninit();
  void clear();
  // Logs a block of 16-bit pixels row by row, both bytes of each pixel.
  void dump_pixels(const uint8_t* address, int x, int y, int width, int height);

  void* m_addr;
  int32_t m_reserved0;
  int32_t m_marker;  // -1 when clear; nothing reads it
  int32_t m_reserved1;
  int m_fd;  // 0: none held
  fb_var_screeninfo m_vinfo;
  fb_fix_screeninfo m_finfo;
  uint32_t m_size;
  uint8_t m_flag;
};

namespace android {

// A composer layer of the client's own, named "NDrawSurface".
class QUILLPAD_EXPORT NDrawSurface {
 public:
  NDrawSurface();
  ~NDrawSurface();
  NDrawSurface(const NDrawSurface&) = delete;
  NDrawSurface& operator=(const NDrawSurface&) = delete;

  void init(int width, int height);
  void setSurfaceRegion(int width, int height);
  void resetSurfaceRegion();
  int getOrientation();
  void drawLine();  // draws nothing: the layer's content is the client's

  sp<SurfaceComposerClient> m_client;
  sp<SurfaceControl> m_control;
  sp<Surface> m_surface;
  int m_orientation;
  int m_width;
  int m_height;
};

// Draws clipped lines into a bitmap the client installs in m_bitmap, and
// keeps a matrix that turns input coordinates for the current orientation.
class QUILLPAD_EXPORT NDraw {
 public:
  NDraw();
  ~NDraw();
  NDraw(const NDraw&) = delete;
  NDraw& operator=(const NDraw&) = delete;

  void init();
  void setClipRect();
  void onRotationChanged();
  void DumpImage();

  void drawLine(int x0, int y0, int x1, int y1, const SkPaint& paint, const SkRect& clip);
  int getOrientation();
  void updateRotateInputCursorMatrix();
  void framebufferBitmapCalibration();

  // Self-tests of the class on bitmaps of their own; 0 when the check held,
  // -1 when it did not.
  int Test1();                        // a clipped line stays inside its clip
  int Test2();                        // the cursor matrix of every orientation
  int Test_NDrawSurfaceDrawLine();    // drawLine through m_bitmap leaves it as it was
  int TestSkCanvasClipRect();         // a fill clipped to a rectangle
  int TestNextFrameBufferDrawRect();  // a rectangle drawn into the second bitmap

  SkBitmap m_bitmap;
  SkBitmap m_bitmap2;
  SkPaint m_paint;
  fb_var_screeninfo m_vinfo;
  NDrawSurface m_surface;
  SkMatrix m_matrix;
  int m_orientation;
  pthread_mutex_t m_mutex;
};

}  // namespace android

QUILLPAD_EXPORT extern android::NDrawSurface* g_ndraw_surface;

// EGL and GLES 1 helpers. One context with an off-screen surface; a bitmap
// becomes a texture (power-of-two sized, the bitmap in its top-left corner)
// and is drawn in window pixels, origin top-left.
struct egl_state {
  EGLDisplay display;
  EGLSurface surface;
  EGLContext context;
  int width;
  int height;
};

struct gl_texture {
  GLuint id;
  int width, height;          // the bitmap's
  int tex_width, tex_height;  // the texture's, powers of two
};

extern "C" {
// Opens the display, makes a GLES 1 context current on a width x height
// pbuffer. 0, or -1 with everything released (no usable display, no config).
QUILLPAD_EXPORT int init_egl(egl_state* egl, int width, int height);
// Releases what init_egl made; a second call does nothing.
QUILLPAD_EXPORT void uninit_egl(egl_state* egl);
// Viewport and projection in window pixels, texturing on. 0 or -1.
QUILLPAD_EXPORT int opengl_initial(int width, int height);
// Uploads an RGBA 8888, RGB 565 or 8-bit grey bitmap. 0, or -1 (other
// colour type, no pixels, too large, GL error) with no texture kept.
QUILLPAD_EXPORT int initTexture(gl_texture* texture, const SkBitmap* bitmap);
// Draws the texture into the rectangle and waits until it is drawn. 0 or -1.
QUILLPAD_EXPORT int draw_via_opengl(const gl_texture* texture, int x, int y, int width, int height);
}
