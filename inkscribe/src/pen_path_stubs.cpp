// TEMPORARY placeholders for the pen path (input reader, draw thread, display
// output, report thread, self-test), so that the library links while those
// units are written. Each unit that lands removes its functions from here;
// this file goes away when the last one has.
#include "internal.h"

// Draw thread and settings (DrawThread.cpp).
thread_ctl* init_draw_thread(void*, android::Rect*) { return nullptr; }
// init_draw_thread hands callers a null control record, and these lifecycle calls return at once
// without touching any state.
void start_draw_thread() {}
void stop_draw_thread() {}
void deinit_draw_thread() {}
void* draw_thread_loop(void*) { return nullptr; }
void draw_set_stroke_width(int) {}
void draw_set_max_strokewidth(int) {}
void draw_set_pen_type(int) {}
void draw_set_rubber_width(int) {}
// The width getters give fixed values: 0 for the rubber, and 1 for the pen whatever pressure is
// passed in.
int draw_get_rubber_width() { return 0; }
int draw_get_stroke_width(float) { return 1; }
void draw_suspendHandWrite(bool) {}
void draw_actionDown(bool) {}
bool draw_getActionDown() { return false; }
void draw_set_paint_color(int) {}
void draw_set_grey_paint(int) {}
// Both clears draw nothing and report -1, the same value SkClearCanvas and SkClearRegion return
// when no ARGB layer is set.
int draw_clear_panel() { return -1; }
int draw_clear_dirty_region(int, int, int, int) { return -1; }
// Returns 0, the status SkSavePic uses for a picture that was not written; no file is created
// here.
int draw_save_picture(const char*, SkEncodedImageFormat, SkBitmap*) { return 0; }
void draw_set_argb_canvas(SkCanvas*, SkBitmap*) {}
void draw_set_gray8_canvas(SkCanvas*, SkBitmap*) {}
void draw_set_bg_canvas(SkCanvas*, SkBitmap*) {}
void draw_create_blend_canvas(void*) {}
void draw_change_gray8_background() {}
void draw_set_layout_size(int, int) {}
void draw_set_auto_stroke_width_enabled(bool) {}
void draw_save_buffer_to_pic(const char*) {}
namespace android {
void HandWriteHandler::input_event_listener(input_point_t) {}
void HandWriteHandler::draw_get_path_data_cb(std::list<int>*, SkPath*, Rect*, int*, draw_mode*) {}
void HandWriteHandler::send_input_event(input_point_t) {}
}  // namespace android

// Input reader (InputReader.cpp).
int input_reader_init(void*) { return 255; }
void input_reader_exit() {}
void processEvent() {}
void disptchEvent(input_point_t) {}
void* input_reader_loop(void*) { return nullptr; }

// Display output (DisplayOutput.cpp).
int32_t screen_width = 1024;
int32_t screen_height = 758;
disp_layer_config2 layer_config[plovo::kernel::DISP_LAYER_CONFIG_COUNT];
int init_screen_parameter() { return -1; }
// Copies the module-wide size through both pointers with no null check, so callers must pass valid
// ones; the result is always 0.
int get_screen_info(int* width, int* height) {
  *width = screen_width;
  *height = screen_height;
  return 0;
}
namespace android {
int HandWriteHandler::displayDeviceInit() { return 0; }
int HandWriteHandler::displayDeviceUnInit() { return 0; }
int HandWriteHandler::prepareDisplayConfig() { return 0; }
// Both panel updates return -2 and send nothing to the display.
int HandWriteHandler::updateToScreen(RECT, unsigned int, disp_layer_config2*) { return -2; }
int HandWriteHandler::waitBeforeLcdIntComplete(Rect, unsigned int, disp_layer_config2*) { return -2; }
int HandWriteHandler::directUpdate(Rect, int) { return 0; }
void HandWriteHandler::draw_complete_listener(frameBuffer) {}
void HandWriteHandler::enableGray8Background(bool) {}
void HandWriteHandler::startGray8Background(int, int) {}
void HandWriteHandler::controlSurfaceFlinger(bool) {}
void HandWriteHandler::dropframesBypass(bool) {}
}  // namespace android

// Report thread (ReportThread.cpp).
thread_ctl* init_input_report_thread(void*) { return nullptr; }
void start_input_report_thread() {}
void stop_input_report_thread() {}
void deinit_input_report_thread() {}
void* input_report_thread_loop(void*) { return nullptr; }
namespace android {
void HandWriteHandler::report_input_event_cb() {}
void HandWriteHandler::startAutoTest(int) {}
void HandWriteHandler::stopAutoTest() {}

// Self-test (AutoTester.cpp).
AutoTester::AutoTester(void*, Rect*) {}
AutoTester::~AutoTester() {}
void AutoTester::startTest(int) {}
void AutoTester::stopTest() {}
void AutoTester::thread_cancel() {}
void AutoTester::thread_exit() {}
// Returns null at once, and sendRandomPoint below produces no points.
void* AutoTester::tester_loop(void*) { return nullptr; }
void AutoTester::sendRandomPoint() {}
}  // namespace android
