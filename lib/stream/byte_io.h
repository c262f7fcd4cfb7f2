// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korva {

// The decoding cores see the world through these boundaries: a file (or
// memory) read at absolute positions, a place for the output bytes, and a
// listener for the progress display. None of them knows about the console.

class ByteSource {
 public:
  // One positioned read of up to into.size() bytes. Returns the number of
  // bytes read: fewer at the end of the data, 0 on a failure.
  virtual std::size_t ReadAt(std::int64_t position, std::span<std::uint8_t> into) = 0;

 protected:
  ~ByteSource() = default;
};

class ByteSink {
 public:
  // Returns the number of bytes written; anything short of bytes.size() is a
  // failure that the caller reports.
  virtual std::size_t Write(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

class ProgressListener {
 public:
  // Called before every block of difference width 5 with the number of bytes
  // accounted for before that block; dataLength is the header's DataLength.
  virtual void ShowProgress(std::int64_t produced, std::int32_t dataLength) = 0;

 protected:
  ~ProgressListener() = default;
};

// Where console text goes: the program's console, or a string in tests.
class TextSink {
 public:
  virtual void Text(std::string_view text) = 0;

 protected:
  ~TextSink() = default;
};

}  // namespace korva
