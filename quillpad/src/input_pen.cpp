// Placeholder for the input side until its unit lands: every entry point the
// other units call exists and does nothing.
#define LOG_TAG "QOR_DRAW-JNI_INPUT"

#include "quillpad.h"

void android::StubMessageHandler::handleMessage(const Message&) {}

int input_pen_init(input_callback*, Draw*) { return set_resolution() ? 0 : 0; }
void input_pen_exit() {}
void input_pen_suspend() {}
void input_pen_resume() {}
void pen_thread_reinit() {}
void setActiveRegions(int, int*) {}
void rotateActiveRegions() {}
int InActiveRegion(cursor_t) { return -1; }
void setRotation(int) {}
void setCursorOffset(int, int) {}
void rotateCursorOffset() {}
void process_input(struct input_event*, touch_t*, Draw*, int) {}
