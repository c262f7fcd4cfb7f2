// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/file_io.h"

#include <unistd.h>
#include <cerrno>

#include "tarvelin/console.h"

namespace tarvelin_app {

std::size_t FileSource::ReadAt(std::int64_t position, std::span<std::uint8_t> into) {
  if (fd_ < 0) return 0;
  for (;;) {
    const ssize_t n = pread(fd_, into.data(), into.size(), static_cast<off_t>(position));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

std::size_t FileSink::Write(std::span<const std::uint8_t> bytes) {
  if (console_ != nullptr) {
    console_->CheckBreak();
    console_->MaybeFlush();
  }
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
    // A Ctrl-Break that cut the write short (a pipe nobody reads, say) ends
    // the run here rather than after the rest.
    if (console_ != nullptr) console_->CheckBreak();
  }
  return done;
}

}  // namespace tarvelin_app
