#define LOG_TAG "plovo-properties"

#include <cutils/properties.h>

#include <string.h>
#include <stdlib.h>

#include <android-base/properties.h>
#include <log/log.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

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

namespace {

// Read on drawing threads: the key is looked up among the keys read before,
// so that a key longer than a string holds in place is allocated once in the
// process, not on every thread that reads it (a pen thread started anew after
// every stop would leave its share in another allocator arena each time).
// The keys are the code's own names, a small fixed set.
const std::string& InternedKey(const char* key) {
  static std::mutex mu;
  static std::set<std::string, std::less<>>* keys = new std::set<std::string, std::less<>>();
  std::lock_guard<std::mutex> lock(mu);
  auto it = keys->find(std::string_view(key));
  if (it == keys->end()) it = keys->emplace(key).first;
  return *it;
}

}  // namespace
}  // namespace plovo

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return 0;
  plovo::SeedOnce();
  std::string v;
  if (key != nullptr) v = android::base::GetProperty(plovo::InternedKey(key), std::string());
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
