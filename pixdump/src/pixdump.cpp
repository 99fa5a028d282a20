// BMP dumps and hexadecimal pixel text.
#include "pixdump/pixdump.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <android/log.h>

namespace android {
uint8_t header[54] = {
    'B', 'M',     // signature
    0, 0, 0, 0,   // file size
    0, 0, 0, 0,   // reserved
    54, 0, 0, 0,  // offset of the pixel data
    40, 0, 0, 0,  // information header size
    0, 0, 0, 0,   // width
    0, 0, 0, 0,   // height
    1, 0,         // planes
    32, 0,        // bits per pixel
    // compression, image size, resolutions, colours used and important: 0
};
}  // namespace android

namespace {

constexpr char kDumpTag[] = "pixdump";
// One row's text is built in a buffer of this size.
constexpr size_t kLineMax = 4100;
// The log keeps about 4 KB per entry, tag included, and cuts the rest
// silently: a row whose text grows past this goes out as several lines.
constexpr size_t kLogLineMax = 1024;

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static_assert(kLogLineMax <= kLineMax, "log lines are cut from the row buffer");

class Line {
 public:
  void Append(const char* text) {
    const size_t n = strlen(text);
    if (len_ + n >= kLogLineMax) Flush();
    memcpy(buf_ + len_, text, n);
    len_ += n;
    buf_[len_] = '\0';
  }
  void Flush() {
    __android_log_print(ANDROID_LOG_DEBUG, kDumpTag, "%s", buf_);
    len_ = 0;
    buf_[0] = '\0';
  }

 private:
  char buf_[kLineMax] = {0};
  size_t len_ = 0;
};

}  // namespace

extern "C" {

int createBmpFile(const char* path, const void* data, int width, int height, int bits_per_pixel) {
  // Height may be negative (rows top-down); the data is as long either way.
  const long long rows = height < 0 ? -static_cast<long long>(height) : height;
  const long long len = static_cast<long long>(width) * rows * (bits_per_pixel / 8);
  if (path == nullptr || width < 0 || bits_per_pixel < 0 || len > 0x7FFFFFFFLL - 54 ||
      (len > 0 && data == nullptr)) {
    // Such a size would have the write run off the caller's buffer.
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "createBmpFile: bad picture %d x %d at %d bits",
                        width, height, bits_per_pixel);
    return 0;
  }
  FILE* f = fopen(path, "wb");
  if (f == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "open %s failed", path);
    return 0;
  }
  PutLe32(android::header + 18, static_cast<uint32_t>(width));
  PutLe32(android::header + 22, static_cast<uint32_t>(height));
  android::header[28] = static_cast<uint8_t>(bits_per_pixel);
  PutLe32(android::header + 2, static_cast<uint32_t>(54 + len));
  fwrite(android::header, sizeof(android::header), 1, f);
  if (len > 0) fwrite(data, static_cast<size_t>(len), 1, f);
  fclose(f);
  return 1;
}

void dump_pixels(const void* unused, const uint8_t* data, int x, int y, int w, int h, int stride,
                 int bytes_per_pixel) {
  if (w < 1 || h < 1 || data == nullptr) return;
  Line line;
  char item[32];
  for (int row = y; row < y + h; ++row) {
    const uint8_t* base = data + static_cast<ptrdiff_t>(row) * stride;
    for (int i = 0; i < w; ++i) {
      if (i % 10 == 0) {
        snprintf(item, sizeof(item), "i:(%d) ", x + i);
        line.Append(item);
      }
      const uint8_t* p = base + static_cast<ptrdiff_t>(x + i) * bytes_per_pixel;
      switch (bytes_per_pixel) {
        case 4:
          snprintf(item, sizeof(item), "%02x%02x%02x%02x ", p[3], p[2], p[1], p[0]);
          break;
        case 2:
          snprintf(item, sizeof(item), "%02x%02x ", p[1], p[0]);
          break;
        case 1:
          snprintf(item, sizeof(item), "%02x ", p[0]);
          break;
        default:
          item[0] = '\0';
          break;
      }
      line.Append(item);
    }
    line.Flush();
  }
}

}  // extern "C"
