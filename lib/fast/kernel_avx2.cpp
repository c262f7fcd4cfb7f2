// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The AVX2 kernel: 32 codes at a time with byte shuffles, no pdep (which some
// CPUs run in microcode, hundreds of cycles a call). Eight codes of a block
// always take exactly `bits` bytes, so every group of eight starts at the
// same bit offset r and one shuffle pattern per (width, r) serves every
// group: it puts the two bytes that hold code j into 16-bit lane j, a
// multiply by 2^s shifts the code to the top and an arithmetic shift right by
// 16 - bits brings it down, its sign bit spread over the bits above. A repeat
// block is a block of zero-bit codes, each of which is the difference 0, so
// the width of a block costs no branch. Built with -mavx2 and only called
// after a CPU check.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "fast/block_loop.h"

namespace tarvelin::fast {
namespace {

// Per DeltaWidth and bit offset r of a group: the shuffle that moves code j's
// two bytes, first byte high, into 16-bit lane j, and the multiplier 2^s with
// s the code's offset within its first byte (0 for width 0: every code is
// then 0, and so is every difference). Per DeltaWidth: the right shift that drops
// the bits after the code (16 - code size, as a shift count), and the value
// of the sign bit, 2^DeltaWidth, in every byte.
struct GroupTable {
  alignas(16) std::uint8_t shuffle[8][8][16];
  alignas(16) std::uint16_t multiplier[8][8][8];
  alignas(32) std::uint8_t signValue[8][32];
  alignas(16) std::uint64_t shift[8][2];
};

constexpr GroupTable MakeGroupTable() {
  GroupTable t{};
  for (unsigned w = 0; w < 8; ++w) {
    const unsigned bits = w == 0 ? 0 : w + 1;
    t.shift[w][0] = 16 - bits;
    for (unsigned r = 0; r < 8; ++r) {
      for (unsigned j = 0; j < 8; ++j) {
        const unsigned bit = r + j * bits;
        t.shuffle[w][r][2 * j] = static_cast<std::uint8_t>((bit >> 3) + 1);
        t.shuffle[w][r][2 * j + 1] = static_cast<std::uint8_t>(bit >> 3);
        t.multiplier[w][r][j] = static_cast<std::uint16_t>(w == 0 ? 0 : 1u << (bit & 7u));
      }
    }
    for (unsigned k = 0; k < 32; ++k) t.signValue[w][k] = static_cast<std::uint8_t>(1u << w);
  }
  return t;
}
constexpr GroupTable Groups = MakeGroupTable();

inline __m256i Load2x128(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The per-block constants of one (width, r).
struct BlockShape {
  __m256i shuffle;
  __m256i multiplier;
  __m128i shift;  // 16 - bits
  __m256i signValue;
};

inline BlockShape ShapeOf(unsigned width, unsigned r) {
  BlockShape b;
  b.shuffle = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(Groups.shuffle[width][r])));
  b.multiplier = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(Groups.multiplier[width][r])));
  b.shift = _mm_load_si128(reinterpret_cast<const __m128i*>(Groups.shift[width]));
  b.signValue = _mm256_load_si256(reinterpret_cast<const __m256i*>(Groups.signValue[width]));
  return b;
}

// Eight codes per 128-bit lane: the two groups at `low` and `high` to their
// codes in 16-bit lanes, read as signed numbers: m for sign 0, m - 2^W for
// sign 1.
inline __m256i Codes16(const BlockShape& b, const std::uint8_t* low, const std::uint8_t* high) {
  const __m256i pairs = _mm256_shuffle_epi8(Load2x128(low, high), b.shuffle);
  return _mm256_sra_epi16(_mm256_mullo_epi16(pairs, b.multiplier), b.shift);
}

