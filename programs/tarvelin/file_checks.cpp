// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin_app {

// Tests names against the file system: FileExists by opening the file, OutputExists and SameFile
// through stat, which needs no read permission on the file itself. Each answer describes only the
// moment of the call.
bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  // If fstat fails, the opened name counts as no directory and is reported as existing.
  const bool isDirectory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  close(fd);
  return !isDirectory;
}

bool OutputExists(const std::string& name) {
  struct stat info {};
  return !name.empty() && stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat infoA {
  }, infoB{};
  if (stat(a.c_str(), &infoA) != 0 || stat(b.c_str(), &infoB) != 0) return false;
  return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

}  // namespace tarvelin_app
