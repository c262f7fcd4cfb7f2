// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The portable kernel: eight codes at a time in a 64-bit word, no
// intrinsics. A template over the host's view of memory, so that the tests
// can also run it as a host of the other byte order would.

#include <cstdint>

#include "cpu/byte_order.h"
#include "fast/block_loop.h"

namespace tarvelin::fast {
namespace {

constexpr std::uint64_t Bytes01 = 0x0101010101010101ull;
constexpr std::uint64_t Bytes7F = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t Bytes80 = 0x8080808080808080ull;

// Bytewise a + b modulo 256, no carry between bytes.
inline std::uint64_t AddBytes(std::uint64_t a, std::uint64_t b) {
  return ((a & Bytes7F) + (b & Bytes7F)) ^ ((a ^ b) & Bytes80);
}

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
    for (unsigned i = 0; i < runLength; i += 8) {
      // Eight codes take exactly B bytes, so every group starts at bit r.
      const std::uint64_t v = Peek64<Words>(src, r);
      src += B;
      // Field k of the spread word is code 7-k; the byte swap puts code k in
      // byte k.
      const std::uint64_t codes = cpu::ByteSwap64(SpreadFields<B>(v >> (64 - 8 * B)));
      // Sign 1: +(m+1); sign 0: -m. Both are (m XOR t) + 1 with t = 0 or 0xFF.
      const std::uint64_t sign = (codes & signMask) >> W;
      const std::uint64_t t = (sign ^ Bytes01) * 0xFF;
      std::uint64_t d = AddBytes((codes & lowMask) ^ t, Bytes01);
      // Running sum modulo 256 from byte 0 up, then the carried sample.
      d = AddBytes(d, d << 8);
      d = AddBytes(d, d << 16);
      d = AddBytes(d, d << 32);
      d = AddBytes(d, Bytes01 * sample);
      // Byte k is the sample of code k, which goes out k-th.
      cpu::StoreLittleEndian64<Words>(out + i, d);
      sample = static_cast<std::uint8_t>(d >> 56);
    }
    return out[runLength - 1];
  }

  static void Repeat(std::uint8_t* out, std::uint8_t sample, unsigned runLength) {
    const std::uint64_t v = Bytes01 * sample;
    for (unsigned i = 0; i < runLength; i += 8) cpu::StoreLittleEndian64<Words>(out + i, v);
  }
};

}  // namespace
}  // namespace tarvelin::fast
