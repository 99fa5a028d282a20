// Pictures straight into the framebuffer mapping: JPEG files, Android
// bitmaps, and a BMP dump of the frame memory for debugging.
#define LOG_TAG "Draw-JNI"

#include <errno.h>
#include <jni.h>
#include <endian.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <android/bitmap.h>
#include <android/log.h>

#include "panelkit_internal.h"
#include "plovo/devio.h"

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, panelkit::kTag, __VA_ARGS__)
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, panelkit::kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, panelkit::kTag, __VA_ARGS__)

extern "C" {
FILE* picture_file = nullptr;
int dump_index = 0;
}

namespace panelkit {
namespace {

// The decoder's error manager returns control here instead of ending the
// process: a rejected file leaves what was drawn and the caller goes on.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  LOGE("jpeg: %s", text);
}

// Everything the decode touches lives here, outside the frame that calls
// setjmp, so nothing is indeterminate after the error manager jumps back.
struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegError err;
  uint8_t* scratch;     // a batch of decoded rows, packed into frame memory
  uint32_t rows_drawn;  // picture rows packed into frame memory so far
};

// Where picture row i goes: the visible page plus i times the aligned width
// (not line_length: that is how pictures have always been laid out), and
// how many of its pixels fit in the row pitch and in the mapping.
struct RowTarget {
  uint8_t* page;
  size_t avail;
  uint64_t pitch;  // bytes between picture rows
  uint32_t rows;   // picture rows that may be drawn
  uint32_t cols;   // pixels per row that fit in the pitch

  uint16_t* Row(uint32_t i, uint32_t* fit) const {
    const uint64_t off = i * pitch;
    if (page == nullptr || off >= avail) {
      *fit = 0;
      return nullptr;
    }
    *fit = static_cast<uint32_t>(std::min<uint64_t>(cols, (avail - off) / 2));
    return reinterpret_cast<uint16_t*>(page + off);
  }
};

// The decoder writes R, G, B and a padding byte per pixel (CMYK files their
// four components, of which the first three stand for R, G, B): its SIMD colour
// conversion covers that layout, and four-byte pixels let this loop
// vectorise, where three-byte ones or the decoder's own 565 output (plain C)
// cost a quarter to a half more than the decode itself.
constexpr int kRowBytesPerPixel = 4;
constexpr uint32_t kRowsPerRead = 16;

// ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3) for n pixels, each stored
// once: the destination is frame memory. Each pixel is taken as one
// little-endian word R | G << 8 | B << 16 | X << 24, so the three fields are
// masks and shifts of one value and the loop vectorises into a few wide
// operations per group of pixels.
void PackRow565(const uint8_t* __restrict rgbx, uint16_t* __restrict dst, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) {
    uint32_t v;
    memcpy(&v, rgbx + 4 * static_cast<size_t>(x), sizeof(v));
    v = le32toh(v);
    dst[x] = static_cast<uint16_t>(((v & 0xF8u) << 8) | ((v >> 5) & 0x7E0u) | ((v >> 19) & 0x1Fu));
  }
}

