// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The facts of the KORVA format that every part of the codec shares. The
// header's layout is in stream/stream_header.h.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvelin {

inline constexpr std::size_t HeaderSize = 15;
inline constexpr std::array<std::uint8_t, 5> KorvaSignature = {'K', 'O', 'R', 'V', 'A'};

// A block: RunLength - 1 in 9 bits, DeltaWidth in 3, then for DeltaWidth > 0
// RunLength codes of 1 + DeltaWidth bits; DeltaWidth 0 repeats the current
// byte RunLength times.
inline constexpr unsigned RunLengthBits = 9;
inline constexpr unsigned DeltaWidthBits = 3;
inline constexpr unsigned BlockHeaderBits = RunLengthBits + DeltaWidthBits;
inline constexpr unsigned MaxRunLength = 1u << RunLengthBits;
inline constexpr unsigned MaxDeltaWidth = (1u << DeltaWidthBits) - 1;

// The kernels (lib/fast/kernel_*.cpp) are built for wider instruction sets
// and must lend no out-of-line copy of an inline function to the rest of the
// library (the linker keeps one copy of each): the block functions they call
// are always inlined, unoptimised builds included.
#define KORVA_BLOCK_INLINE [[gnu::always_inline]] constexpr

KORVA_BLOCK_INLINE unsigned RunLengthOf(unsigned blockHeader) {
  return (blockHeader >> DeltaWidthBits) + 1;
}
KORVA_BLOCK_INLINE unsigned DeltaWidthOf(unsigned blockHeader) {
  return blockHeader & MaxDeltaWidth;
}
// The bits of one code of a block of this DeltaWidth: none in a repeat block.
// Computed, not branched on: the next block's position waits on it.
KORVA_BLOCK_INLINE unsigned CodeBits(unsigned deltaWidth) {
  return deltaWidth + (deltaWidth != 0 ? 1u : 0u);
}
// The bits of a whole block, its header included, from its header.
KORVA_BLOCK_INLINE std::uint32_t BlockBits(unsigned blockHeader) {
  return BlockHeaderBits + RunLengthOf(blockHeader) * CodeBits(DeltaWidthOf(blockHeader));
}

// The byte after `sample` for a code of 1 + width bits (width > 0): sign 1
// adds magnitude + 1, sign 0 subtracts the magnitude, modulo 256.
constexpr std::uint8_t ApplyCode(std::uint8_t sample, unsigned code, unsigned width) {
  const unsigned magnitude = code & ((1u << width) - 1);
  const unsigned difference = (code >> width) != 0 ? magnitude + 1 : 256 - magnitude;
  return static_cast<std::uint8_t>(sample + difference);
}

// Blocks of this width are the ones the decoder reports progress at.
inline constexpr unsigned ProgressWidth = 5;

// The decoder's input window and output buffer hold 16001 bytes, not 16000:
// the window is refilled from the position that missed it, so for a complete
// file the windows hold bytes 15..16015, 16016..32016 and so on.
inline constexpr std::int64_t WindowSize = 16001;

}  // namespace tarvelin
