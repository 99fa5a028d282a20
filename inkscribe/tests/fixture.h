// What the in-process tests of libinkscribe share: a virtual board with the
// devices the handler reaches (ION, display engine, framebuffer, composer),
// the pattern files installed in its "/system/etc/db/", "/mnt" for the
// snapshots, captured log lines, and the client's layers.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "plovo/board/board.h"
#include "plovo/board/composer.h"
#include "plovo/board/disp.h"
#include "plovo/board/framebuffer.h"
#include "plovo/board/ion.h"
#include "plovo/testing/log_capture.h"

namespace inkscribe_test {

class Rig {
 public:
  // A w x h panel.
  Rig(uint32_t w, uint32_t h);
  ~Rig();

  plovo::board::Board board;
  plovo::board::Ion& ion;
  plovo::board::DisplayEngine& disp;
  plovo::board::FramebufferModel& fb;
  plovo::board::ComposerModel& composer;
  plovo::testing::LogCapture log;

  // Descriptors open in this process right now.
  static size_t OpenDescriptors();
  // Mappings of this process right now (lines of /proc/self/maps), or only
  // those whose line contains name.
  static size_t Mappings(const std::string& name = "");
};

// A layer the client owns: a bitmap over memory of its own and a canvas.
struct Layer {
  Layer(int w, int h, SkColorType type);
  // Over caller memory (an ION buffer), with the given row bytes.
  Layer(int w, int h, SkColorType type, void* pixels, size_t row_bytes);
  std::vector<uint8_t> memory;
  SkBitmap bitmap;
  std::unique_ptr<SkCanvas> canvas;

  uint32_t Argb(int x, int y) const { return bitmap.getColor(x, y); }
  uint8_t Gray(int x, int y) const { return *bitmap.getAddr8(x, y); }
};

// Puts the module-wide renderer back to its state at load: it outlives each
// test's layers, and a shader once set is never removed otherwise.
void ForgetRendererLayers();

}  // namespace inkscribe_test
