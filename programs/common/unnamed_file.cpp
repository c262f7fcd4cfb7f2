// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/error_text.h"

namespace programs {

int OpenUnnamedFile(std::string& error) {
  const char* dir = std::getenv("TMPDIR");
  const std::string place = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = open(place.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string name = place + "/.korva-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) error = place + ": " + ErrorText(errno);
  return fd;
}

}  // namespace programs
