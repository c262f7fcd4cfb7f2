// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/file_io.h"

#include "common/posix_io.h"
#include "tarvelin/console.h"

namespace tarvelin_app {

std::size_t FileSource::ReadAt(std::int64_t position, std::span<std::uint8_t> into) {
  if (fd_ < 0) return 0;
  const auto at = static_cast<off_t>(position);
  const ssize_t n = programs::ReadSome(fd_, into, &at);
  return n >= 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  int error = 0;
  return programs::WriteAll(fd, bytes, nullptr, error);
}

std::size_t FileSink::Write(std::span<const std::uint8_t> bytes) {
  if (console_ != nullptr) {
    console_->CheckBreak();
    console_->MaybeFlush();
  }
  if (fd_ < 0) return 0;
  int error = 0;
  // A Ctrl-Break that cut a write short (a pipe nobody reads, say) ends the
  // run after that write(2) rather than after the rest.
  return programs::WriteAll(fd_, bytes, nullptr, error, [this] {
    if (console_ != nullptr) console_->CheckBreak();
  });
}

}  // namespace tarvelin_app
