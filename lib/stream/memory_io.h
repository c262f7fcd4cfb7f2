// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "stream/byte_io.h"

namespace korva {

// In-memory ends of the decoding boundaries, for tests, benchmarks, the fuzzer
// and programs that hold the whole file in memory already.

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> file) : file_(file) {}
  // Reads that start at failFrom or later report 0 bytes, like a failing disk.
  void FailReadsFrom(std::int64_t position) { failFrom_ = position; }
  std::int64_t Size() const { return static_cast<std::int64_t>(file_.size()); }
  int Reads() const { return reads_; }

  std::size_t ReadAt(std::int64_t position, std::span<std::uint8_t> into) override {
    ++reads_;
    if (position < 0 || position >= failFrom_ || position >= Size()) return 0;
    const auto from = static_cast<std::size_t>(position);
    const std::size_t n = std::min(into.size(), file_.size() - from);
    std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(from), n, into.begin());
    return n;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::int64_t failFrom_ = std::numeric_limits<std::int64_t>::max();
  int reads_ = 0;
};

class MemorySink final : public ByteSink {
 public:
  MemorySink() = default;
  // Accepts at most capacity bytes over its life, like a disk that fills up.
  explicit MemorySink(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    writeSizes.push_back(bytes.size());
    const std::size_t n = std::min(bytes.size(), capacity_ - std::min(capacity_, data.size()));
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  std::vector<std::uint8_t> data;
  std::vector<std::size_t> writeSizes;

 private:
  std::size_t capacity_ = std::numeric_limits<std::size_t>::max();
};

class ProgressRecorder final : public ProgressListener {
 public:
  void ShowProgress(std::int64_t produced, std::int32_t) override { shown.push_back(produced); }
  std::vector<std::int64_t> shown;
};

class NoProgress final : public ProgressListener {
 public:
  void ShowProgress(std::int64_t, std::int32_t) override {}
};

}  // namespace korva