bool DecodeJpeg(JpegDecode* d, FILE* file) {
  d->cinfo.err = jpeg_std_error(&d->err.mgr);
  d->err.mgr.error_exit = JpegErrorExit;
  d->err.mgr.output_message = JpegOutputMessage;
  if (setjmp(d->err.jump) != 0) return false;
  jpeg_create_decompress(&d->cinfo);
  jpeg_stdio_src(&d->cinfo, file);
  jpeg_read_header(&d->cinfo, TRUE);
  // The log tells the picture's own components per pixel (1 for grey),
  // which is what the default output would have, not the padded layout
  // asked for below.
  const int components = d->cinfo.num_components;
  // Grey-scale files come out with three equal channels like colour ones,
  // so every row has R, G and B to pack. Four-component (CMYK) files keep
  // their default output: the decoder converts them to nothing else, and
  // their four bytes per pixel have the padded layout already, the first
  // three drawn as R, G and B.
  if (d->cinfo.out_color_space != JCS_CMYK) d->cinfo.out_color_space = JCS_EXT_RGBX;
  jpeg_start_decompress(&d->cinfo);
  LOGD("picture info:\n");
  LOGD("width  = %d\n", d->cinfo.output_width);
  LOGD("height = %d\n", d->cinfo.output_height);
  LOGD("bits   = %d\n", components);

  size_t avail = 0;
  RowTarget t;
  t.page = VisiblePage(&avail);
  t.avail = avail;
  t.pitch = static_cast<uint64_t>(screen_width_aligned) * fb_var.bits_per_pixel / 8;
  t.rows = std::min<uint32_t>(d->cinfo.output_height, static_cast<uint32_t>(screen_height_aligned));
  t.cols = static_cast<uint32_t>(std::min<uint64_t>(d->cinfo.output_width, t.pitch / 2));
  const uint32_t width = d->cinfo.output_width;

  // Rows are asked for in batches: with one row per call the decoder's
  // merged upsampler makes every second row in a spare buffer and copies it
  // out, which costs more than the packing below.
  const size_t row_bytes = static_cast<size_t>(width) * kRowBytesPerPixel;
  d->scratch = static_cast<uint8_t*>(malloc(row_bytes * kRowsPerRead));
  if (d->scratch == nullptr) {
    LOGE("display_jpeg: no memory for a row of %u pixels", width);
    return false;
  }
  JSAMPROW rows[kRowsPerRead];
  for (uint32_t i = 0; i < kRowsPerRead; ++i) rows[i] = d->scratch + i * row_bytes;
  while (d->cinfo.output_scanline < t.rows) {
    const uint32_t first = d->cinfo.output_scanline;
    const uint32_t want = std::min<uint32_t>(kRowsPerRead, t.rows - first);
    const uint32_t got = jpeg_read_scanlines(&d->cinfo, rows, want);
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      uint32_t fit = 0;
      uint16_t* dst = t.Row(first + i, &fit);
      if (dst != nullptr) PackRow565(rows[i], dst, fit);
    }
    d->rows_drawn = first + got;
  }
  // Rows below the screen are not decoded at all; finishing would ask for them.
  if (d->cinfo.output_scanline == d->cinfo.output_height) jpeg_finish_decompress(&d->cinfo);
  return true;
}

}  // namespace

bool DrawJpeg() {
  LOGD("fb_var.xoffset = %d\n", fb_var.xoffset);
  LOGD("fb_fix.line_length = %d\n", fb_fix.line_length);
  if (picture_file == nullptr) return false;
  bool drawn = false;
  JpegDecode* d = static_cast<JpegDecode*>(calloc(1, sizeof(JpegDecode)));
  if (d != nullptr) {
    const bool complete = DecodeJpeg(d, picture_file);
    // A file given up on part-way still shows what reached the frame.
    drawn = complete || d->rows_drawn > 0;
    jpeg_destroy_decompress(&d->cinfo);
    free(d->scratch);
    free(d);
  } else {
    LOGE("display_jpeg: no memory for the decoder");
  }
  fclose(picture_file);
  picture_file = nullptr;
  return drawn;
}

void DisplayBufStrided(const uint8_t* pixels, int w, int h, size_t stride_bytes) {
  LOGE("FrameBuffer fb_var.xres %d fb_var.yres %d Bitmap w %d h %d\n", fb_var.xres, fb_var.yres, w,
       h);
  size_t avail = 0;
  uint8_t* page = VisiblePage(&avail);
  if (page == nullptr || pixels == nullptr || w < 1 || h < 1) return;
  const int rows = std::min(screen_height_aligned, w);
  const int cols = std::min(screen_width_aligned, h);
  const size_t pitch = 2 * static_cast<size_t>(fb_var.xres_virtual);
  for (int r = 0; r < rows; ++r) {
    const size_t off = static_cast<size_t>(r) * pitch;
    if (off >= avail) break;
    const int fit = static_cast<int>(std::min<size_t>(cols, (avail - off) / 2));
    uint8_t* dst = page + off;
    // Panel row r is bitmap column w - 1 - r, read top to bottom.
    const uint8_t* src = pixels + static_cast<size_t>(w - 1 - r) * 2;
    for (int c = 0; c < fit; ++c) {
      memcpy(dst + 2 * c, src + static_cast<size_t>(c) * stride_bytes, 2);
    }
  }
}

