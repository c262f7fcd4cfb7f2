// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "held_stream.h"

#include "common/error_text.h"
#include "common/posix_io.h"
#include "common/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korva_cli {
// Keeps a byte stream until it can be copied out: whether the constructor gets a descriptor
// settles for good if Add appends to a temporary file or to memory_, and CopyTo replays from the
// same place.
HeldStream::HeldStream() {
  std::string ignored;  // without a file the stream is held in memory
  fd_ = programs::OpenUnnamedFile(ignored);
}

HeldStream::~HeldStream() {
  if (fd_ >= 0) close(fd_);
}

bool HeldStream::Add(std::span<const std::uint8_t> bytes, std::string& error) {
  if (fd_ < 0) {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    return true;
  }
  int code = 0;
  const std::size_t written = programs::WriteAll(fd_, bytes, nullptr, code);
  // Counted even when the write falls short, since CopyTo reads up to size_.
  size_ += written;
  if (written < bytes.size()) {
    // A short write that left no code is reported as a full disk.
    error = "cannot keep the packed stream in a temporary file: " +
            programs::ErrorText(code != 0 ? code : ENOSPC);
    return false;
  }
  return true;
}

bool HeldStream::CopyTo(OutputFile& file, std::string& error) {
  if (fd_ < 0) return file.Write(memory_, error);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  // Explicit offsets from 0 make a rewind after Add's writes unnecessary.
  for (std::uint64_t at = 0; at < size_;) {
    const auto offset = static_cast<off_t>(at);
    const ssize_t n = programs::ReadSome(fd_, buffer, &offset);
    if (n <= 0) {
      // A read of 0 before size_ is reached sets no errno, hence EIO.
      error = "cannot read the packed stream back: " + programs::ErrorText(n < 0 ? errno : EIO);
      return false;
    }
    if (!file.Write(std::span(buffer.data(), static_cast<std::size_t>(n)), error)) return false;
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace korva_cli
