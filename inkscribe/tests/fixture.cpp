/*
 * Builds the shared fixture for the in-process tests. Rig puts together a small virtual board with
 * its ION, display engine, framebuffer and composer models, creates "/mnt" and "/dev/input", and
 * copies the five pattern files from the host into "/system/etc/db/". OpenDescriptors and Mappings
 * count entries of this process's /proc files. Layer wraps an SkBitmap and a canvas around pixels
 * that are either its own zeroed vector or caller memory.
 */
#include "fixture.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "inkscribe/inkscribe.h"
#include "internal.h"
#include "plovo/properties.h"

namespace inkscribe_test {

namespace {

const char* const kPatterns[] = {"pattern_grid", "pattern_charcoal_0", "pattern_charcoal_1", "pattern_charcoal_2",
                                 "pattern_charcoal_3"};

// A missing host file is not an error here: it yields an empty string, so the board gets an empty
// pattern file.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Rig::Rig(uint32_t w, uint32_t h)
    : board(plovo::board::Profile::Small(w, h)),
      ion(board.Add<plovo::board::Ion>()),
      disp(board.Add<plovo::board::DisplayEngine>()),
      fb(board.Add<plovo::board::FramebufferModel>()),
      composer(board.Add<plovo::board::ComposerModel>()) {
  board.MakeDirs("/mnt");
  board.MakeDirs("/dev/input");
  for (const char* name : kPatterns) {
    board.WriteFile(std::string("/system/etc/db/") + name,
                    ReadHostFile(std::string(INKSCRIBE_ETC_DB) + "/" + name));
  }
  // Cleared on construction and again in the destructor, so a rotation set by one test never
  // reaches the next one's layout.
  plovo::ClearProperty("persist.sys.orientation");
  plovo::ClearProperty("ro.sf.rotation");
}

Rig::~Rig() {
  plovo::ClearProperty("persist.sys.orientation");
  plovo::ClearProperty("ro.sf.rotation");
}

size_t Rig::OpenDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  // opendir holds a descriptor of its own while counting. With stdin, stdout and stderr open, four
  // entries are read and 3 is returned.
  return n - 1;  // the directory's own descriptor
}

size_t Rig::Mappings(const std::string& name) {
  std::ifstream in("/proc/self/maps");
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(name) != std::string::npos ? 1 : 0;
  return n;
}

Layer::Layer(int w, int h, SkColorType type) {
  const SkImageInfo info = SkImageInfo::Make(w, h, type, type == kGray_8_SkColorType ? kOpaque_SkAlphaType
                                                                                       : kPremul_SkAlphaType);
  // Zero-filled and owned by the layer. A 64x48 gray layer takes 64 * 48 = 3072 bytes.
  memory.assign(info.minRowBytes() * static_cast<size_t>(h), 0);
  bitmap.installPixels(info, memory.data(), info.minRowBytes());
  canvas = std::make_unique<SkCanvas>(bitmap);
}

// Owns no memory, so the caller keeps the pixels mapped for as long as the layer is used.
Layer::Layer(int w, int h, SkColorType type, void* pixels, size_t row_bytes) {
  const SkImageInfo info = SkImageInfo::Make(w, h, type, type == kGray_8_SkColorType ? kOpaque_SkAlphaType
                                                                                       : kPremul_SkAlphaType);
  bitmap.installPixels(info, pixels, row_bytes);
  canvas = std::make_unique<SkCanvas>(bitmap);
}

void ForgetRendererLayers() { inkscribe::ResetRendererForTesting(); }

}  // namespace inkscribe_test
