// Drawing a panel-sized photograph to the panel (decode, 565 conversion and
// copy into the mapping) against a plain libjpeg-turbo decode of the same
// file to RGB. The DrawToPanel / PlainDecodeRgb time ratio is the figure
// that counts (at most 1.10).
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "jpeg_fixture.h"
#include "panelkit/panelkit.h"
#include "plovo/board/board.h"
#include "plovo/board/framebuffer.h"

namespace {

constexpr int kWidth = 1404, kHeight = 1872;

// Builds a board with a framebuffer model and writes the fixture photo as a JPEG to the board's
// path for "/sdcard/photo.jpg", so both benchmarks decode the same file.
struct Scene {
  plovo::board::Board board;
  std::string path;
  Scene() : board(plovo::board::Profile()) {
    board.Add<plovo::board::FramebufferModel>();
    board.MakeDirs("/sdcard");
    path = board.Path("/sdcard/photo.jpg");
    auto px = panelkit_test::PhotoPixels(kWidth, kHeight, 3, 11);
    panelkit_test::WriteFileBytes(path, panelkit_test::EncodeJpeg(px, kWidth, kHeight, 3, 85));
  }
};

// Function-local static: the file is written once, on first use, and shared by both benchmarks.
Scene& TheScene() {
  static Scene scene;  // removed with its board at exit
  return scene;
}

void PlainDecodeRgb(benchmark::State& state) {
  const std::string& path = TheScene().path;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (auto _ : state) {
    // Opening the file and creating and destroying the decoder happen per iteration, matching the
    // per-call work that DrawToPanel times.
    FILE* f = fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Rows are kWidth * 3 bytes apart, which matches the fixture's width.
      JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    // Keeps the decoded rows from being optimised away as unused.
    benchmark::DoNotOptimize(rgb.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PlainDecodeRgb)->Unit(benchmark::kMillisecond);

void DrawToPanel(benchmark::State& state) {
  const std::string& path = TheScene().path;
  // One fb_init outside the loop keeps a single mapping for all iterations; without one there is
  // nothing to draw into, so the benchmark is skipped.
  const int fd = fb_init();
  if (fd < 0) {
    state.SkipWithError("no framebuffer");
    return;
  }
  for (auto _ : state) {
    // display_jpeg closes the module's picture handle, so each iteration must judge the file again
    // before drawing.
    if (judge_picture_mode(path.c_str()) != PANELKIT_PICTURE_JPEG) {
      state.SkipWithError("not judged a JPEG");
      break;
    }
    display_jpeg();
    benchmark::ClobberMemory();
  }
  // Unmaps the frame memory and closes the descriptor from fb_init.
  fb_terminate(fd);
}
BENCHMARK(DrawToPanel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
