// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace tarvelin_app {
namespace {

// Creates the output and removes it after a failed run. CreateOutput records the opened file's
// device, inode and own name; DeleteOutput empties the file through the descriptor, then unlinks
// that name only if IsFile still finds the same inode there. IsFile uses lstat, so a symbolic link
// at the path never matches.
bool IsFile(const std::string& path, const CreatedOutput& created) {
  struct stat info {};
  return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_dev == created.device && info.st_ino == created.inode;
}

// The name of the file itself: `name`, or where the links in front lead.
std::string OwnName(const std::string& name) {
  struct stat info {};
  if (lstat(name.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) return name;
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

int CreateOutput(const std::string& name, CreatedOutput& created) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat info {};
  // Reset first, so that a failed open or a special file leaves regular false and DeleteOutput
  // does nothing.
  created = {};
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    created.regular = true;
    created.device = info.st_dev;
    created.inode = info.st_ino;
    created.path = OwnName(name);
    // The name may have come to lead elsewhere since the open; an empty path makes DeleteOutput
    // skip the unlink.
    if (!IsFile(created.path, created)) created.path.clear();
  }
  return fd;
}

bool DeleteOutput(int fd, const CreatedOutput& created) {
  if (!created.regular) return true;
  const bool emptied = fd < 0 || ftruncate(fd, 0) == 0;
  if (IsFile(created.path, created)) unlink(created.path.c_str());
  return emptied;
}

}  // namespace tarvelin_app
