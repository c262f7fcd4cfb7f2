// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The bit stream of a run of blocks written straight into a byte buffer, most
// significant bit first, from any bit of the first byte on: pieces of one
// stream can be written apart and joined by OR-ing the byte where they meet.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "cpu/byte_order.h"
#include "pack/block.h"

namespace korva::pack {

// Bytes past the last one that a StreamBits may overwrite (with zeros).
inline constexpr std::size_t StreamBitsSlack = 8;

// Code[w][change]: the code of width w for the byte change
// (next - previous) mod 256 that fits it. +d is sign 1 with magnitude d - 1;
// -d (and 0) is sign 0 with magnitude d.
inline constexpr std::array<std::array<std::uint8_t, 256>, MaxWidth + 1> Code = [] {
  std::array<std::array<std::uint8_t, 256>, MaxWidth + 1> table{};
  for (unsigned w = 1; w <= MaxWidth; ++w) {
    for (unsigned change = 0; change < 256; ++change) {
      const int d = change > 128 ? static_cast<int>(change) - 256 : static_cast<int>(change);
      const unsigned code =
          d > 0 ? 1u << w | static_cast<unsigned>(d - 1) : static_cast<unsigned>(-d);
      table[w][change] = static_cast<std::uint8_t>(code & ((2u << w) - 1));
    }
  }
  return table;
}();

class StreamBits {
 public:
  // Writing starts at bit `phase` (0 to 7) of out[0]; the bits before it are
  // left zero.
  StreamBits(std::uint8_t* out, unsigned phase) : out_(out), filled_(phase) {}

  // value holds `count` bits, count 1 to 56.
  void Put(std::uint64_t value, unsigned count) {
    word_ |= value << (64 - filled_ - count);
    filled_ += count;
    cpu::StoreBigEndian64(out_, word_);
    out_ += filled_ >> 3;
    word_ <<= filled_ & ~7u;
    filled_ &= 7;
  }

  // One block: bytes[0] is the byte before it, bytes[1..runLength] its bytes.
  void PutBlock(const Block& block, const std::uint8_t* bytes) {
    Put((block.runLength - 1u) << 3 | block.width, BlockHeaderBits);
    if (block.width == 0) return;
    const auto& code = Code[block.width];
    const unsigned bits = 1u + block.width;
    // As many codes as fit 56 bits go out with one store.
    const unsigned perPut = 56 / bits;
    for (unsigned n = 0; n < block.runLength;) {
      const unsigned count = std::min(perPut, block.runLength - n);
      std::uint64_t group = 0;
      for (const unsigned end = n + count; n < end; ++n) {
        group = group << bits | code[static_cast<std::uint8_t>(bytes[n + 1] - bytes[n])];
      }
      Put(group, count * bits);
    }
  }

  // Stores the last, partly filled byte (its unused bits zero); returns the
  // end of the bytes written, that byte included.
  std::uint8_t* Finish() {
    cpu::StoreBigEndian64(out_, word_);
    return out_ + (filled_ > 0 ? 1 : 0);
  }

 private:
  std::uint8_t* out_;
  std::uint64_t word_ = 0;  // the bits from out_[0] on, the first the highest
  unsigned filled_;         // bits of word_ in use, below 8 between calls
};

}  // namespace korva::pack
