// libinkscribe's client interface: one HandWriteHandler per client surface
// and writing rectangle. The client constructs it, hands it canvases, starts
// it, hears pen points and draw-mode changes through its callback, and stops
// and deletes it.
//
// Calling order: construct; setArgbCanvas (start sizes the ION buffers from
// its bitmap); optional settings; start; getGray8Buffer and getBgBuffer,
// wrapped in bitmaps and handed back with setGray8Canvas and setBgCanvas;
// writing, with settings at any time (the pen colour only after start);
// stop; delete.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <list>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkPath.h"
#include "SkRect.h"
#include "gui/Surface.h"
#include "inkscribe/records.h"
#include "ui/Rect.h"

#define INKSCRIBE_EXPORT __attribute__((visibility("default")))

namespace android {

class AutoTester;

class INKSCRIBE_EXPORT HandWriteHandler {
 public:
  typedef void (*Callback)(int code, void* cookie, void* data);

  // layout is the writing rectangle in the client's rotated coordinates.
  HandWriteHandler(Surface* surface, Rect layout, Callback callback, void* cookie);
  // Closes the ION and display devices; does not stop a running handler.
  ~HandWriteHandler();
  HandWriteHandler(const HandWriteHandler&) = delete;
  HandWriteHandler& operator=(const HandWriteHandler&) = delete;

  // 0, or -1 when a thread could not be set up. Not concurrently with stop.
  int start();
  // Always 0.
  int stop();
  // Client's rotated coordinates to panel coordinates, for the rotation of
  // "persist.sys.orientation" + "ro.sf.rotation".
  void calcul_layout(Rect* out, Rect in);

  // Canvases and buffers.
  void setArgbCanvas(SkCanvas* canvas, SkBitmap* bitmap);
  void setGray8Canvas(SkCanvas* canvas, SkBitmap* bitmap);
  void setBgCanvas(SkCanvas* canvas, SkBitmap* bitmap);
  void* getGray8Buffer();
  void* getBgBuffer();
  void allocGray8Buffer(SkIRect bounds);
  void allocBgBuffer(SkIRect bounds);
  void allocBlendBuffer(SkIRect bounds);
  void freeGray8Buffer();
  void freeBgBuffer();
  void freeBlendBuffer();
  int setY8Buffer(int fd);
  // format 1: JPEG, 0: PNG; 1 when written, else 0.
  int saveArgbPicture(const char* path, int format);
  int saveGray8Picture(const char* path, int format);

  // Drawing settings; each takes effect at the next point.
  int set_stroke_width(int width);
  void setMaxStrokeWidthWhenUsingPressure(int width);
  void setPenType(int type);
  int set_rubber_width(int width);
  void setRubberEnabled(bool enabled);
  int set_draw_mode(draw_mode mode);
  void setPaintColor(int color);
  void setGreyPaint(int level);
  void suspendHandWrite(bool suspend);
  int set_gray8_canvas_enabled(bool enabled);
  int set_auto_stroke_width_enabled(bool enabled);
  void set_buffer_stride(int stride);
  void set_layout_size(int width, int height);
  void draw_gray8_background();
  void set_window_focus(bool focus);

  // Clearing.
  int clear_canvas();
  int clear_dirty_region(int left, int top, int right, int bottom);
  int clear_panel();

  // Pen input to the draw thread.
  void input_event_listener(input_point_t point);
  void draw_get_path_data_cb(std::list<int>* widths, SkPath* path, Rect* dirty, int* width, draw_mode* mode);
  void send_input_event(input_point_t point);

  // Display output.
  int displayDeviceInit();
  int displayDeviceUnInit();
  int prepareDisplayConfig();
  int updateToScreen(RECT area, unsigned int update_mode, disp_layer_config2* config);
  int waitBeforeLcdIntComplete(Rect area, unsigned int update_mode, disp_layer_config2* config);
  int directUpdate(Rect dirty, int update_mode);
  void draw_complete_listener(frameBuffer frame);
  void enableGray8Background(bool enable);
  void startGray8Background(int width, int unused);
  void controlSurfaceFlinger(bool enable);
  void dropframesBypass(bool enable);

  // Report thread and self-test.
  void report_input_event_cb();
  void startAutoTest(int items);
  void stopAutoTest();

  // Members, in the order the library lays them out. They are public so that
  // the library's own parts reach them; a client uses the operations above.
  thread_ctl* draw_ctl = nullptr;
  thread_ctl* report_ctl = nullptr;
  Surface* surface = nullptr;
  Rect* layout = nullptr;  // writing area in panel coordinates
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  int32_t started = 0;
  // Read by the draw thread while client threads set them: atomics, so a
  // new value is seen at the next point without a lock.
  std::atomic<draw_mode> mode{DRAW_MODE_PEN};
  draw_mode reported_mode = DRAW_MODE_PEN;  // draw thread only
  Callback callback = nullptr;
  void* cookie = nullptr;
  int32_t auto_stroke_width = 0;
  SkBitmap* argb_bitmap = nullptr;
  SkBitmap* gray8_bitmap = nullptr;
  pthread_mutex_t* draw_mutex = nullptr;
  pthread_cond_t* draw_cond = nullptr;
  pthread_mutex_t focus_mutex;
  pthread_mutex_t* report_mutex = nullptr;
  pthread_cond_t* report_cond = nullptr;
  point_queue draw_queue;
  point_queue report_queue;
  bool window_focus = false;  // guarded by focus_mutex
  bool gray8_canvas_enabled = true;
  std::atomic<bool> gray8_changed{true};  // draw thread and client threads
  buffer_info_t bg_buffer;
  buffer_info_t gray8_buffer;
  buffer_info_t blend_buffer;
  AutoTester* tester = nullptr;
  std::atomic<bool> rubber_enabled{true};
  int32_t buffer_stride = 0;
  std::atomic<bool> suspended{false};
  std::atomic<bool> gray8_bg_active{true};
  int32_t disp_fd = -1;
  disp_layer_config2 layer_configs[plovo::kernel::DISP_LAYER_CONFIG_COUNT];
};

}  // namespace android
