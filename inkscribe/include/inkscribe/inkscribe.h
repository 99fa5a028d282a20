// The module-wide functions libinkscribe exports beside the handler class:
// the renderer (Sk...), the dither patterns, the draw settings and their
// forwarders (draw_...), the ION access functions and the panel size. One
// renderer, one set of settings and one ION descriptor per process, shared by
// every handler.
#pragma once

#include <stdint.h>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkEncodedImageFormat.h"
#include "SkPath.h"
#include "SkRefCnt.h"
#include "SkShader.h"
#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/records.h"
#include "ui/Rect.h"

// Renderer: two paints and four layers (ARGB, gray8, background, blend).
INKSCRIBE_EXPORT void SkInit();
INKSCRIBE_EXPORT void SkSetStrokeWidth(int width);
INKSCRIBE_EXPORT void SkSetRubberWidth(int width);
INKSCRIBE_EXPORT void SkSetColor(int color);
INKSCRIBE_EXPORT void SkSetGreyPaint(int level);
INKSCRIBE_EXPORT void SkDrawPath(SkPath path);
INKSCRIBE_EXPORT void SkDrawLine(int x0, int y0, int x1, int y1);
INKSCRIBE_EXPORT void SkDrawRubberPath(SkPath path);
INKSCRIBE_EXPORT void SkDrawGray8RubberRegion(android::Rect rect, int x_offset, int y_offset);
INKSCRIBE_EXPORT int SkClearCanvas();
INKSCRIBE_EXPORT int SkClearRegion(int left, int top, int right, int bottom);
INKSCRIBE_EXPORT void SkSetArgbCanvas(SkCanvas* canvas, SkBitmap* bitmap);
INKSCRIBE_EXPORT void SkSetGray8Canvas(SkCanvas* canvas, SkBitmap* bitmap);
INKSCRIBE_EXPORT void SkSetBgCanvas(SkCanvas* canvas, SkBitmap* bitmap);
INKSCRIBE_EXPORT void SkCreatBlendCanvas(void* pixels);
INKSCRIBE_EXPORT void SkSavePic(const char* path, SkBitmap* bitmap);
INKSCRIBE_EXPORT int SkSavePic(const char* path, SkEncodedImageFormat format, SkBitmap* bitmap);
INKSCRIBE_EXPORT void SkRelease();
INKSCRIBE_EXPORT int SkGetOrientation();
INKSCRIBE_EXPORT void SkSetSaturation(float saturation, SkBitmap* bitmap);
INKSCRIBE_EXPORT void SkDrawPathTest(SkPath path);
INKSCRIBE_EXPORT void SkChangeGray8Background();
INKSCRIBE_EXPORT void SkSetLayoutSize(int width, int height);

// Dither patterns for the pen paint's shader.
INKSCRIBE_EXPORT sk_sp<SkShader> make_bw_dither(int level);
INKSCRIBE_EXPORT sk_sp<SkShader> make_bw_dither_SpecialPenEffect(int effect, float strength, float first,
                                                                 float second);

// Draw settings and forwarders to the renderer.
INKSCRIBE_EXPORT void draw_set_stroke_width(int width);
INKSCRIBE_EXPORT void draw_set_max_strokewidth(int width);
INKSCRIBE_EXPORT void draw_set_pen_type(int type);
INKSCRIBE_EXPORT void draw_set_rubber_width(int width);
INKSCRIBE_EXPORT int draw_get_rubber_width();
INKSCRIBE_EXPORT int draw_get_stroke_width(float pressure);
INKSCRIBE_EXPORT void draw_suspendHandWrite(bool suspend);
INKSCRIBE_EXPORT void draw_actionDown(bool down);
INKSCRIBE_EXPORT bool draw_getActionDown();
INKSCRIBE_EXPORT void draw_set_paint_color(int color);
INKSCRIBE_EXPORT void draw_set_grey_paint(int level);
INKSCRIBE_EXPORT int draw_clear_panel();
INKSCRIBE_EXPORT int draw_clear_dirty_region(int left, int top, int right, int bottom);
INKSCRIBE_EXPORT int draw_save_picture(const char* path, SkEncodedImageFormat format, SkBitmap* bitmap);
INKSCRIBE_EXPORT void draw_set_argb_canvas(SkCanvas* canvas, SkBitmap* bitmap);
INKSCRIBE_EXPORT void draw_set_gray8_canvas(SkCanvas* canvas, SkBitmap* bitmap);
INKSCRIBE_EXPORT void draw_set_bg_canvas(SkCanvas* canvas, SkBitmap* bitmap);
INKSCRIBE_EXPORT void draw_create_blend_canvas(void* pixels);
INKSCRIBE_EXPORT void draw_change_gray8_background();
INKSCRIBE_EXPORT void draw_set_layout_size(int width, int height);
INKSCRIBE_EXPORT void draw_set_auto_stroke_width_enabled(bool enabled);
INKSCRIBE_EXPORT void draw_save_buffer_to_pic(const char* path);

// ION: "/dev/ion", opened by the handler's constructor and closed by its
// destructor (the last one closes it for all).
INKSCRIBE_EXPORT extern int ion_fd;
INKSCRIBE_EXPORT void ion_init();
INKSCRIBE_EXPORT void ion_deinit();
INKSCRIBE_EXPORT int ion_memory_request(buffer_info_t* buffer);
INKSCRIBE_EXPORT int ion_memory_release(buffer_info_t* buffer);
INKSCRIBE_EXPORT int ion_sync_fd(int ion, int fd);
INKSCRIBE_EXPORT void syncGray8Buffer(int fd);
INKSCRIBE_EXPORT void ion_dump();

// Panel size from the framebuffer (defaults 1024 x 758).
INKSCRIBE_EXPORT int init_screen_parameter();
INKSCRIBE_EXPORT int get_screen_info(int* width, int* height);
// Sixteen layer records that nothing uses.
INKSCRIBE_EXPORT extern disp_layer_config2 layer_config[plovo::kernel::DISP_LAYER_CONFIG_COUNT];
