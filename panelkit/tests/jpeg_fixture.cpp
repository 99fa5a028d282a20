/*
 * Builds and reads test JPEG files with libjpeg. PhotoPixels makes a pixel buffer that depends
 * only on its arguments, EncodeJpeg compresses it in memory at a given quality and luma sampling,
 * WriteFileBytes stores the bytes, and DecodeRgb reads a file back into packed 8-bit RGB. While
 * decoding, libjpeg's fatal errors go through a setjmp/longjmp pair kept beside the error manager,
 * so a bad file gives false instead of ending the process. DecodeRgb owns the decoder state and
 * destroys it whether Decode succeeded or not.
 */
#include "jpeg_fixture.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include <jpeglib.h>

namespace panelkit_test {
namespace {

// The jump buffer sits right after the error manager so JumpOut can reach it from cinfo->err. mgr
// must stay the first member for that cast to hold.
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which exits the process, with a jump back to the setjmp
// in Decode.
void JumpOut(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
// Discards libjpeg's message text so rejected files print nothing.
void Quiet(j_common_ptr) {}

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorJump err;
};

// Fills rgb with w*h*3 bytes, row by row. It returns false if libjpeg raised a fatal error at any
// step after the setjmp, and rgb, w and h may then hold partial values.
bool Decode(Decoder* d, FILE* f, std::vector<uint8_t>* rgb, int* w, int* h) {
  d->cinfo.err = jpeg_std_error(&d->err.mgr);
  d->err.mgr.error_exit = JumpOut;
  d->err.mgr.output_message = Quiet;
  // setjmp returns nonzero only when JumpOut jumps back here, so it must be armed before the first
  // libjpeg call that can fail.
  if (setjmp(d->err.jump) != 0) return false;
  jpeg_create_decompress(&d->cinfo);
  jpeg_stdio_src(&d->cinfo, f);
  jpeg_read_header(&d->cinfo, TRUE);
  // Four-component files keep their default output, of which the first
  // three bytes per pixel stand for R, G and B.
  const bool four = d->cinfo.out_color_space == JCS_CMYK;
  // Grey and colour files are converted by libjpeg to three bytes per pixel.
  if (!four) d->cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d->cinfo);
  *w = static_cast<int>(d->cinfo.output_width);
  *h = static_cast<int>(d->cinfo.output_height);
  // Sized from the output dimensions, which are known only after jpeg_start_decompress.
  rgb->assign(static_cast<size_t>(*w) * *h * 3, 0);
  // Holds one row of four-byte pixels and is used only for CMYK output; other files decode
  // straight into rgb.
  std::vector<uint8_t> cmyk(static_cast<size_t>(*w) * 4);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    // output_scanline is the next row libjpeg will produce, so dst is that row in rgb. For
    // example, row 2 of a 64-wide image starts at byte 2*64*3 = 384.
    uint8_t* dst = rgb->data() + static_cast<size_t>(d->cinfo.output_scanline) * *w * 3;
    JSAMPROW row = four ? cmyk.data() : dst;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
    // The `four` condition makes this a no-op for RGB rows; for CMYK it keeps bytes 0-2 of each
    // pixel and drops the fourth.
    for (int x = 0; four && x < *w; ++x) memcpy(dst + 3 * x, &cmyk[4 * static_cast<size_t>(x)], 3);
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

}  // namespace

// Returns w*h*components bytes, interleaved by pixel, and the same arguments always give the same
// bytes. Each pixel draws one noise value that all of its components share.
std::vector<uint8_t> PhotoPixels(int w, int h, int components, uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * components);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte of the LCG state mod 25, minus 12, giving -12..12. For example, a top
      // byte of 30 gives 30 % 25 - 12 = -7.
      const int noise = static_cast<int>((state >> 24) % 25) - 12;
      for (int c = 0; c < components; ++c) {
        const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
        const double smooth = 128 + 90 * std::sin(6.0 * fx + 2.0 * c) * std::cos(4.0 * fy - c) +
                              30 * std::sin(25.0 * fx * fy + c);
        // smooth lies within 128 ± 120, so 8..248, and noise can push v to -4..260; the clamp
        // below pins it to 0..255.
        const int v = static_cast<int>(smooth) + noise;
        px[(static_cast<size_t>(y) * w + x) * components + c] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return px;
}

// Components of 1 select grey, 4 selects CMYK, and any other count selects RGB. Errors use
// libjpeg's standard handler, which does not return here.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& pixels, int w, int h, int components,
                                int quality, Sampling s) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_len = 0;
  jpeg_mem_dest(&cinfo, &out, &out_len);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Only component 0 of a three-component file gets the sampling. The chroma components keep
  // factor 1, so the default 2x2 gives 4:2:0.
  if (components == 3) {
    cinfo.comp_info[0].h_samp_factor = s.h;
    cinfo.comp_info[0].v_samp_factor = s.v;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, so each row is fed exactly once.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) +
                   static_cast<size_t>(cinfo.next_scanline) * w * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copies the bytes out before out, which jpeg_mem_dest allocated, is released with free.
  std::vector<uint8_t> bytes(out, out + out_len);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty buffer still creates or truncates the file and counts as written.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a failed write, and a failed close also gives false.
  return fclose(f) == 0 && ok;
}

bool DecodeRgb(const std::string& path, std::vector<uint8_t>* rgb, int* w, int* h) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // calloc zero-fills the decoder so jpeg_destroy_decompress finds zeroed fields however far
  // Decode got.
  Decoder* d = static_cast<Decoder*>(calloc(1, sizeof(Decoder)));
  const bool ok = Decode(d, f, rgb, w, h);
  jpeg_destroy_decompress(&d->cinfo);
  free(d);
  fclose(f);
  return ok;
}

}  // namespace panelkit_test
