// libpixdump: writes pixel buffers to BMP files and formats rectangles of
// pixels as hexadecimal text. A debugging aid; nothing in the system links it.
#pragma once

#include <stdint.h>

#define PIXDUMP_EXPORT __attribute__((visibility("default")))

namespace android {
// BMP file and information headers (54 bytes, little-endian) that
// createBmpFile fills in place; fields it does not set keep their values.
PIXDUMP_EXPORT extern uint8_t header[54];
}  // namespace android

extern "C" {

// Writes the header and width x height x (bits_per_pixel / 8) bytes of data
// as one block. 1 when the file was created (write errors are not checked),
// 0 otherwise: "open %s failed" (error, no tag) when the file cannot be
// created, and "createBmpFile: bad picture %d x %d at %d bits" without
// touching the file for a null path or data, a negative width or depth, or
// a size that does not fit a BMP, where writing would read past the data.
PIXDUMP_EXPORT int createBmpFile(const char* path, const void* data, int width, int height,
                                 int bits_per_pixel);

// Formats the w x h pixels whose top-left pixel is (x, y), rows stride bytes
// apart, one text line per row, to the debug log (tag "pixdump"). Does
// nothing for w or h below 1 or null data; a row whose text grows past
// about 1 KB goes out as several lines rather than being cut by the log.
PIXDUMP_EXPORT void dump_pixels(const void* unused, const uint8_t* data, int x, int y, int w, int h,
                                int stride, int bytes_per_pixel);

}  // extern "C"
