// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korva_cli {

// A KORVA file to read. A regular file of up to HoldLimit bytes is read
// whole first (so it can be checked before a byte is written); anything
// larger, standard input, a pipe or a device is read in pieces. Files are
// read, never mapped: a file cut short while it is read is a message, not a
// fault, and one found shorter than it was at the start is an error.
class InputSource {
 public:
  static constexpr std::size_t HoldLimit = std::size_t{16} << 20;

  InputSource() = default;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  ~InputSource();

  // "-" is standard input. On failure returns false and sets error.
  bool Open(const std::string& name, bool force, std::string& error);
  // The whole file, when it is held.
  bool Held() const { return held_; }
  std::span<const std::uint8_t> Whole() const;
  // The next piece of input: the whole held file once, or what one read
  // gives; empty at the end. False on a read error.
  bool Next(std::span<const std::uint8_t>& piece, std::string& error);
  // One read (not of a held file) into room[0 ..): `got` bytes, 0 at the
  // end; false on a read error, as Next.
  bool ReadInto(std::span<std::uint8_t> room, std::size_t& got, std::string& error);
  // What is read from (for a wait on it).
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool ownFd_ = false;
  bool held_ = false;
  bool given_ = false;
  bool regular_ = false;
  std::uint64_t size_ = 0;  // a regular file's, at the start
  std::uint64_t read_ = 0;
  std::size_t readSize_ = 0;  // of a piece that Next reads
  std::vector<std::uint8_t> buffer_;
};

}  // namespace korva_cli
