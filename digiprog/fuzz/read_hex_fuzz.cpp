// read_hex on arbitrary file contents. The image is allocated at its exact
// size, so any write outside it is caught; a small image as well as the
// flasher's own size are tried, chosen by the input's length.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "read_hex.h"

namespace {
char g_path[] = "/tmp/digiprog-fuzz-XXXXXX";
int g_fd = -1;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_fd < 0) {
    g_fd = mkstemp(g_path);
    if (g_fd < 0) abort();
    // The reader prints a line per record: keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  }
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  const unsigned image_size = (size & 1) ? 0x50000 : 0x100;
  std::unique_ptr<unsigned char[]> image(new unsigned char[image_size]);
  FILE* f = fopen(g_path, "rb");
  if (f == nullptr) abort();
  bool complete = false;
  read_hex(f, g_path, image.get(), image_size, &complete);
  fclose(f);
  return 0;
}
