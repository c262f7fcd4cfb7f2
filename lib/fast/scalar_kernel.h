// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The portable kernel: eight codes at a time in a 64-bit word, no
// intrinsics. A template over the host's view of memory, so that the tests
// can also run it as a host of the other byte order would.

#include <cstdint>

#include "cpu/byte_order.h"
#include "fast/block_loop.h"

namespace korva::fast {
namespace {

constexpr std::uint64_t Bytes01 = 0x0101010101010101ull;
// Four 16-bit lanes: the low byte of each, and 1 in each.
constexpr std::uint64_t LaneLow = 0x00FF00FF00FF00FFull;
constexpr std::uint64_t Lanes1 = 0x0001000100010001ull;
// 1 + k in lane m for byte k = 2m (even) and k = 2m + 1 (odd): the + 1 of each
// difference up to byte k.
constexpr std::uint64_t EvenSteps = 0x0007000500030001ull;
constexpr std::uint64_t OddSteps = EvenSteps + Lanes1;

// Eight fields of B bits packed from bit 0 up (field k at bit k*B) moved to
// the low bits of byte k, by halving: four fields to the upper half, then two
// within each half, then one within each quarter.
template <unsigned B>
std::uint64_t SpreadFields(std::uint64_t x) {
  if constexpr (B == 8) {
    return x;
  } else {
    constexpr std::uint64_t m1 = (1ull << (4 * B)) - 1;
    x = (x & m1) | ((x & ~m1) << (32 - 4 * B));
    constexpr std::uint64_t m2 = ((1ull << (2 * B)) - 1) * 0x0000000100000001ull;
    x = (x & m2) | ((x & ~m2) << (16 - 2 * B));
    constexpr std::uint64_t m3 = ((1ull << B) - 1) * 0x0001000100010001ull;
    x = (x & m3) | ((x & ~m3) << (8 - B));
    return x;
  }
}

// Bytes are numbered from the lowest: byte k of a word is bits 8k to 8k+7.
template <typename HostWords>
struct ScalarKernel {
  using Words = HostWords;

  template <unsigned W>
  static std::uint8_t Codes(const std::uint8_t* src, unsigned r, unsigned runLength,
                            std::uint8_t* out, std::uint8_t sample) {
    constexpr unsigned B = W + 1;
    constexpr std::uint64_t lowMask = Bytes01 * ((1u << W) - 1);
    constexpr std::uint64_t signMask = Bytes01 << W;
    // The sample before each group, not reduced modulo 256: each group adds
    // its own total to it, so that no group waits for the previous one's
    // bytes.
    unsigned carry = sample;
    for (unsigned i = 0; i < runLength; i += 8) {
      // Eight codes take exactly B bytes, so every group starts at bit r.
      std::uint64_t v;
      if constexpr (B < 8) {
        // The group and the offset r fit in the first eight bytes.
        v = (LoadBigEndian64<Words>(src) << r) >> (64 - 8 * B);
      } else {
        v = Peek64<Words>(src, r);
      }
      src += B;
      // Field k of the spread word is code 7-k; the byte swap puts code k in
      // byte k.
      const std::uint64_t codes = cpu::ByteSwap64(SpreadFields<B>(v));
      // Sign 1: +(m+1); sign 0: -m. Both are (m XOR t) + 1 with t = 0 or
      // 0xFF; x is the part before the + 1.
      const std::uint64_t signClear = (~codes & signMask) >> W;
      const std::uint64_t x = (codes & lowMask) ^ (signClear * 0xFF);
      // Running sums by multiplication, the even and the odd bytes each in
      // 16-bit lanes where no sum of eight bytes reaches the next lane: lane
      // m of evenSums is x0 + x2 + .. + x2m, of oddSums x1 + x3 + .. + x2m+1.
      const std::uint64_t evenSums = (x & LaneLow) * Lanes1;
      const std::uint64_t oddSums = ((x >> 8) & LaneLow) * Lanes1;
      const std::uint64_t evenTotals = evenSums + (oddSums << 16) + EvenSteps;
      const std::uint64_t oddTotals = evenSums + oddSums + OddSteps;
      const std::uint64_t start = Lanes1 * (carry & 0xFFu);
      const std::uint64_t d =
          ((evenTotals + start) & LaneLow) | (((oddTotals + start) & LaneLow) << 8);
      // Byte k is the sample of code k, which goes out k-th.
      cpu::StoreLittleEndian64<Words>(out + i, d);
      carry += static_cast<unsigned>(oddTotals >> 48);
    }
    return out[runLength - 1];
  }

  static void Repeat(std::uint8_t* out, std::uint8_t sample, unsigned runLength) {
    const std::uint64_t v = Bytes01 * sample;
    for (unsigned i = 0; i < runLength; i += 8) cpu::StoreLittleEndian64<Words>(out + i, v);
  }
};

}  // namespace
}  // namespace korva::fast
