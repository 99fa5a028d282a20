#define LOG_TAG "plovo-properties"

#include <cutils/properties.h>

#include <string.h>
#include <stdlib.h>

#include <android-base/properties.h>
#include <log/log.h>

#include <fstream>
#include <mutex>
#include <string>

#include "plovo/properties.h"

// The store itself is libbase's host property map, which is one per process
// however many of our libraries are loaded; this file only seeds it and
// presents the cutils interface over it.

namespace plovo {
namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool LoadInto(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    android::base::SetProperty(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return true;
}

void SeedOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* file = getenv("PLOVO_PROPERTIES");
    if (file != nullptr && file[0] != '\0' && !LoadInto(file)) {
      ALOGW("cannot read property file %s", file);
    }
  });
}

}  // namespace

void SetProperty(const std::string& key, const std::string& value) {
  SeedOnce();
  android::base::SetProperty(key, value);
}

void ClearProperty(const std::string& key) { SetProperty(key, std::string()); }

bool LoadPropertyFile(const std::string& path) {
  SeedOnce();
  return LoadInto(path);
}

}  // namespace plovo

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  plovo::SeedOnce();
  // Read on drawing threads every cycle: the key is put in a string this
  // thread keeps, so a key longer than a string holds in place costs one
  // allocation per thread, not one per call. Values fit in place.
  thread_local std::string k;
  std::string v;
  if (key != nullptr) {
    k.assign(key);
    v = android::base::GetProperty(k, std::string());
  }
  const char* src = v.empty() ? default_value : v.c_str();
  if (src == nullptr) {
    value[0] = '\0';
    return 0;
  }
  size_t len = strnlen(src, PROPERTY_VALUE_MAX - 1);
  memcpy(value, src, len);
  value[len] = '\0';
  return static_cast<int>(len);
}
