// The handler as the client sees it: construction, start and stop in their
// order, the layout for each panel rotation, the settings, the clears and the
// picture saves.
#include <cutils/properties.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <mutex>
#include <new>

#include "internal.h"

namespace inkscribe {

int ReadRotation() {
  char orientation[PROPERTY_VALUE_MAX];
  char rotation[PROPERTY_VALUE_MAX];
  property_get("persist.sys.orientation", orientation, "");
  property_get("ro.sf.rotation", rotation, "");
  // atoi saturates nothing; two property values cannot overflow an int sum
  // in practice, but a hostile value could, so add in 64 bits.
  long long sum = static_cast<long long>(atoi(orientation)) + atoi(rotation);
  return static_cast<int>(sum % 360);
}

}  // namespace inkscribe

namespace android {

using inkscribe::kTag;

HandWriteHandler::HandWriteHandler(Surface* surface_in, Rect layout_in, Callback callback_in, void* cookie_in) {
  pthread_mutex_init(&focus_mutex, nullptr);
  bg_buffer = gray8_buffer = blend_buffer = buffer_info_t{-1, nullptr, 0, {0, 0, 0, 0}, 0};
  for (disp_layer_config2& c : layer_configs) c = disp_layer_config2{};
  inkscribe::queue_init(&draw_queue);
  inkscribe::queue_init(&report_queue);

  INK_LOGV("[%s],constructor,front_layout(%d, %d, %d, %d)\n", "HandWriteHandler", layout_in.left, layout_in.top,
           layout_in.right, layout_in.bottom);
  init_screen_parameter();
  get_screen_info(&screen_width, &screen_height);
  // The handwriting client's thread feeds the panel; it runs ahead of
  // ordinary work. Without the privilege the call fails and nothing changes.
  setpriority(PRIO_PROCESS, 0, -20);

  callback = callback_in;
  cookie = cookie_in;
  surface = surface_in;
  ion_init();
  rubber_enabled = true;

  layout = new (std::nothrow) Rect(Rect::INVALID_RECT);
  if (layout != nullptr) calcul_layout(layout, layout_in);
  // The tester is the self-test of this handler; it copies the area.
  tester = new (std::nothrow) AutoTester(this, layout != nullptr ? layout : &layout_in);
  if (layout != nullptr) {
    INK_LOGV("[%s],screen:(%d, %d),layout(%d, %d, %d, %d),\n", "HandWriteHandler", screen_width, screen_height,
             layout->left, layout->top, layout->right, layout->bottom);
  }
}

HandWriteHandler::~HandWriteHandler() {
  // Deleting a running handler would leave its threads working on freed
  // memory and its buffers mapped: stop it first.
  if (started != 0) stop();
  ion_deinit();
  displayDeviceUnInit();
  pthread_mutex_destroy(&focus_mutex);
  // Both were allocated by the constructor and belong to this handler; the
  // tester's thread is not running once the handler was stopped.
  delete tester;
  tester = nullptr;
  delete layout;
  layout = nullptr;
}

void HandWriteHandler::calcul_layout(Rect* out, Rect in) {
  const int r = inkscribe::ReadRotation();
  const int32_t W = screen_width;
  const int32_t H = screen_height;
  switch (r) {
    case 0:
      out->set(in.left, in.top, in.right, in.bottom);
      break;
    case 90:
      out->set(W - in.bottom, in.left, W - in.top, in.right);
      break;
    case 180:
      out->set(W - in.right, H - in.bottom, W - in.left, H - in.top);
      break;
    case 270:
      out->set(in.top, H - in.right, in.bottom, H - in.left);
      break;
    default:
      // A rotation the panel cannot have (a negative or odd property value):
      // keep the rectangle as given rather than an invalid one, so the
      // handler still has a writing area.
      INK_LOGE("[%s],Wrong rotation %d!", "calcul_layout", r);
      *out = in;
      break;
  }
}

namespace {

// The pen path (reader, draw and report threads, their module-wide records
// and the renderer's settings) serves one handler at a time: the one whose
// start succeeded, until its stop. A second handler's start fails before it
// touches any of it.
std::mutex g_owner_mu;
HandWriteHandler* g_owner = nullptr;

// Takes the pen path for h; false when another handler has it.
bool ClaimPenPath(HandWriteHandler* h) {
  std::lock_guard<std::mutex> lock(g_owner_mu);
  if (g_owner != nullptr && g_owner != h) return false;
  g_owner = h;
  return true;
}

void ReleasePenPath(HandWriteHandler* h) {
  std::lock_guard<std::mutex> lock(g_owner_mu);
  if (g_owner == h) g_owner = nullptr;
}

// Whether h may act on the module-wide pen path: it runs it, or nobody does.
bool MayDrivePenPath(HandWriteHandler* h) {
  std::lock_guard<std::mutex> lock(g_owner_mu);
  return g_owner == nullptr || g_owner == h;
}

// Undoes a start that failed after claiming the pen path: stops and
// releases the threads it set up, forgets the layers and frees the buffers.
void UndoStart(HandWriteHandler* h, bool draw_thread, bool report_thread, bool threads_running) {
  if (threads_running) {
    stop_draw_thread();
    stop_input_report_thread();
  }
  if (report_thread) {
    deinit_input_report_thread();
    h->report_ctl = nullptr;
    h->report_mutex = nullptr;
    h->report_cond = nullptr;
  }
  if (draw_thread) {
    deinit_draw_thread();
    h->draw_ctl = nullptr;
    h->draw_mutex = nullptr;
    h->draw_cond = nullptr;
  }
  h->gray8_bitmap = nullptr;
  draw_set_gray8_canvas(nullptr, nullptr);
  draw_set_bg_canvas(nullptr, nullptr);
  h->freeGray8Buffer();
  h->freeBgBuffer();
  h->freeBlendBuffer();
  ReleasePenPath(h);
}

}  // namespace

int HandWriteHandler::start() {
  if (started != 0) {
    INK_LOGV("[%s],handler already started\n", "start");
    return 0;
  }
  if (!ClaimPenPath(this)) {
    // The reader runs for another handler: starting the threads here would
    // take its records, its queues and its callback away from it.
    INK_LOGE("[%s],pen input already served by another handler\n", "start");
    INK_LOGE("[%s],start input monitor thread failed!\n", "start");
    return -1;
  }
  displayDeviceInit();
  INK_LOGV("[%s],enter\n", "start");

  SkIRect bounds = SkIRect::MakeEmpty();
  if (argb_bitmap != nullptr) bounds = SkIRect::MakeWH(argb_bitmap->width(), argb_bitmap->height());
  allocGray8Buffer(bounds);
  allocBgBuffer(bounds);
  allocBlendBuffer(bounds);
  gray8_changed = true;
  // The gray8 background was just started over the new buffer.
  gray8_bg_active = true;

  // A failed start undoes what it did itself, in reverse order, so that
  // neither its destructor nor a later start finds half-started threads.
  // The display device stays open, as after a stop.
  INK_LOGV("[%s],init draw thread\n", "start");
  draw_ctl = init_draw_thread(this, layout);
  if (draw_ctl == nullptr) {
    INK_LOGE("[%s],init draw thread failed!\n", "start");
    UndoStart(this, false, false, false);
    return -1;
  }
  draw_mutex = draw_ctl->mutex;
  draw_cond = draw_ctl->cond;

  INK_LOGV("[%s],init input report thread\n", "start");
  report_ctl = init_input_report_thread(this);
  if (report_ctl == nullptr) {
    INK_LOGE("[%s],init input report thread failed!\n", "start");
    UndoStart(this, true, false, false);
    return -1;
  }
  report_mutex = report_ctl->mutex;
  report_cond = report_ctl->cond;

  start_draw_thread();
  start_input_report_thread();

  INK_LOGV("[%s],start monitor input event\n", "start");
  if (input_reader_init(this) != 0) {
    INK_LOGE("[%s],start input monitor thread failed!\n", "start");
    UndoStart(this, true, true, true);
    return -1;
  }
  started = 1;
  INK_LOGV("[%s],start success\n", "start");
  return 0;
}


int HandWriteHandler::stop() {
  // The background belongs to the handler that runs the pen path: a handler
  // whose start failed leaves the running one's alone.
  if (MayDrivePenPath(this)) enableGray8Background(false);
  if (started == 0) {
    INK_LOGV("[%s],handler already stopped\n", "stop");
    return 0;
  }
  INK_LOGV("[%s],enter\n", "stop");
  if (tester != nullptr) tester->stopTest();

  INK_LOGV("[%s],stop monitor input event\n", "stop");
  input_reader_exit();

  INK_LOGV("[%s],stop draw thread\n", "stop");
  stop_draw_thread();
  // A stop in the middle of a stroke ends it: the composer is not left
  // held for a handler that is gone, and the next session's first contact
  // starts a new path instead of joining this one.
  inkscribe::EndStroke(this);
  deinit_draw_thread();
  draw_ctl = nullptr;
  draw_mutex = nullptr;
  draw_cond = nullptr;

  INK_LOGV("[%s],stop input report thread\n", "stop");
  stop_input_report_thread();
  deinit_input_report_thread();
  report_ctl = nullptr;
  report_mutex = nullptr;
  report_cond = nullptr;

  // The client's gray8 and background layers wrap the buffers about to be
  // unmapped: the renderer forgets them first, so that a clear, a save or a
  // test draw on another thread cannot touch memory that is gone. A new
  // start hands new ones over.
  gray8_bitmap = nullptr;
  draw_set_gray8_canvas(nullptr, nullptr);
  draw_set_bg_canvas(nullptr, nullptr);
  freeGray8Buffer();
  freeBgBuffer();
  freeBlendBuffer();
  started = 0;
  ReleasePenPath(this);
  INK_LOGV("[%s],stop success\n", "stop");
  return 0;
}

// --- Canvases ---------------------------------------------------------------

// The renderer's layers are module-wide and serve the handler that runs the
// pen path: another handler's canvases would take its ink away from it.
namespace {
bool MayTakeLayers(HandWriteHandler* h, const char* who) {
  if (MayDrivePenPath(h)) return true;
  INK_LOGE("[%s],pen input served by another handler, layer not taken\n", who);
  return false;
}
}  // namespace

void HandWriteHandler::setArgbCanvas(SkCanvas* canvas, SkBitmap* bitmap) {
  argb_bitmap = bitmap;
  if (MayTakeLayers(this, "setArgbCanvas")) draw_set_argb_canvas(canvas, bitmap);
}

void HandWriteHandler::setGray8Canvas(SkCanvas* canvas, SkBitmap* bitmap) {
  gray8_bitmap = bitmap;
  if (MayTakeLayers(this, "setGray8Canvas")) draw_set_gray8_canvas(canvas, bitmap);
}

void HandWriteHandler::setBgCanvas(SkCanvas* canvas, SkBitmap* bitmap) {
  if (!MayTakeLayers(this, "setBgCanvas")) return;
  draw_set_bg_canvas(canvas, bitmap);
  if (blend_buffer.addr == nullptr) return;
  // The blend layer takes the background bitmap's size and row bytes, but
  // its memory is the blend buffer, sized from the ARGB bitmap: a larger
  // background would have the renderer write past the mapping.
  if (bitmap != nullptr) {
    const int64_t w = bitmap->width(), h = bitmap->height();
    const int64_t row = static_cast<int64_t>(bitmap->rowBytes());
    if (w > 0 && h > 0 && (row < w * 4 || (h - 1) * row + w * 4 > static_cast<int64_t>(blend_buffer.len))) {
      INK_LOGE("[%s],background bitmap %lldx%lld (row %lld bytes) does not fit the blend buffer (%u bytes)\n",
               "setBgCanvas", static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(row),
               static_cast<unsigned>(blend_buffer.len));
      return;
    }
  }
  draw_create_blend_canvas(blend_buffer.addr);
}

int HandWriteHandler::saveArgbPicture(const char* path, int format) {
  INK_LOGE("[%s],name=%s,format=%d \n", "saveArgbPicture", path != nullptr ? path : "(null)", format);
  if (format != 0 && format != 1) return 0;
  return draw_save_picture(path, format == 1 ? SkEncodedImageFormat::kJPEG : SkEncodedImageFormat::kPNG, argb_bitmap);
}

int HandWriteHandler::saveGray8Picture(const char* path, int format) {
  INK_LOGE("[%s],name=%s,format=%d \n", "saveGray8Picture", path != nullptr ? path : "(null)", format);
  if (format != 0 && format != 1) return 0;
  return draw_save_picture(path, format == 1 ? SkEncodedImageFormat::kJPEG : SkEncodedImageFormat::kPNG,
                           gray8_bitmap);
}

// --- Settings -----------------------------------------------------------------

int HandWriteHandler::set_stroke_width(int width) {
  draw_set_stroke_width(width);
  return 0;
}

void HandWriteHandler::setMaxStrokeWidthWhenUsingPressure(int width) {
  INK_LOGV("[%s],strokewidth_max=%d \n", "setMaxStrokeWidthWhenUsingPressure", width);
  draw_set_max_strokewidth(width);
}

void HandWriteHandler::setPenType(int type) { draw_set_pen_type(type); }

int HandWriteHandler::set_rubber_width(int width) {
  draw_set_rubber_width(width);
  return 0;
}

void HandWriteHandler::setRubberEnabled(bool enabled) {
  INK_LOGV("[%s],enabled=%d \n", "setRubberEnabled", enabled ? 1 : 0);
  rubber_enabled = enabled;
}

int HandWriteHandler::set_draw_mode(draw_mode m) {
  INK_LOGV("[%s],mode = %d\n", "set_draw_mode", static_cast<int>(m));
  mode = m;
  return 0;
}

void HandWriteHandler::setPaintColor(int color) {
  INK_LOGV("[%s],color=%d \n", "setPaintColor", color);
  draw_set_paint_color(color);
}

void HandWriteHandler::setGreyPaint(int level) { draw_set_grey_paint(level); }

void HandWriteHandler::suspendHandWrite(bool suspend) {
  suspended = suspend;
  draw_suspendHandWrite(suspend);
}

int HandWriteHandler::set_gray8_canvas_enabled(bool enabled) {
  if (enabled != gray8_canvas_enabled) {
    gray8_changed = true;
    gray8_canvas_enabled = enabled;
  }
  return 0;
}

int HandWriteHandler::set_auto_stroke_width_enabled(bool enabled) {
  auto_stroke_width = enabled ? 1 : 0;
  draw_set_auto_stroke_width_enabled(enabled);
  return 0;
}

void HandWriteHandler::set_buffer_stride(int stride) {
  buffer_stride = stride;
  INK_LOGV("%s: set stride=%d\n", "set_buffer_stride", stride);
}

void HandWriteHandler::set_layout_size(int width, int height) { draw_set_layout_size(width, height); }

void HandWriteHandler::draw_gray8_background() {}

void HandWriteHandler::set_window_focus(bool focus) {
  pthread_mutex_lock(&focus_mutex);
  if (focus != window_focus) window_focus = focus;
  const bool stored = window_focus;
  pthread_mutex_unlock(&focus_mutex);
  INK_LOGV("[%s],focus changed,value=%d\n", "set_window_focus", stored ? 1 : 0);
}

// --- Clearing -------------------------------------------------------------------

int HandWriteHandler::clear_canvas() {
  const int r = draw_clear_panel();
  gray8_changed = false;
  return r;
}

int HandWriteHandler::clear_dirty_region(int left, int top, int right, int bottom) {
  const int r = draw_clear_dirty_region(left, top, right, bottom);
  gray8_changed = false;
  return r;
}

int HandWriteHandler::clear_panel() {
  const int r = draw_clear_panel();
  if (surface != nullptr && layout != nullptr) {
    surface->einkRefresh(layout->left, layout->top, layout->right, layout->bottom,
                         plovo::kernel::DISP_EINK_MODE_CLEAR, gray8_canvas_enabled, gray8_changed,
                         gray8_buffer.fd);
  }
  gray8_changed = false;
  return r;
}

}  // namespace android
