// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Random but well-formed compressed streams for the differential test, the
// benchmarks and the fuzzer's seeds: every block width, run lengths from 1 to
// 512 with the group edges (7, 8, 9, 15, 16, 17...) well represented, and
// every code pattern of a width.

#include <array>
#include <cstdint>
#include <random>

#include "testing/stream_builder.h"

namespace tarvelin::fast {

struct BlockMix {
  // Relative weight of each DeltaWidth 0..7.
  std::array<unsigned, 8> widthWeights = {1, 1, 1, 1, 1, 1, 1, 1};
  unsigned maxRunLength = 512;
};

// Appends `blocks` random blocks and returns the bytes they decode to.
inline std::int64_t AppendRandomBlocks(testing::StreamBuilder& builder, std::mt19937& rng,
                                       unsigned blocks, const BlockMix& mix = {}) {
  static constexpr std::array<unsigned, 14> Edges = {1,  2,  7,  8,  9,   15,  16,
                                                     17, 31, 32, 33, 255, 511, 512};
  std::discrete_distribution<unsigned> width(mix.widthWeights.begin(), mix.widthWeights.end());
  std::int64_t produced = 0;
  for (unsigned b = 0; b < blocks; ++b) {
    const unsigned w = width(rng);
    unsigned runLength = 1;
    switch (rng() % 4) {
      case 0:
        runLength = Edges[rng() % Edges.size()];
        break;
      case 1:
        runLength = 1 + static_cast<unsigned>(rng() % mix.maxRunLength);
        break;
      default:
        runLength = 1 + static_cast<unsigned>(rng() % 24);
        break;
    }
    if (runLength > mix.maxRunLength) runLength = mix.maxRunLength;
    builder.Bits(runLength - 1, 9).Bits(w, 3);
    if (w > 0) {
      for (unsigned i = 0; i < runLength; ++i) {
        builder.Bits(static_cast<std::uint32_t>(rng()) & ((2u << w) - 1), w + 1);
      }
    }
    produced += runLength;
  }
  return produced;
}

}  // namespace tarvelin::fast
