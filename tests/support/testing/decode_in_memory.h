// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reference/decompress.h"
#include "stream/memory_io.h"

namespace tarvelin::testing {

struct Decoded {
  Failure failure = Failure::None;
  std::vector<std::uint8_t> data;
  std::vector<std::size_t> writeSizes;
  std::vector<std::int64_t> progress;
};

// Runs a decoding core over a whole compressed file held in memory (the
// header must be complete). sinkCapacity limits the bytes the sink takes.
template <typename Core = decltype(&Decompress)>
Decoded DecodeInMemory(std::span<const std::uint8_t> file, std::size_t sinkCapacity = SIZE_MAX,
                       Core core = &Decompress) {
  MemorySource source(file);
  MemorySink sink(sinkCapacity);
  ProgressRecorder progress;
  const StreamHeader header = ParseStreamHeader(file.first<HeaderSize>());
  Decoded result;
  result.failure = core(header, source, source.Size(), sink, progress);
  result.data = std::move(sink.data);
  result.writeSizes = std::move(sink.writeSizes);
  result.progress = std::move(progress.shown);
  return result;
}

}  // namespace tarvelin::testing
