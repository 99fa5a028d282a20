// The writing page's files, built into the program (web/ at build time), so
// the page needs nothing from the network or the disk.
#pragma once

#include <stddef.h>

namespace sim {
namespace serve {

struct WebAsset {
  const char* path;  // as requested, e.g. "/" or "/app.js"
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace serve
}  // namespace sim