int DrawPictureFile(const char* path) {
  const int type = judge_picture_mode(path);
  switch (type) {
    case PANELKIT_PICTURE_JPEG:
      LOGD("JPEG/JPG\n");
      // Rejected before a single row was drawn: there is nothing new to show,
      // as with a file that could not be opened.
      return DrawJpeg() ? 0 : -1;
    case PANELKIT_PICTURE_PNG:
      LOGD("PNG\n");
      break;
    case PANELKIT_PICTURE_BMP:
      LOGD("bmp\n");
      break;
    case PANELKIT_PICTURE_UNKNOWN:
      LOGD("UNKNOWN\n");
      break;
    default:
      return -1;
  }
  fclose(picture_file);
  picture_file = nullptr;
  return 0;
}

}  // namespace panelkit

namespace {

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" {

int judge_picture_mode(const char* path) {
  LOGD("picture = %s\n", path);
  // A handle judged earlier but never drawn would otherwise leak.
  if (picture_file != nullptr) fclose(picture_file);
  picture_file = fopen(path, "rb");
  if (picture_file == nullptr) {
    LOGE("Error:open %s error!\n", path);
    return -1;
  }
  uint8_t magic[8] = {0};
  const size_t got = fread(magic, 1, sizeof(magic), picture_file);
  if (got < sizeof(magic) && ferror(picture_file)) {
    // Opened but unreadable (a directory, an I/O error): as good as missing.
    LOGE("Error:open %s error!\n", path);
    fclose(picture_file);
    picture_file = nullptr;
    return -1;
  }
  // Moving back from the end of a short file fails and leaves it where it
  // is; the decoder then starts at the end and rejects the file.
  fseek(picture_file, -8, SEEK_CUR);
  if (magic[0] == 0xFF) return PANELKIT_PICTURE_JPEG;
  if (magic[0] == 0x89) return PANELKIT_PICTURE_PNG;
  if (magic[0] == 'B' && magic[1] == 'M') return PANELKIT_PICTURE_BMP;
  return PANELKIT_PICTURE_UNKNOWN;
}

void display_jpeg(void) { panelkit::DrawJpeg(); }

void displayBuf(const uint16_t* pixels, int w, int h) {
  panelkit::DisplayBufStrided(reinterpret_cast<const uint8_t*>(pixels), w, h,
                              2 * static_cast<size_t>(std::max(w, 0)));
}

void fb2Bmp(void) {
  char name[128];
  snprintf(name, sizeof(name), "/data/local/tmp/%03d_rgb565_%dx%d_%d_Ex.bmp", dump_index,
           screen_width_aligned, screen_height_aligned, fb_var.yoffset);
  dump_index += 1;
  const uint64_t L = static_cast<uint64_t>(fb_fix.line_length) * static_cast<uint32_t>(screen_height_aligned);
  LOGI("DUMP_FB_DATA: %p,len %d,filename %s\n", static_cast<void*>(fbmem), static_cast<int>(L), name);
  if (fbmem == nullptr) {
    LOGE("fb2Bmp: framebuffer not mapped");
    return;
  }
  const std::string host = plovo::ResolvePath(name);
  FILE* f = fopen(host.c_str(), "wb");
  if (f == nullptr) {
    LOGE("Error!Cannot Open file %s", name);
    return;
  }
  const uint32_t data_len = static_cast<uint32_t>(2 * L);
  const bool turned = fb_var.rotate == 1 || fb_var.rotate == 3;
  const int32_t width = turned ? 2 * screen_height_aligned : screen_width_aligned;
  const int32_t height = turned ? -screen_width_aligned : -2 * screen_height_aligned;
  uint8_t header[54] = {0};
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, 54 + data_len);
  PutLe32(header + 10, 54);
  PutLe32(header + 14, 40);
  PutLe32(header + 18, static_cast<uint32_t>(width));
  PutLe32(header + 22, static_cast<uint32_t>(height));
  PutLe16(header + 26, 1);
  PutLe16(header + 28, 16);
  PutLe32(header + 34, data_len);
  bool ok = fwrite(header, sizeof(header), 1, f) == 1;
  // The header promises 2 x L bytes, which can be more than is mapped: the
  // part beyond the mapping is written as zeros, never read.
  const size_t from_map = std::min<uint64_t>(2 * L, panelkit::MappedLength());
  ok = ok && fwrite(fbmem, 1, from_map, f) == from_map;
  static const uint8_t kZeros[4096] = {0};
  for (uint64_t left = 2 * L - from_map; ok && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(kZeros)));
    ok = fwrite(kZeros, 1, n, f) == n;
    left -= n;
  }
  if (fclose(f) != 0) ok = false;
  if (!ok) LOGE("fb2Bmp: writing %s failed: %s", name, strerror(errno));
}

