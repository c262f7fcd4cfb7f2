// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The x86-64 kernel: one code path for every width, so that the width of a
// block costs no branch. Codes are unpacked eight at a time with pdep and
// turned into bytes sixteen at a time with SSE; a repeat block is a block of
// zero-bit codes, each of which is the difference 0. Built with -mbmi2
// -mssse3 and only called after a CPU check.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "fast/block_loop.h"

namespace korva::fast {
namespace {

// Per DeltaWidth: the code size in bits (0 for a repeat block), the pdep mask
// that spreads eight such codes over eight bytes, and the per-byte masks of
// the magnitude and of the sign. For width 0 the sign mask is 1 and the code
// 0, which makes the difference 0.
struct WidthTable {
  std::uint64_t deposit[8];
  std::uint8_t codeBits[8];
  std::uint8_t magnitude[8];
  std::uint8_t sign[8];
};

constexpr WidthTable MakeWidthTable() {
  WidthTable t{};
  for (unsigned w = 0; w < 8; ++w) {
    const unsigned bits = w == 0 ? 0 : w + 1;
    t.codeBits[w] = static_cast<std::uint8_t>(bits);
    t.deposit[w] = 0x0101010101010101ull * ((1u << bits) - 1);
    t.magnitude[w] = static_cast<std::uint8_t>(w == 0 ? 0 : (1u << w) - 1);
    t.sign[w] = static_cast<std::uint8_t>(w == 0 ? 1 : 1u << w);
  }
  return t;
}
constexpr WidthTable Widths = MakeWidthTable();

// The magnitude and sign masks in every byte of a vector, ready to load.
struct MaskVectors {
  alignas(16) std::uint8_t magnitude[8][16];
  alignas(16) std::uint8_t sign[8][16];
};

constexpr MaskVectors MakeMaskVectors() {
  MaskVectors m{};
  for (unsigned w = 0; w < 8; ++w) {
    for (unsigned k = 0; k < 16; ++k) {
      m.magnitude[w][k] = Widths.magnitude[w];
      m.sign[w][k] = Widths.sign[w];
    }
  }
  return m;
}
constexpr MaskVectors Masks = MakeMaskVectors();

// Sixteen codes (two groups from pdep, code 0 of each in its highest byte)
// to the sixteen bytes they yield after the sample held in byte 15 of carry.
inline __m128i Decode16(std::uint64_t lo, std::uint64_t hi, __m128i magnitude, __m128i sign,
                        __m128i carry) {
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m128i codes = _mm_shuffle_epi8(
      _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), reverse);
  // Sign 1: +(m+1); sign 0: -m. Both are (m XOR t) + 1 with t = 0 or 0xFF.
  const __m128i t = _mm_cmpeq_epi8(_mm_and_si128(codes, sign), _mm_setzero_si128());
  __m128i d = _mm_add_epi8(_mm_xor_si128(_mm_and_si128(codes, magnitude), t), _mm_set1_epi8(1));
  // Running sum modulo 256 across the sixteen bytes, then the carried sample.
  d = _mm_add_epi8(d, _mm_slli_si128(d, 1));
  d = _mm_add_epi8(d, _mm_slli_si128(d, 2));
  d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
  d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
  return _mm_add_epi8(d, carry);
}

}  // namespace

void RunBlocksBmi2(FastState& s) {
  BlockCursor c(s);
  const __m128i last = _mm_set1_epi8(15);
  // Every byte of `carry` is the last sample produced.
  __m128i carry = _mm_set1_epi8(static_cast<char>(s.sample));

  const std::uint8_t* const outStop = c.OutStop();
  while (c.MoreBlocks(outStop)) {
    const unsigned header = c.NextHeader();
    const unsigned runLength = (header >> DeltaWidthBits) + 1;
    const unsigned width = header & MaxDeltaWidth;
    s.events[c.events] = c.produced;
    c.events += width == ProgressWidth ? 1 : 0;

    const unsigned bits = Widths.codeBits[width];
    const std::uint64_t deposit = Widths.deposit[width];
    // Eight codes take `bits` bytes, so every group starts at the same bit
    // offset r. The shift is taken modulo 64: for width 0 the mask is empty.
    const unsigned shift = (64 - 8 * bits) & 63u;
    const __m128i magnitude =
        _mm_load_si128(reinterpret_cast<const __m128i*>(Masks.magnitude[width]));
    const __m128i sign = _mm_load_si128(reinterpret_cast<const __m128i*>(Masks.sign[width]));
    const std::uint8_t* src = c.in + (c.bitPos >> 3);
    const unsigned r = c.bitPos & 7u;
    std::uint8_t* const out = c.out;
    __m128i d = carry;
    // Below width 7 the 8 codes of a group and the offset r fit in the first
    // 64 bits; width 7 needs the ninth byte too.
    if (width != 7) {
      for (unsigned i = 0; i < runLength; i += 16) {
        const std::uint64_t lo = _pdep_u64(LoadBigEndian64(src) << r >> shift, deposit);
        const std::uint64_t hi = _pdep_u64(LoadBigEndian64(src + bits) << r >> shift, deposit);
        src += 2 * bits;
        d = Decode16(lo, hi, magnitude, sign, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), d);
        carry = _mm_shuffle_epi8(d, last);
      }
    } else {
      for (unsigned i = 0; i < runLength; i += 16) {
        const std::uint64_t lo = Peek64(src, r);
        const std::uint64_t hi = Peek64(src + 8, r);
        src += 16;
        d = Decode16(lo, hi, magnitude, sign, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), d);
        carry = _mm_shuffle_epi8(d, last);
      }
    }
    // The block's last sample sits in the last group at (runLength-1) mod 16.
    carry = _mm_shuffle_epi8(d, _mm_set1_epi8(static_cast<char>((runLength - 1) & 15u)));
    c.bitPos += runLength * bits;
    c.out += runLength;
    c.produced += runLength;
  }
  c.Save(s, static_cast<std::uint8_t>(_mm_cvtsi128_si32(carry)));
}

}  // namespace korva::fast
