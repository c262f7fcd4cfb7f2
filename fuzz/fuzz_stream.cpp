// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// libFuzzer target: the stream decoder as the programs run it. Arbitrary
// bytes as a compressed file (see fuzz_case.h): the header checks, then the
// fast core with the kernel the CPU gets, in memory. Aborts when the run
// breaks the decoder's contract: a failure other than a read or a write, a
// write that is not whole chunks (bar the last), a write after a failed
// one, a successful run whose output does not cover DataLength with at
// most one block more, or progress that goes backwards or past the output.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fast/decompress_fast.h"
#include "fuzz_case.h"
#include "stream/memory_io.h"

namespace {

using korva::Failure;
using korva::fast::Chunk;

void Check(bool condition) {
  if (!condition) std::abort();
}

class CheckingSink final : public korva::ByteSink {
 public:
  explicit CheckingSink(std::size_t capacity) : capacity_(capacity) {}
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    Check(!failed && !finished && !bytes.empty());
    // Whole chunks, or the final piece of 1 to 16001 bytes.
    finished = bytes.size() % Chunk != 0;
    const std::size_t n = std::min(bytes.size(), capacity_ - std::min(capacity_, total));
    total += n;
    failed = n < bytes.size();
    return n;
  }
  std::size_t total = 0;
  bool failed = false;
  bool finished = false;

 private:
  std::size_t capacity_;
};

class CheckingProgress final : public korva::ProgressListener {
 public:
  void ShowProgress(std::int64_t produced, std::int32_t) override {
    Check(produced >= last && produced >= 1);
    last = produced;
  }
  std::int64_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const korva::fuzz::Case c = korva::fuzz::ReadCase(std::span(data, size));
  std::array<std::uint8_t, korva::HeaderSize> headerBytes{};
  std::copy_n(c.file.begin(), std::min(size, headerBytes.size()), headerBytes.begin());
  const korva::StreamHeader header = korva::ParseStreamHeader(headerBytes);
  if (korva::CheckStreamHeader(header, std::min(size, headerBytes.size())) != Failure::None)
    return 0;

  korva::MemorySource source(c.file);
  source.FailReadsFrom(c.conditions.failReadsFrom);
  CheckingSink sink(c.conditions.sinkCapacity);
  CheckingProgress progress;
  static korva::fast::FastState state;
  const Failure failure =
      korva::DecompressFast(state, header, source, source.Size(), sink, progress);
  const auto wanted = static_cast<std::size_t>(std::max<std::int32_t>(header.DataLength, 1));
  switch (failure) {
    case Failure::None:
      // An output of whole chunks ends with a whole chunk.
      Check(!sink.failed && (sink.finished || sink.total % Chunk == 0));
      Check(sink.total >= wanted && sink.total < wanted + korva::fast::MaxRunLength);
      break;
    case Failure::BlockWrite:
      Check(sink.failed);
      break;
    case Failure::BlockRead:
      Check(!sink.failed && !sink.finished && sink.total % Chunk == 0);
      break;
    default:
      Check(false);
  }
  // Progress is shown before a block, so always short of DataLength.
  Check(progress.last < static_cast<std::int64_t>(wanted));
  return 0;
}
