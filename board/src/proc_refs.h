// Who in this process still refers to a file: its open descriptors and its
// mappings, read from /proc/self. The models use it where the kernel would
// hold a reference the board cannot see being dropped (a closed descriptor,
// an unmapped buffer).
#pragma once

#include <sys/types.h>

#include <map>
#include <utility>

namespace plovo {
namespace board {

using FileId = std::pair<dev_t, ino_t>;

// Number of open descriptors per file; false when /proc/self/fd is unreadable.
bool CountDescriptors(std::map<FileId, int>* out);

// Number of mappings per file; false when /proc/self/maps is unreadable.
bool CountMappings(std::map<FileId, int>* out);

// Identity of an open descriptor; false when it is not open.
bool IdentifyFd(int fd, FileId* out);

}  // namespace board
}  // namespace plovo
