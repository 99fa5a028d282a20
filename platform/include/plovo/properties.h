// Host side of the property store: tests and the simulator set values here.
// At first use the store is seeded from the build.prop-style file named by
// the environment variable PLOVO_PROPERTIES ("key=value" lines, '#' comments).
#pragma once

#include <string>

namespace plovo {

void SetProperty(const std::string& key, const std::string& value);
// Clears a property so property_get falls back to its default.
void ClearProperty(const std::string& key);
// Reads a build.prop-style file into the store; false if it cannot be read.
bool LoadPropertyFile(const std::string& path);

}  // namespace plovo
