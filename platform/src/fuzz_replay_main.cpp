// Replays a fuzz target's committed corpus (files or directories given on the
// command line) through LLVMFuzzerTestOneInput, so every seed and every kept
// finding runs as a regression case in the ordinary test presets.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int RunFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(buf.data(), buf.size());
  return 0;
}

int main(int argc, char** argv) {
  int failures = 0;
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "missing corpus %s\n", argv[i]);
      return 1;
    }
    if (S_ISDIR(st.st_mode)) {
      DIR* d = opendir(argv[i]);
      if (d == nullptr) return 1;
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        failures += RunFile(std::string(argv[i]) + "/" + e->d_name);
        ++runs;
      }
      closedir(d);
    } else {
      failures += RunFile(argv[i]);
      ++runs;
    }
  }
  // An empty corpus proves nothing; treat it as a broken test setup.
  if (runs == 0) {
    fprintf(stderr, "no corpus inputs\n");
    return 1;
  }
  printf("replayed %zu inputs\n", runs);
  return failures == 0 ? 0 : 1;
}
