// The x86-64 kernel: codes unpacked eight at a time with pdep, sixteen at a
// time through SSE for the differences and the running sum. Built with
// -mbmi2 -mssse3 and only called after a CPU check.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "fast/block_loop.h"

namespace tarvelin::fast {
namespace {

// The B-bit codes of one group of eight, code 0 in the highest byte.
template <unsigned B>
std::uint64_t Group(const std::uint8_t* src, unsigned r) {
  const std::uint64_t v = Peek64(src, r);
  if constexpr (B == 8) {
    return v;
  } else {
    constexpr std::uint64_t fieldMask = 0x0101010101010101ull * ((1u << B) - 1);
    return _pdep_u64(v >> (64 - 8 * B), fieldMask);
  }
}

struct Bmi2Kernel {
  template <unsigned W>
  static std::uint8_t Codes(const std::uint8_t* src, unsigned r, unsigned runLength,
                            std::uint8_t* out, std::uint8_t sample) {
    constexpr unsigned B = W + 1;
    const __m128i lowMask = _mm_set1_epi8(static_cast<char>((1u << W) - 1));
    const __m128i signMask = _mm_set1_epi8(static_cast<char>(1u << W));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i lastByte = _mm_set1_epi8(15);
    __m128i carry = _mm_set1_epi8(static_cast<char>(sample));
    for (unsigned i = 0; i < runLength; i += 16) {
      const std::uint64_t lo = Group<B>(src, r);
      const std::uint64_t hi = Group<B>(src + B, r);
      src += 2 * B;
      const __m128i codes = _mm_shuffle_epi8(
          _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), reverse);
      // Sign 1: +(m+1); sign 0: -m. Both are (m XOR t) + 1 with t = 0 or 0xFF.
      const __m128i t = _mm_cmpeq_epi8(_mm_and_si128(codes, signMask), zero);
      __m128i d = _mm_add_epi8(_mm_xor_si128(_mm_and_si128(codes, lowMask), t), ones);
      d = _mm_add_epi8(d, _mm_slli_si128(d, 1));
      d = _mm_add_epi8(d, _mm_slli_si128(d, 2));
      d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
      d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
      d = _mm_add_epi8(d, carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), d);
      carry = _mm_shuffle_epi8(d, lastByte);
    }
    return out[runLength - 1];
  }

  static void Repeat(std::uint8_t* out, std::uint8_t sample, unsigned runLength) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(sample));
    for (unsigned i = 0; i < runLength; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
  }
};

}  // namespace

void RunBlocksBmi2(FastState& s) {
  RunBlocks<Bmi2Kernel>(s);
}

}  // namespace tarvelin::fast
