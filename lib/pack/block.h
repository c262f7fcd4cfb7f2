// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/format.h"

namespace tarvelin::pack {

// One block of the bit stream: a 9-bit RunLength - 1, a 3-bit DeltaWidth, and
// for DeltaWidth > 0 one code of 1 + DeltaWidth bits per difference. Width 0
// is a repeat block: RunLength copies of the current value, no codes.
struct Block {
  std::uint16_t runLength = 0;  // 1 to 512
  std::uint8_t width = 0;       // 0 to 7
};

using tarvelin::BlockHeaderBits;
using tarvelin::MaxRunLength;
inline constexpr unsigned MaxWidth = MaxDeltaWidth;

constexpr std::uint64_t BlockBits(const Block& block) {
  return BlockHeaderBits + block.runLength * tarvelin::CodeBits(block.width);
}

// Each byte is the previous one plus a difference modulo 256, and width w
// codes the differences -(2^w - 1) to +2^w. Of the two differences a byte
// change of 0x80 allows, only +128 has a code (width 7).
constexpr int DifferenceOf(std::uint8_t previous, std::uint8_t next) {
  const int d = (next - previous) & 0xFF;
  return d > 128 ? d - 256 : d;
}

// The least width whose range holds the byte change (next - previous) mod 256,
// and 0 for no change: 0 means a repeat block may cover it too.
inline constexpr std::array<std::uint8_t, 256> NeededWidth = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned change = 1; change < 256; ++change) {
    const unsigned magnitude = change <= 128 ? change - 1 : 256 - change;
    unsigned width = 1;
    while ((1u << width) <= magnitude) ++width;  // +d needs 2^w >= d; -d needs 2^w - 1 >= d
    table[change] = static_cast<std::uint8_t>(width);
  }
  return table;
}();

constexpr unsigned WidthFor(std::uint8_t previous, std::uint8_t next) {
  return NeededWidth[static_cast<std::uint8_t>(next - previous)];
}

std::uint64_t PlanBits(std::span<const Block> plan);

// Bytes of a file that carries `plan`: the header and the stream, whose last
// byte is padded.
std::uint64_t PlanFileBytes(std::span<const Block> plan);

}  // namespace tarvelin::pack