// The 32 codes of four groups from src to the 32 bytes they yield after the
// sample held in every byte of carry.
inline __m256i Decode32(const BlockShape& b, const std::uint8_t* src, unsigned bits,
                        __m256i carry) {
  // Lanes hold groups 0 and 2, then 1 and 3, so that packing puts 0..3 in order.
  const __m256i even = Codes16(b, src, src + 2 * bits);
  const __m256i odd = Codes16(b, src + bits, src + 3 * bits);
  // From -128 to 127: no saturation.
  const __m256i codes = _mm256_packs_epi16(even, odd);
  // Sign 1: +(m+1); sign 0: -m. With c the signed code and t = 0xFF for
  // sign 1 (c < 0), 0 for sign 0, both are (t AND 2^W) - (c XOR t): c XOR t
  // is m for sign 0 and -c - 1 = 2^W - 1 - m for sign 1.
  const __m256i t = _mm256_cmpgt_epi8(_mm256_setzero_si256(), codes);
  __m256i d = _mm256_sub_epi8(_mm256_and_si256(t, b.signValue), _mm256_xor_si256(codes, t));
  // Running sum modulo 256 within each 128-bit lane, then the high lane
  // continues from the low lane's last byte, then the carried sample.
  d = _mm256_add_epi8(d, _mm256_slli_si256(d, 1));
  d = _mm256_add_epi8(d, _mm256_slli_si256(d, 2));
  d = _mm256_add_epi8(d, _mm256_slli_si256(d, 4));
  d = _mm256_add_epi8(d, _mm256_slli_si256(d, 8));
  const __m256i lastOfLanes = _mm256_shuffle_epi8(d, _mm256_set1_epi8(15));
  d = _mm256_add_epi8(d, _mm256_permute2x128_si256(lastOfLanes, lastOfLanes, 0x08));
  return _mm256_add_epi8(d, carry);
}

// Byte n (0..31) of v in every byte.
inline __m256i BroadcastByte(__m256i v, unsigned n) {
  const __m256i inLanes = _mm256_shuffle_epi8(v, _mm256_set1_epi8(static_cast<char>(n & 15u)));
  return _mm256_permutevar8x32_epi32(inLanes, _mm256_set1_epi32(static_cast<int>(n >> 4) * 4));
}

}  // namespace

void RunBlocksAvx2(FastState& s) {
  BlockCursor c(s);
  // Every byte of `carry` is the last sample produced.
  __m256i carry = _mm256_set1_epi8(static_cast<char>(s.sample));
  const std::uint8_t* const outStop = c.OutStop();
  std::uint8_t* out = c.out;
  std::size_t bitPos = c.bitPos;
  std::size_t events = c.events;
  std::int64_t produced = c.produced;
  std::int64_t* const eventQueue = s.events;

  while (bitPos < c.bitLimit && out < outStop) {
    // The 12-bit header lies within the four bytes from bitPos/8: a 32-bit
    // load, on the path from block to block.
    std::uint32_t word;
    std::memcpy(&word, c.in + (bitPos >> 3), sizeof word);
    const unsigned header = __builtin_bswap32(word) << (bitPos & 7u) >> (32 - BlockHeaderBits);
    bitPos += BlockHeaderBits;
    const unsigned runLength = RunLengthOf(header);
    const unsigned width = DeltaWidthOf(header);
    // Queued before every block, kept only after a width-5 one. The count
    // is a shift, not a compare, which compilers may turn into a branch that
    // the widths of real sound make hard to predict.
    eventQueue[events] = produced;
    events += (1u << ProgressWidth >> width) & 1u;

    // Computed rather than looked up: the next block's position waits on it.
    const unsigned bits = CodeBits(width);
    const BlockShape shape = ShapeOf(width, bitPos & 7u);
    const std::uint8_t* src = c.in + (bitPos >> 3);
    std::uint8_t* step = out;
    // Most blocks of real sound hold at most 32 codes: one step, no loop.
    __m256i d = Decode32(shape, src, bits, carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(step), d);
    for (unsigned i = 32; i < runLength; i += 32) {
      carry = BroadcastByte(d, 31);
      src += 4 * bits;
      step += 32;
      d = Decode32(shape, src, bits, carry);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(step), d);
    }
    // The block's last sample, read back from the bytes just stored: one
    // broadcast from memory where picking it out of the last step takes
    // five instructions, and store-to-load forwarding keeps it close.
    carry = _mm256_set1_epi8(static_cast<char>(out[runLength - 1]));
    bitPos += runLength * bits;
    out += runLength;
    produced += runLength;
  }
  s.bitPos = bitPos;
  s.produced = produced;
  s.eventCount = events;
  s.sample = static_cast<std::uint8_t>(_mm256_cvtsi256_si32(carry));
}

}  // namespace tarvelin::fast