PANELKIT_EXPORT jint Java_qor_fb_FrameBufferEx_nativeDrawJPG2FB(JNIEnv* env, jobject, jstring path) {
  if (path == nullptr) {
    LOGE("FilePath is null");
    return -1;
  }
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return -1;  // out of memory; the exception is pending
  int result = 0;
  const int fd = fb_init();
  if (fd >= 0) {
    LOGD("FilePath is %s", chars);
    if (panelkit::DrawPictureFile(chars) < 0) {
      // Nothing to show: the panel is left as it is.
      result = -1;
    } else {
      update(panelkit::kOwnRefreshMode, fd);
    }
    fb_terminate(fd);
  }
  env->ReleaseStringUTFChars(path, chars);
  return result;
}

PANELKIT_EXPORT void Java_qor_fb_FrameBufferEx_nativeDrawBITMAP2FB(JNIEnv* env, jobject,
                                                                   jobject bitmap) {
  AndroidBitmapInfo info;
  LOGD("reading bitmap info...");
  int ret = AndroidBitmap_getInfo(env, bitmap, &info);
  if (ret < 0) {
    LOGE("AndroidBitmap_getInfo() failed ! error=%d", ret);
    return;
  }
  LOGD("width:%d height:%d stride:%d format %d", info.width, info.height, info.stride, info.format);
  // The copy reads 16-bit pixels row by row: any other layout would be
  // read as garbage, or past the end of the pixels.
  if (info.format != ANDROID_BITMAP_FORMAT_RGB_565) {
    LOGE("bitmap format %d is not RGB_565, not drawn", info.format);
    return;
  }
  if (info.width > 0x7FFFFFFF / 2 || info.height > 0x7FFFFFFF ||
      static_cast<uint64_t>(info.stride) < 2 * static_cast<uint64_t>(info.width)) {
    LOGE("bitmap stride %d is too short for width %d, not drawn", info.stride, info.width);
    return;
  }
  LOGD("reading bitmap pixels...");
  void* pixels = nullptr;
  ret = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (ret < 0) {
    LOGE("AndroidBitmap_lockPixels() failed ! error=%d", ret);
    return;
  }
  LOGD("drawing bitmap to framebuffer...");
  const int fd = fb_init();
  if (fd >= 0) {
    panelkit::DisplayBufStrided(static_cast<const uint8_t*>(pixels), static_cast<int>(info.width),
                                static_cast<int>(info.height), info.stride);
    update(panelkit::kOwnRefreshMode, fd);
    fb_terminate(fd);
  }
  AndroidBitmap_unlockPixels(env, bitmap);
}

}  // extern "C"
