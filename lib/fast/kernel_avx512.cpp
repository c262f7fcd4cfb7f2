// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The AVX-512 kernel: 64 codes a step. Eight codes of a block always take
// exactly `bits` bytes, so the eight codes of 64-bit lane q start at byte
// q * bits of the block's codes, at the block's bit offset r. A byte
// permutation (vpermb) gathers each lane's bytes, first byte highest, twice:
// from byte q * bits and from the eight bytes after those; a funnel shift by
// r (vpshldvq) leaves the lane's first code at its top bit; a multishift
// (vpmultishiftqb) pulls the eight codes of each lane into its bytes, and a
// mask keeps a code's bits. The differences' running sum goes over the 64
// bytes in three shifts within the lanes and three across them. A repeat
// block is a block of zero-bit codes, each the difference 0, so the width of
// a block costs no branch. Needs AVX-512 F, BW, VBMI and VBMI2; built with
// those flags and only called after a CPU check.

// g++ 12's AVX-512 intrinsics start from an "undefined" register, which its
// own -Wmaybe-uninitialized then reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "fast/block_loop.h"

namespace tarvelin::fast {
namespace {

// Per DeltaWidth, whole registers: the byte indexes that gather each lane's
// first eight and next eight bytes, first byte highest; the multishift's bit
// offsets of the eight codes in a lane; in every byte, a code's mask, its
// sign bit and 2^DeltaWidth - 1.
struct WidthShape {
  alignas(64) std::uint8_t first[64];
  alignas(64) std::uint8_t next[64];
  alignas(64) std::uint64_t offsets[8];
  alignas(64) std::uint8_t mask[64];
  alignas(64) std::uint8_t sign[64];
  alignas(64) std::uint8_t bias[64];
};

struct WidthTable {
  WidthShape width[8];
};

constexpr WidthTable MakeWidthTable() {
  WidthTable t{};
  for (unsigned w = 0; w < 8; ++w) {
    WidthShape& shape = t.width[w];
    const unsigned bits = w == 0 ? 0 : w + 1;
    std::uint64_t offsets = 0;
    for (unsigned j = 0; j < 8; ++j) {
      // Code j ends (j + 1) * bits below the lane's top bit.
      const unsigned low = (64 - (j + 1) * bits) & 63u;
      offsets |= std::uint64_t{low} << (8 * j);
    }
    for (unsigned q = 0; q < 8; ++q) {
      shape.offsets[q] = offsets;
      for (unsigned k = 0; k < 8; ++k) {
        shape.first[8 * q + k] = static_cast<std::uint8_t>(q * bits + 7 - k);
        shape.next[8 * q + k] = static_cast<std::uint8_t>(q * bits + 15 - k);
      }
    }
    for (unsigned k = 0; k < 64; ++k) {
      shape.mask[k] = static_cast<std::uint8_t>((1u << bits) - 1);
      shape.sign[k] = static_cast<std::uint8_t>(w == 0 ? 0 : 1u << w);
      shape.bias[k] = static_cast<std::uint8_t>((1u << w) - 1);
    }
  }
  return t;
}
constexpr WidthTable Widths = MakeWidthTable();

struct BlockShape {
  __m512i first;
  __m512i next;
  __m512i shift;  // r in every lane
  __m512i offsets;
  __m512i mask;
  __m512i sign;
  __m512i bias;
};

inline BlockShape ShapeOf(unsigned width, unsigned r) {
  const WidthShape& w = Widths.width[width];
  BlockShape b;
  b.first = _mm512_load_si512(w.first);
  b.next = _mm512_load_si512(w.next);
  b.shift = _mm512_set1_epi64(static_cast<long long>(r));
  b.offsets = _mm512_load_si512(w.offsets);
  b.mask = _mm512_load_si512(w.mask);
  b.sign = _mm512_load_si512(w.sign);
  b.bias = _mm512_load_si512(w.bias);
  return b;
}

// The lane index of each byte's lane's last byte.
inline __m512i LastOfLanes() {
  return _mm512_set_epi64(0x3F3F3F3F3F3F3F3Fll, 0x3737373737373737ll, 0x2F2F2F2F2F2F2F2Fll,
                          0x2727272727272727ll, 0x1F1F1F1F1F1F1F1Fll, 0x1717171717171717ll,
                          0x0F0F0F0F0F0F0F0Fll, 0x0707070707070707ll);
}

// The 64 codes from src (at bit offset r) to the 64 bytes they yield after
// the sample held in every byte of carry.
inline __m512i Decode64(const BlockShape& b, const std::uint8_t* src, __m512i lastOfLanes,
                        __m512i carry) {
  const __m512i low = _mm512_loadu_si512(src);
  const __m512i high = _mm512_loadu_si512(src + 64);
  const __m512i lanes = _mm512_permutexvar_epi8(b.first, low);
  const __m512i after = _mm512_permutex2var_epi8(low, b.next, high);
  const __m512i aligned = _mm512_shldv_epi64(lanes, after, b.shift);
  const __m512i codes = _mm512_and_si512(_mm512_multishift_epi64_epi8(b.offsets, aligned), b.mask);
  // Sign 1: +(m + 1) = code - (2^W - 1); sign 0: -m = -code.
  const __mmask64 positive = _mm512_test_epi8_mask(codes, b.sign);
  __m512i d =
      _mm512_mask_sub_epi8(_mm512_sub_epi8(_mm512_setzero_si512(), codes), positive, codes, b.bias);
  // Running sum modulo 256 within each lane, then across the lanes.
  d = _mm512_add_epi8(d, _mm512_slli_epi64(d, 8));
  d = _mm512_add_epi8(d, _mm512_slli_epi64(d, 16));
  d = _mm512_add_epi8(d, _mm512_slli_epi64(d, 32));
  const __m512i zero = _mm512_setzero_si512();
  __m512i before = _mm512_alignr_epi64(_mm512_permutexvar_epi8(lastOfLanes, d), zero, 7);
  before = _mm512_add_epi8(before, _mm512_alignr_epi64(before, zero, 7));
  before = _mm512_add_epi8(before, _mm512_alignr_epi64(before, zero, 6));
  before = _mm512_add_epi8(before, _mm512_alignr_epi64(before, zero, 4));
  return _mm512_add_epi8(_mm512_add_epi8(d, before), carry);
}

}  // namespace

void RunBlocksAvx512(FastState& s) {
  BlockCursor c(s);
  // Every byte of `carry` is the last sample produced.
  __m512i carry = _mm512_set1_epi8(static_cast<char>(s.sample));
  const std::int64_t producedBefore = c.produced;
  const __m512i lastOfLanes = LastOfLanes();
  const std::uint8_t* const outStop = c.OutStop();
  std::uint8_t* out = c.out;
  std::size_t bitPos = c.bitPos;
  std::size_t events = c.events;
  std::int64_t produced = c.produced;
  std::int64_t* const eventQueue = s.events;

  while (bitPos < c.bitLimit && out < outStop) {
    std::uint32_t word;
    std::memcpy(&word, c.in + (bitPos >> 3), sizeof word);
    const unsigned header = __builtin_bswap32(word) << (bitPos & 7u) >> (32 - BlockHeaderBits);
    bitPos += BlockHeaderBits;
    const unsigned runLength = RunLengthOf(header);
    const unsigned width = DeltaWidthOf(header);
    // Queued before every block, kept only after a width-5 one (a shift, not
    // a compare that may become a branch).
    eventQueue[events] = produced;
    events += (1u << ProgressWidth >> width) & 1u;

    const unsigned bits = CodeBits(width);
    const BlockShape shape = ShapeOf(width, bitPos & 7u);
    const std::uint8_t* src = c.in + (bitPos >> 3);
    std::uint8_t* step = out;
    // Most blocks of real sound hold at most 64 codes: one step, no loop.
    __m512i d = Decode64(shape, src, lastOfLanes, carry);
    _mm512_storeu_si512(step, d);
    for (unsigned i = 64; i < runLength; i += 64) {
      carry = _mm512_permutexvar_epi8(_mm512_set1_epi8(63), d);
      src += 8 * bits;
      step += 64;
      d = Decode64(shape, src, lastOfLanes, carry);
      _mm512_storeu_si512(step, d);
    }
    // The block's last sample in every byte.
    carry = _mm512_permutexvar_epi8(_mm512_set1_epi8(static_cast<char>((runLength - 1) & 63u)), d);
    bitPos += runLength * bits;
    out += runLength;
    produced += runLength;
  }
  s.bitPos = bitPos;
  s.produced = produced;
  s.eventCount = events;
  if (produced != producedBefore) s.sample = out[-1];
}

}  // namespace tarvelin::fast
