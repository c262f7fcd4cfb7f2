// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <span>

#include "tarvelin/engine.h"

namespace tarvelin_app {

class Console;

// write(2) until every byte is out or the system refuses; returns how many
// bytes made it. An interrupted call is retried.
std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes);

// The input file: one pread per refill; 0 bytes on a failure.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::size_t ReadAt(std::int64_t position, std::span<std::uint8_t> into) override;

 private:
  int fd_;
};

// The output file, written with write(2) and no buffering in between, so
// each Write is what reaches the file. A write that stops short is retried
// until the system refuses; the total that made it is returned. A file that
// could not be created (fd < 0) takes nothing. With a console: acts on a
// pending Ctrl-Break before the first write(2) and after each one, and lets
// pending console text out between writes.
class FileSink final : public ByteSink {
 public:
  FileSink(int fd, Console* console) : fd_(fd), console_(console) {}
  std::size_t Write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  Console* console_;
};

}  // namespace tarvelin_app
