// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "input_source.h"

#include "common/error_text.h"
#include "common/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva_cli {
namespace {

constexpr std::size_t ReadSize = std::size_t{1} << 20;
// A large file is read in larger pieces: the decoder spreads each piece
// over every core.
constexpr std::size_t FileReadSize = std::size_t{8} << 20;

std::string Shrank(std::uint64_t had, std::uint64_t got) {
  return "read error: the file shrank while it was read (" + std::to_string(had) + " bytes, then " +
         std::to_string(got) + ")";
}

}  // namespace

InputSource::~InputSource() {
  if (ownFd_) close(fd_);
}

bool InputSource::Open(const std::string& name, bool force, std::string& error) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
    if (!force && isatty(fd_) == 1) {
      error = "refusing to read binary data from a terminal (-f forces it)";
      return false;
    }
  } else {
    fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot open: " + programs::ErrorText(errno);
      return false;
    }
    ownFd_ = true;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    error = "cannot read: " + programs::ErrorText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory (-r walks directories)";
    return false;
  }
  // Standard input may be a file read part of the way already: that one is
  // read on from where it stands.
  const off_t at = S_ISREG(st.st_mode) ? lseek(fd_, 0, SEEK_CUR) : -1;
  regular_ = at >= 0 && at <= st.st_size;
  if (!regular_) {
    readSize_ = ReadSize;
    return true;
  }
  size_ = static_cast<std::uint64_t>(st.st_size - at);
  if (size_ > HoldLimit) {
    readSize_ = FileReadSize;
    return true;
  }
  buffer_.resize(static_cast<std::size_t>(size_));
  std::size_t got = 0;
  while (got < buffer_.size()) {
    const off_t offset = at + static_cast<off_t>(got);
    const ssize_t n = programs::ReadSome(fd_, std::span(buffer_).subspan(got), &offset);
    if (n < 0) {
      error = "read error: " + programs::ErrorText(errno);
      return false;
    }
    if (n == 0) {
      error = Shrank(size_, got);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  held_ = true;
  return true;
}

std::span<const std::uint8_t> InputSource::Whole() const {
  // An empty file is no bytes at an address: the library wants a pointer
  // even for none.
  static constexpr std::uint8_t None = 0;
  if (buffer_.empty()) return {&None, 0};
  return {buffer_.data(), buffer_.size()};
}

bool InputSource::Next(std::span<const std::uint8_t>& piece, std::string& error) {
  if (held_) {
    piece = given_ ? std::span<const std::uint8_t>{} : Whole();
    given_ = true;
    return true;
  }
  std::size_t got = 0;
  // Made at the first piece: a caller that reads into its own room
  // (ReadInto) never needs it.
  if (buffer_.empty()) buffer_.resize(readSize_);
  if (!ReadInto(buffer_, got, error)) return false;
  piece = std::span<const std::uint8_t>(buffer_.data(), got);
  return true;
}

bool InputSource::ReadInto(std::span<std::uint8_t> room, std::size_t& got, std::string& error) {
  got = 0;
  const ssize_t n = programs::ReadSome(fd_, room);
  if (n < 0) {
    error = "read error: " + programs::ErrorText(errno);
    return false;
  }
  read_ += static_cast<std::uint64_t>(n);
  if (n == 0 && regular_ && read_ < size_) {
    error = Shrank(size_, read_);
    return false;
  }
  got = static_cast<std::size_t>(n);
  return true;
}

}  // namespace korva_cli
