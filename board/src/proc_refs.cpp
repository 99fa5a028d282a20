/*
 * Reads /proc/self to tell which files this process still refers to, keying each file by device
 * and inode and counting its open descriptors and its mappings. Ion's RefreshLocked uses these
 * counts to decide when a client or a buffer is gone.
 */
#include "proc_refs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plovo {
namespace board {

bool IdentifyFd(int fd, FileId* out) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  *out = FileId(st.st_dev, st.st_ino);
  return true;
}

bool CountDescriptors(std::map<FileId, int>* out) {
  out->clear();
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  const int own = dirfd(dir);
  while (struct dirent* de = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(de->d_name, &end, 10);
    // Skips entries that are not numbers, such as . and .., and the directory's own descriptor.
    if (end == de->d_name || *end != '\0' || fd == own) continue;
    FileId id;
    // A descriptor closed between readdir and fstat is just left out.
    if (IdentifyFd(static_cast<int>(fd), &id)) ++(*out)[id];
  }
  closedir(dir);
  return true;
}

bool CountMappings(std::map<FileId, int>* out) {
  out->clear();
  FILE* f = fopen("/proc/self/maps", "re");
  if (f == nullptr) return false;
  char line[4096];
  while (fgets(line, sizeof(line), f) != nullptr) {
    // start-end perms offset major:minor inode path
    unsigned int major = 0, minor = 0;
    uintmax_t inode = 0;
    // The device numbers are hexadecimal; mappings with inode 0, such as anonymous memory, are
    // skipped.
    if (sscanf(line, "%*s %*s %*s %x:%x %" SCNuMAX, &major, &minor, &inode) != 3 || inode == 0) {
      continue;
    }
    ++(*out)[FileId(makedev(major, minor), static_cast<ino_t>(inode))];
  }
  fclose(f);
  return true;
}

}  // namespace board
}  // namespace plovo
