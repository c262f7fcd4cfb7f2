// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// How the fuzz targets read their input: the bytes are a compressed file, and
// its last bytes also pick the conditions it is decoded under (a sound disk,
// a disk that fills up part-way, reads that fail from a file position, or
// both). A DataLength beyond a few grouped writes is folded back below that,
// so that no case decodes more than about 17 chunks of output: every edge the
// cores have lies within that, and small cases keep the fuzzer fast.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fast/fast_state.h"
#include "stream/stream_header.h"
#include "testing/core_comparison.h"

namespace tarvelin::fuzz {

inline constexpr std::int32_t MaxDataLength =
    static_cast<std::int32_t>(fast::FlushAt + fast::Chunk + fast::MaxRunLength);

struct Case {
  std::vector<std::uint8_t> file;
  fast::Conditions conditions;
};

inline Case ReadCase(std::span<const std::uint8_t> data) {
  Case c;
  c.file.assign(data.begin(), data.end());
  if (data.size() < HeaderSize) return c;
  StreamHeader header = ParseStreamHeader(data.first<HeaderSize>());
  if (header.DataLength > MaxDataLength) {
    header.DataLength %= MaxDataLength + 1;
    const auto bytes = SerializeStreamHeader(header);
    std::copy(bytes.begin(), bytes.end(), c.file.begin());
  }
  const unsigned a = data[data.size() - 1];
  const unsigned b = data[data.size() - 2];
  const unsigned d = data[data.size() - 3];
  const bool shortDisk = a % 5 == 2 || a % 5 == 4;
  const bool failingReads = a % 5 == 3 || a % 5 == 4;
  if (shortDisk) c.conditions.sinkCapacity = (b * 1237u + d * 7u) % (5 * fast::Chunk);
  if (failingReads) {
    c.conditions.failReadsFrom =
        static_cast<std::int64_t>(HeaderSize + (b << 8 | d) % (data.size() - HeaderSize + 1));
  }
  return c;
}

}  // namespace tarvelin::fuzz
