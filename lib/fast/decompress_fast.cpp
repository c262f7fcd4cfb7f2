// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "fast/decompress_fast.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "fast/fast_state.h"

namespace tarvelin {
namespace {

using fast::Chunk;
using fast::FastState;

std::size_t Stored(const FastState& s) {
  return static_cast<std::size_t>(s.produced - s.flushed);
}

// The 64 stream bits from bitPos on, first bit highest.
std::uint64_t Peek64(const FastState& s) {
  const std::uint8_t* p = s.in + (s.bitPos >> 3);
  const unsigned r = s.bitPos & 7u;
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
  return v << r | static_cast<std::uint64_t>(p[8]) << r >> 8;
}

// Moves what is left of the current window in front of index Headroom and
// reads the next window there, with the reference reader's two checks. A
// failed refill leaves the input ending where it was; the reference fails as
// soon as it consumes the last bit before that point.
void Refill(FastState& s) {
  const std::size_t from = s.bitPos >> 3;
  const std::size_t keep = s.end - from;
  std::memmove(s.in + fast::Headroom - keep, s.in + from, keep);
  s.bitPos = 8 * (fast::Headroom - keep) + (s.bitPos & 7u);
  s.end = fast::Headroom;

  const std::int64_t position = s.nextRefill;
  if (position > s.inputSize) {
    s.failed = true;
    return;
  }
  const auto n = static_cast<std::int64_t>(
      s.source->ReadAt(position, std::span(s.in + fast::Headroom, Chunk)));
  if (position + n < s.inputSize && n < static_cast<std::int64_t>(Chunk)) {
    s.failed = true;
    return;
  }
  // A read at the end of the file brings nothing; the reference then serves
  // that one position from index 0 of the window, which still holds the first
  // byte of the previous read.
  const std::int64_t held = std::max<std::int64_t>(n, 1);
  s.end = fast::Headroom + static_cast<std::size_t>(held);
  s.nextRefill = position + held;
}

// The next `bits` bits can be consumed the way the reference would: refills
// until they lie before the last valid bit (consuming that bit makes the
// reference fetch the next byte, which must then be there).
bool Ensure(FastState& s, std::size_t bits) {
  while (!s.failed && s.bitPos + bits >= 8 * s.end) Refill(s);
  return s.bitPos + bits < 8 * s.end;
}

// Passes on the held-back progress calls made before absolute output byte
// `limit` was stored (all of them when limit is past the end).
void ReleaseEvents(FastState& s, ProgressListener& progress, std::int64_t limit) {
  for (std::size_t i = 0; i < s.eventCount && s.events[i] <= limit; ++i) {
    progress.ShowProgress(s.events[i], s.dataLength);
  }
  s.eventCount = 0;
}

// Writes every chunk whose writing the reference has already triggered (a
// chunk goes out when the byte after it is stored), in one write. On a short
// write only the progress calls made before the first missing chunk was due
// are passed on.
bool Flush(FastState& s, ByteSink& output, ProgressListener& progress) {
  const std::size_t stored = Stored(s);
  const std::size_t chunks = (stored - 1) / Chunk;
  if (chunks > 0) {
    const std::size_t size = chunks * Chunk;
    std::uint8_t* const from = s.out;
    const std::size_t written = output.Write(std::span<const std::uint8_t>(from, size));
    if (written < size) {
      const std::size_t missing = written / Chunk;
      ReleaseEvents(s, progress, s.flushed + static_cast<std::int64_t>((missing + 1) * Chunk));
      return false;
    }
    // Unless the sink took the bytes with their room and moved the rest.
    if (s.out == from) std::memmove(s.out, s.out + size, stored - size);
    s.flushed += static_cast<std::int64_t>(size);
  }
  ReleaseEvents(s, progress, INT64_MAX);
  return true;
}

// One block the way the reference reads it, each unit (the 12-bit header,
// each code) checked before use: used where a block may reach the end of the
// input or a failed refill. Returns false at the first unit that cannot be
// read; nothing of that unit is stored.
bool CarefulBlock(FastState& s) {
  if (!Ensure(s, 12)) return false;
  const auto header = static_cast<unsigned>(Peek64(s) >> (64 - BlockHeaderBits));
  s.bitPos += BlockHeaderBits;
  const unsigned runLength = RunLengthOf(header);
  const unsigned width = DeltaWidthOf(header);
  if (width == ProgressWidth) s.events[s.eventCount++] = s.produced;
  std::uint8_t* out = s.out + Stored(s);
  if (width == 0) {
    std::memset(out, s.sample, runLength);
    s.produced += runLength;
    return true;
  }
  for (unsigned i = 0; i < runLength; ++i) {
    if (!Ensure(s, width + 1)) return false;
    const auto code = static_cast<unsigned>(Peek64(s) >> (63 - width));
    s.bitPos += width + 1;
    s.sample = ApplyCode(s.sample, code, width);
    *out++ = s.sample;
    ++s.produced;
  }
  return true;
}

// After the last block, or at a read failure: the chunks due, then (unless
// the input failed) the final piece of 1 to 16001 bytes.
Failure Finish(FastState& s, ByteSink& output, ProgressListener& progress, Failure readFailure) {
  if (!Flush(s, output, progress)) return Failure::BlockWrite;
  if (readFailure != Failure::None) return readFailure;
  const std::size_t rest = Stored(s);
  if (output.Write(std::span<const std::uint8_t>(s.out, rest)) != rest) return Failure::BlockWrite;
  return Failure::None;
}

}  // namespace

fast::BlockRunner fast::RunnerFor(FastKernel kernel) {
  switch (cpu::Resolve(kernel)) {
#if defined(TARVELIN_KERNELS_X86_64)
    case FastKernel::X86Bmi2:
      return &RunBlocksBmi2;
    case FastKernel::X86Avx2:
      return &RunBlocksAvx2;
    case FastKernel::X86Avx512:
      return &RunBlocksAvx512;
#endif
    default:
      return &RunBlocksScalar;
  }
}

bool FastKernelAvailable(FastKernel kernel) {
  return cpu::Runs(kernel);
}

const char* FastKernelName(FastKernel kernel) {
  return cpu::Name(kernel);
}

Failure DecompressFastWith(FastKernel kernel, FastState& state, const StreamHeader& header,
                           ByteSource& input, std::int64_t inputSize, ByteSink& output,
                           ProgressListener& progress) {
  return fast::DecompressWithRunner(fast::RunnerFor(kernel), state, header, input, inputSize,
                                    output, progress);
}

Failure DecompressFast(FastState& state, const StreamHeader& header, ByteSource& input,
                       std::int64_t inputSize, ByteSink& output, ProgressListener& progress) {
  return DecompressFastWith(FastKernel::Auto, state, header, input, inputSize, output, progress);
}

Failure fast::DecompressWithRunner(fast::BlockRunner runBlocks, FastState& s,
                                   const StreamHeader& header, ByteSource& input,
                                   std::int64_t inputSize, ByteSink& output,
                                   ProgressListener& progress) {
  // The input buffer is zeroed: index Headroom stands for the reference's
  // window before its first read, and the padding is loaded but never used.
  std::memset(s.in, 0, sizeof s.in);
  s.source = &input;
  s.inputSize = inputSize;
  s.nextRefill = static_cast<std::int64_t>(HeaderSize);
  s.failed = false;
  fast::LoadSpan(s, nullptr, 0, 0, 1, 0, header.FirstSample, header.DataLength);
  s.out[0] = s.sample;

  // The first stream byte is fetched even when no block follows.
  Refill(s);
  if (s.failed) return Failure::BlockRead;

  while (s.produced < s.dataLength) {
    if (Stored(s) > fast::FlushAt || s.eventCount == fast::EventCapacity) {
      if (!Flush(s, output, progress)) return Failure::BlockWrite;
      continue;
    }
    if (!s.failed && s.bitPos + fast::MaxBlockBits >= 8 * s.end) Refill(s);
    if (s.bitPos + fast::MaxBlockBits < 8 * s.end) {
      runBlocks(s);
    } else if (!CarefulBlock(s)) {
      return Finish(s, output, progress, Failure::BlockRead);
    }
  }
  return Finish(s, output, progress, Failure::None);
}

void fast::LoadSpan(FastState& s, const std::uint8_t* bytes, std::size_t n, int firstBit,
                    std::int64_t produced, std::int64_t flushed, std::uint8_t sample,
                    std::int64_t stop) {
  if (n > 0) std::memcpy(s.in + fast::Headroom, bytes, n);
  std::memset(s.in + fast::Headroom + n, 0, fast::InputPad);
  s.bitPos = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(8 * fast::Headroom) + firstBit);
  s.end = fast::Headroom + n;
  s.produced = produced;
  s.flushed = flushed;
  s.sample = sample;
  s.eventCount = 0;
  s.dataLength = static_cast<std::int32_t>(stop);
}

}  // namespace tarvelin
