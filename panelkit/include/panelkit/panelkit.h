// libpanelkit: EPD refresh requests, gamma and whiteness, blank screen and
// picture drawing for qor.fb.FrameBufferEx. Everything here is exported with
// C linkage under the names its callers bind to.
#pragma once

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

// Opens "/dev/graphics/fb0", reads both screen records and maps the frame
// memory; returns the descriptor or -1.
PANELKIT_EXPORT int fb_init(void);
// Unmaps and closes (fd -1 only unmaps).
PANELKIT_EXPORT int fb_terminate(int fd);
// Refreshes the whole panel as the mode word says.
PANELKIT_EXPORT void update(uint32_t mode, int fd);
// Refreshes the rectangle given by its edges; no gamma step.
PANELKIT_EXPORT void update_region(uint32_t mode, int fd, int left, int top, int right,
                                   int bottom);
// Paints the panel white, refreshes, then sleeps usecs. -1 when the
// framebuffer cannot be opened, else 0.
PANELKIT_EXPORT int display_blankscreen(int usecs);
PANELKIT_EXPORT void GammaCorrection(epd::epd_update_data* record, float gamma, int fd);
PANELKIT_EXPORT void BuildGammaCorrectionLookUpTable(float gamma);

// Opens path into the module's picture handle and tells its type; -1 (after
// an error log line) when the file cannot be opened.
PANELKIT_EXPORT int judge_picture_mode(const char* path);
// Decodes the judged picture into the mapping and closes it.
PANELKIT_EXPORT void display_jpeg(void);
// Copies a w x h RGB565 bitmap into the panel turned by 90 degrees.
PANELKIT_EXPORT void displayBuf(const uint16_t* pixels, int w, int h);
// Dumps the frame memory to "/data/local/tmp/NNN_rgb565_WxH_Y_Ex.bmp".
PANELKIT_EXPORT void fb2Bmp(void);

PANELKIT_EXPORT extern int marker_val;
PANELKIT_EXPORT extern float _gamma;
PANELKIT_EXPORT extern int current_whiteness_threshold;
PANELKIT_EXPORT extern int g_white_threshold;
PANELKIT_EXPORT extern uint8_t g_gamma_lut[256];

}  // extern "C"
