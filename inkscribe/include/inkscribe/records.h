// Records shared by the parts of the handwriting library: the pen point, the
// draw mode, the point queue, the worker-thread control record, the frame
// handed to the display output, the ION buffer descriptor and the display
// engine's layer record. The point is what the client's callback receives,
// so its layout is pinned here; the others are pinned where a kernel or a
// peer reads them.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "plovo/kernel/sunxi_display.h"
#include "ui/Rect.h"

// input_point_t.action
enum {
  ACTION_DOWN = 0,
  ACTION_UP = 1,
  ACTION_MOVE = 2,
};

// input_point_t.tool
enum {
  TOOL_PEN = 0,     // stylus tip
  TOOL_RUBBER = 1,  // stylus eraser end
  TOOL_NONE = 2,    // only reported, never drawn
};

// Codes of the client callback void (*)(int code, void* cookie, void* data).
enum {
  CALLBACK_INPUT_POINT = 0,   // data: input_point_t*, on the report thread
  CALLBACK_MODE_CHANGED = 1,  // data: int* holding the new draw_mode, on the draw thread
};

// One pen point, passed by value through the whole library and to the client.
struct input_point_t {
  int32_t action;   // ACTION_*
  int32_t x;        // panel column (raw ABS_X); view column once reported
  int32_t y;        // panel row (raw ABS_Y); view row once reported
  float pressure;   // ABS_PRESSURE / max_pressure, nominally 0.0 to 1.0
  int32_t tool;     // TOOL_*
};
static_assert(sizeof(input_point_t) == 20, "input_point_t is five 32-bit fields");
static_assert(offsetof(input_point_t, x) == 4 && offsetof(input_point_t, y) == 8 &&
                  offsetof(input_point_t, pressure) == 12 && offsetof(input_point_t, tool) == 16,
              "input_point_t field order");

// How points of the pen tip are handled. The fixed underlying type keeps the
// record 32-bit and makes any int32 a valid value (unknown modes are read as
// such, not as undefined behaviour).
enum draw_mode : int32_t {
  DRAW_MODE_PEN = 0,     // draw with the pen paint
  DRAW_MODE_RUBBER = 1,  // erase
  DRAW_MODE_NONE = 2,    // only report
};
static_assert(sizeof(draw_mode) == 4, "draw_mode is an int32");

// The point queue: an intrusive doubly linked ring. The head is a bare link;
// the queue is empty when both of its pointers point at the head itself.
struct point_link {
  point_link* next;
  point_link* prev;
};
typedef point_link point_queue;

// One queued point (malloc'ed by the producer, freed by the consumer).
struct point_node {
  point_link link;  // first, so a link pointer is the node pointer
  input_point_t point;
};
static_assert(offsetof(point_node, link) == 0, "the link is the node's first field");
#if defined(__arm__)
static_assert(sizeof(point_node) == 28, "a queue node is 28 bytes on the device");
#endif

// Control record of a worker thread (the draw and the report thread). The
// stop request is set under the queue mutex (so a consumer about to wait
// cannot miss it) and read by the thread's loop between cycles without the
// mutex, hence atomic.
struct thread_ctl {
  std::atomic<uint8_t> stop;
  pthread_t thread;
  pthread_mutex_t* mutex;  // queue mutex, default attributes
  pthread_cond_t* cond;    // queue condition, CLOCK_MONOTONIC
};
static_assert(sizeof(std::atomic<uint8_t>) == 1, "the stop request is a byte");

// A frame finished by the draw thread, handed to the display output by value.
struct frameBuffer {
  int32_t sequence;           // counted from 1 by the draw thread
  android::Rect dirty;        // changed panel rectangle, right/bottom exclusive
  uint32_t disp_update_mode;  // DISP_EINK_MODE_PEN or DISP_EINK_MODE_RUBBER
};
static_assert(offsetof(frameBuffer, dirty) == 4 && offsetof(frameBuffer, disp_update_mode) == 20 &&
                  sizeof(frameBuffer) == 24,
              "frameBuffer layout");

// One ION buffer of the handler.
struct buffer_info_t {
  int32_t fd;              // dma-buf descriptor; -1 before each allocation
  void* addr;              // mapping; null when not mapped
  uint32_t len;            // bytes
  uint32_t alloc_data[4];  // the allocation request that succeeded: len, align, heap mask, flags
  int32_t handle;          // ION handle
};
#if defined(__arm__)
static_assert(sizeof(buffer_info_t) == 32 && offsetof(buffer_info_t, len) == 8 &&
                  offsetof(buffer_info_t, alloc_data) == 12 && offsetof(buffer_info_t, handle) == 28,
              "buffer_info_t layout on the device");
#endif

// The display engine's layer record (200 bytes; layout pinned with the
// kernel records) and its area record, right/bottom inclusive.
typedef plovo::kernel::disp_layer_config2 disp_layer_config2;
typedef plovo::kernel::disp_area RECT;
static_assert(sizeof(disp_layer_config2) == 200, "disp_layer_config2 is 200 bytes");
static_assert(offsetof(disp_layer_config2, y8_fd) == 36 && offsetof(disp_layer_config2, crop) == 96 &&
                  offsetof(disp_layer_config2, enable) == 184 && offsetof(disp_layer_config2, layer_id) == 192,
              "the bytes the handler writes lie where the engine reads them");
