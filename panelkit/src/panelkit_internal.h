// Module state and helpers shared by the refresh and picture units. Not
// exported: only the library's own units and its tests see these.
#pragma once

#include <jni.h>
#include <linux/fb.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "panelkit/panelkit.h"

extern "C" {
extern fb_var_screeninfo fb_var;
extern fb_fix_screeninfo fb_fix;
extern int screen_width_aligned;
extern int screen_height_aligned;
extern int fbmem_len;
extern uint16_t* fbmem;
extern uint32_t forced_update_mode;
extern float applied_gamma;
extern int applied_whiteness_threshold;
extern FILE* picture_file;
extern int dump_index;

}

namespace panelkit {

constexpr const char kTag[] = "Draw-JNI";
constexpr const char kGammaTag[] = "FrameBufferEx-NATIVE";

// Mode word of the library's own refreshes: selector 2, full, wait.
constexpr uint32_t kOwnRefreshMode = 98;

// A refused update is re-sent this often, and given up after this many
// re-sends (3 s): a driver that stays busy longer is not coming back for
// this update, and the caller must not hang on it.
constexpr unsigned kResendDelayUs = 300000;
constexpr int kMaxResends = 10;

void fb_forceSetUpdateMode(uint32_t mode);

// The sleep used by the re-send loop and the blank screen. Tests replace it
// to count the requested delays instead of spending them; nullptr restores
// the real one.
using SleepFn = void (*)(unsigned usecs);
void SetSleepForTest(SleepFn fn);
void Sleep(unsigned usecs);

// Bytes of the current mapping that lie at or after the visible page, and
// the page's address; 0 and nullptr when nothing is mapped or the page lies
// outside the mapping.
uint8_t* VisiblePage(size_t* avail);
// Length actually mapped (fbmem_len of the fb_init that mapped it).
size_t MappedLength();

// Copies a w x h RGB565 bitmap whose rows are stride_bytes apart into the
// panel turned by 90 degrees, clipped to the aligned screen and the mapping.
void DisplayBufStrided(const uint8_t* pixels, int w, int h, size_t stride_bytes);

// display_jpeg: decodes the judged picture into the mapping and closes it.
// False when nothing was drawn: no picture judged, no memory, or a file the
// decoder rejected before its first row. A file rejected later keeps its
// drawn rows and counts as drawn.
bool DrawJpeg();

// Draws path like nativeDrawJPG2FB after the null check: returns -1 when
// there is nothing to show (the file cannot be opened, or the decoder
// rejected it before drawing a row; nothing refreshed), else 0.
int DrawPictureFile(const char* path);

}  // namespace panelkit
