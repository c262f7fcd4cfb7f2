// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Bit loads for the kernels, and a block loop over a per-width code decoder
// (the portable kernel's; the x86 kernel has a loop of its own without the
// width switch). Each kernel's translation unit includes this header, so
// everything here has internal linkage and uses no library templates, and of
// common/format.h only its constants and its always-inlined block functions:
// a kernel built for a wider instruction set must not lend its copies of
// shared inline functions to the portable one.

#include <cstddef>
#include <cstdint>

#include "cpu/byte_order.h"
#include "fast/fast_state.h"

namespace tarvelin::fast {
namespace {

using cpu::LoadBigEndian64;
using cpu::NativeWords;

// The 64 stream bits from bit `bitPos` of `in` on, first bit highest. Bits
// past the end of the valid input are whatever the buffer holds. Words: the
// host's view of memory (cpu/byte_order.h).
template <typename Words = NativeWords>
std::uint64_t Peek64(const std::uint8_t* in, std::size_t bitPos) {
  const std::uint8_t* p = in + (bitPos >> 3);
  const unsigned r = bitPos & 7u;
  return (LoadBigEndian64<Words>(p) << r) | (static_cast<std::uint64_t>(p[8]) << r >> 8);
}

// The block loops' copy of the decoding state, kept in registers while whole
// blocks are decoded, and written back when the loop stops.
template <typename Words = NativeWords>
struct BlockCursor {
  explicit BlockCursor(FastState& s)
      : in(s.in),
        bitPos(s.bitPos),
        // A block that starts below this bit ends before the last valid bit,
        // so no unit of it can reach a refill.
        bitLimit(8 * s.end - MaxBlockBits),
        out(s.out + (s.produced - s.flushed)),
        flushAt(s.out + FlushAt),
        produced(s.produced),
        dataLength(s.dataLength),
        events(s.eventCount) {}

  // Where the output must stop so that another block surely fits in the
  // output buffer and the progress queue and the stream is not done: a block
  // stores at least one byte and makes at most one progress call, so one
  // output limit short of all three covers them, and a block loop checks
  // two things, this and bitLimit (MoreBlocks).
  std::uint8_t* OutStop() const {
    // (No library templates here: see above.)
    const std::int64_t toDataLength = dataLength - produced;
    std::size_t room = static_cast<std::size_t>(flushAt - out) + 1;
    if (toDataLength < static_cast<std::int64_t>(room)) {
      room = toDataLength > 0 ? static_cast<std::size_t>(toDataLength) : 0;
    }
    if (EventCapacity - events < room) room = EventCapacity - events;
    return out + room;
  }

  // Another block surely fits: inside the valid input, and before outStop.
  bool MoreBlocks(const std::uint8_t* outStop) const { return bitPos < bitLimit && out < outStop; }

  // The 12-bit block header: RunLength - 1 in the high 9 bits, DeltaWidth low.
  unsigned NextHeader() {
    // Its bits and the offset within the first byte fit in one word: one load
    // on the path from block to block, where Peek64 needs two.
    const auto header = static_cast<unsigned>(
        (LoadBigEndian64<Words>(in + (bitPos >> 3)) << (bitPos & 7u)) >> (64 - BlockHeaderBits));
    bitPos += BlockHeaderBits;
    return header;
  }

  void Save(FastState& s, std::uint8_t sample) const {
    s.bitPos = bitPos;
    s.produced = produced;
    s.sample = sample;
    s.eventCount = events;
  }

  const std::uint8_t* const in;
  std::size_t bitPos;
  const std::size_t bitLimit;
  std::uint8_t* out;
  const std::uint8_t* const flushAt;
  std::int64_t produced;
  const std::int64_t dataLength;
  std::size_t events;
};

// Kernel provides:
//   Words, its view of memory (cpu/byte_order.h);
//   template <unsigned W> static std::uint8_t Codes(const std::uint8_t* src, unsigned r,
//                                                   unsigned runLength, std::uint8_t* out,
//                                                   std::uint8_t sample);
//     decodes runLength codes of W+1 bits starting at bit r of src into out
//     (it may write up to 15 bytes past them) and returns the last sample;
//   static void Repeat(std::uint8_t* out, std::uint8_t sample, unsigned runLength);
//     fills runLength bytes (may write up to 15 bytes past them).
template <typename Kernel>
void RunBlocks(FastState& s) {
  BlockCursor<typename Kernel::Words> c(s);
  std::uint8_t sample = s.sample;
  const std::uint8_t* const outStop = c.OutStop();
  while (c.MoreBlocks(outStop)) {
    const unsigned header = c.NextHeader();
    const unsigned runLength = RunLengthOf(header);
    const unsigned width = DeltaWidthOf(header);
    if (width == ProgressWidth) s.events[c.events++] = c.produced;
    const std::uint8_t* src = c.in + (c.bitPos >> 3);
    const unsigned r = c.bitPos & 7u;
    std::uint8_t* const out = c.out;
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
    c.bitPos += runLength * CodeBits(width);
    c.out += runLength;
    c.produced += runLength;
  }
  c.Save(s, sample);
}

}  // namespace
}  // namespace tarvelin::fast
