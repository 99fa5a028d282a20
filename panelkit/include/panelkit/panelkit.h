// libpanelkit: EPD refresh requests, gamma and whiteness, blank screen and
// picture drawing for qor.fb.FrameBufferEx. Everything here is exported with
// C linkage under the names its callers bind to.
//
// Failures never end the caller's process and nothing is thrown: each
// function below says what its caller sees. Log lines go to the Android log
// with the tag "Draw-JNI" (the gamma lines with "FrameBufferEx-NATIVE").
// Nothing here is re-entrant: the module keeps one mapping and one picture
// handle for the process, so callers serialise their calls.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "epd/mxcfb.h"

#define PANELKIT_EXPORT __attribute__((visibility("default")))

extern "C" {

// Picture types of judge_picture_mode.
enum {
  PANELKIT_PICTURE_JPEG = 1,
  PANELKIT_PICTURE_PNG = 16,
  PANELKIT_PICTURE_BMP = 256,
  PANELKIT_PICTURE_UNKNOWN = 273,
};

// Opens "/dev/graphics/fb0" read-write, reads both screen records and maps
// the frame memory shared and writable; returns the descriptor. -1 with an
// error line, nothing left open, when the device cannot be opened ("Error:open
// %s error/n"), a screen record cannot be read ("error ioctl
// FBIOGET_FSCREENINFO\n" / "...VSCREENINFO\n") or the frame memory cannot be
// mapped ("Error:mmap ..."): a descriptor is never returned without a mapping
// to draw into.
PANELKIT_EXPORT int fb_init(void);
// Unmaps and closes (fd -1 only unmaps). Always 0.
PANELKIT_EXPORT int fb_terminate(int fd);
// Refreshes the whole panel as the mode word says. Failures of the
// automatic-update, gamma and wait requests are logged at info priority and
// the refresh goes on. A refused update is sent again every 300 ms with an
// info line per retry, but at most 10 times: then "MXCFB_SEND_UPDATE still
// refused after 10 re-sends, update dropped" (error) and no wait, rather
// than blocking the caller for as long as the driver refuses.
PANELKIT_EXPORT void update(uint32_t mode, int fd);
// Refreshes the rectangle given by its edges; no gamma step. Only the part
// of the rectangle that lies on the panel is sent: the driver's own check
// lets a wrapped rectangle (negative edges, sizes past 2^32) through to
// memory outside the panel. When nothing is left (empty, reversed or off
// the panel) nothing is sent, no marker is used, and the error line
// "update_region: rectangle (l, t, r, b) has nothing on the panel, nothing
// sent" is logged. Refusals as for update.
PANELKIT_EXPORT void update_region(uint32_t mode, int fd, int left, int top, int right,
                                   int bottom);
// Paints the panel white, refreshes, then sleeps usecs. 0 without doing
// anything for usecs < 1; -1 when fb_init failed (nothing drawn, no sleep);
// else 0.
PANELKIT_EXPORT int display_blankscreen(int usecs);
// The gamma step of a full refresh; a refused table is logged and not sent
// again until the gamma or the threshold changes.
PANELKIT_EXPORT void GammaCorrection(epd::epd_update_data* record, float gamma, int fd);
PANELKIT_EXPORT void BuildGammaCorrectionLookUpTable(float gamma);

// Opens path into the module's picture handle and tells its type. A file
// that cannot be opened or read returns -1 with "Error:open %s error!\n"
// instead of ending the process.
PANELKIT_EXPORT int judge_picture_mode(const char* path);
// Decodes the judged picture into the mapping and closes it. A file the
// decoder rejects is logged ("jpeg: " and the decoder's message) instead of
// ending the process; the rows drawn before stay drawn. Drawing never leaves
// the mapping or the aligned screen.
PANELKIT_EXPORT void display_jpeg(void);
// Copies a w x h RGB565 bitmap into the panel turned by 90 degrees, clipped
// to the aligned screen and the mapping; nothing without a mapping.
PANELKIT_EXPORT void displayBuf(const uint16_t* pixels, int w, int h);
// Dumps the frame memory to "/data/local/tmp/NNN_rgb565_WxH_Y_Ex.bmp". The
// part of the promised length beyond the mapping is written as zeros, never
// read. Without a mapping only the index is advanced and the error
// "fb2Bmp: framebuffer not mapped" logged; a file that cannot be created
// logs "Error!Cannot Open file %s".
PANELKIT_EXPORT void fb2Bmp(void);

// Java's qor.fb.FrameBufferEx. The refresh methods return 0 whatever
// happened; when fb_init fails they do nothing more.
PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeQuickRefresh(JNIEnv*, jobject, jint mode);
PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeQuickRefreshRegion(JNIEnv*, jobject, jint mode,
                                                                        jint left, jint top,
                                                                        jint right, jint bottom);
PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeDisplayBlankScreen(JNIEnv*, jobject, jint usecs);
// -1 for a null path ("FilePath is null"), and -1 without a refresh when
// there is nothing new to show: the file cannot be opened, or the decoder
// rejected it before drawing a row. 0 otherwise, also when fb_init failed
// (nothing drawn) and for a picture the decoder gave up on after drawing
// rows (refreshed with what was drawn).
PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeDrawJPG2FB(JNIEnv* env, jobject, jstring path);
// Draws nothing for a bitmap whose info or pixels cannot be had (the
// platform's error logged), that is not RGB_565 ("bitmap format %d is not
// RGB_565, not drawn") or whose stride is shorter than its rows ("bitmap
// stride %d is too short for width %d, not drawn").
PANELKIT_EXPORT void Java_qor_fb_FrameBufferEx_nativeDrawBITMAP2FB(JNIEnv* env, jobject, jobject bitmap);

// Test entry point, `main(argc, argv)`: draws the picture named by its one
// argument like nativeDrawJPG2FB. Returns 1 (it does not call exit) with the
// usage line for any other argument count, and 1 when fb_init fails or
// there is nothing to show; 0 after a refresh.

PANELKIT_EXPORT extern int marker_val;
PANELKIT_EXPORT extern float _gamma;
PANELKIT_EXPORT extern int current_whiteness_threshold;
PANELKIT_EXPORT extern int g_white_threshold;
PANELKIT_EXPORT extern uint8_t g_gamma_lut[256];

}  // extern "C"
