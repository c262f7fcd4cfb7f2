#pragma once

// Bit loads for the kernels, and a block loop over a per-width code decoder
// (the portable kernel's; the x86 kernel has a loop of its own without the
// width switch). Each kernel's translation unit includes this header, so
// everything here has internal linkage and uses no library templates: a
// kernel built for a wider instruction set must not lend its copies of shared
// inline functions to the portable one.

#include <cstdint>
#include <cstring>

#include "fast/fast_state.h"

namespace tarvelin::fast {
namespace {

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The 64 stream bits from bit `bitPos` of `in` on, first bit highest. Bits
// past the end of the valid input are whatever the buffer holds.
inline std::uint64_t Peek64(const std::uint8_t* in, std::size_t bitPos) {
  const std::uint8_t* p = in + (bitPos >> 3);
  const unsigned r = bitPos & 7u;
  return (LoadBigEndian64(p) << r) | (static_cast<std::uint64_t>(p[8]) << r >> 8);
}

// Kernel provides:
//   template <unsigned W> static std::uint8_t Codes(const std::uint8_t* src, unsigned r,
//                                                   unsigned runLength, std::uint8_t* out,
//                                                   std::uint8_t sample);
//     decodes runLength codes of W+1 bits starting at bit r of src into out
//     (it may write up to 15 bytes past them) and returns the last sample;
//   static void Repeat(std::uint8_t* out, std::uint8_t sample, unsigned runLength);
//     fills runLength bytes (may write up to 15 bytes past them).
template <typename Kernel>
void RunBlocks(FastState& s) {
  const std::uint8_t* const in = s.in;
  std::size_t bitPos = s.bitPos;
  // A block that starts below this bit ends before the last valid bit, so no
  // unit of it can reach a refill.
  const std::size_t bitLimit = 8 * s.end - MaxBlockBits;
  std::uint8_t* out = s.out + (s.produced - s.flushed);
  const std::uint8_t* const flushAt = s.out + FlushAt;
  std::int64_t produced = s.produced;
  const std::int64_t dataLength = s.dataLength;
  std::uint8_t sample = s.sample;
  std::size_t events = s.eventCount;

  while (produced < dataLength && bitPos < bitLimit && out <= flushAt && events < EventCapacity) {
    const auto header = static_cast<unsigned>(Peek64(in, bitPos) >> 52);
    bitPos += 12;
    const unsigned runLength = (header >> 3) + 1;
    const unsigned width = header & 7u;
    if (width == 5) s.events[events++] = produced;
    const std::uint8_t* src = in + (bitPos >> 3);
    const unsigned r = bitPos & 7u;
    switch (width) {
      case 0:
        Kernel::Repeat(out, sample, runLength);
        break;
      case 1:
        sample = Kernel::template Codes<1>(src, r, runLength, out, sample);
        break;
      case 2:
        sample = Kernel::template Codes<2>(src, r, runLength, out, sample);
        break;
      case 3:
        sample = Kernel::template Codes<3>(src, r, runLength, out, sample);
        break;
      case 4:
        sample = Kernel::template Codes<4>(src, r, runLength, out, sample);
        break;
      case 5:
        sample = Kernel::template Codes<5>(src, r, runLength, out, sample);
        break;
      case 6:
        sample = Kernel::template Codes<6>(src, r, runLength, out, sample);
        break;
      default:
        sample = Kernel::template Codes<7>(src, r, runLength, out, sample);
        break;
    }
    if (width != 0) bitPos += runLength * (width + 1);
    out += runLength;
    produced += runLength;
  }

  s.bitPos = bitPos;
  s.produced = produced;
  s.sample = sample;
  s.eventCount = events;
}

}  // namespace
}  // namespace tarvelin::fast
