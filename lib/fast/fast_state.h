// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>

#include "common/format.h"
#include "stream/byte_io.h"

namespace tarvelin::fast {

// The literal decoder writes and refills in pieces of 16001 bytes; the fast
// core keeps every one of those boundaries, it only groups them.
inline constexpr std::size_t Chunk = static_cast<std::size_t>(WindowSize);

// A block is at most 12 header bits and 512 codes of 8 bits.
inline constexpr std::size_t MaxRunLength = tarvelin::MaxRunLength;
inline constexpr std::size_t MaxBlockBits = BlockHeaderBits + MaxRunLength * (1 + MaxDeltaWidth);

// Unread bytes of the previous window are moved in front of the next one so
// that a block can straddle two windows; less than a block is ever kept.
inline constexpr std::size_t Headroom = 1024;
// The kernels load up to 16 bytes at a time and decode up to 31 codes past the
// end of a block; the padding keeps those loads inside the buffer.
inline constexpr std::size_t InputPad = 64;
inline constexpr std::size_t InputCapacity = Headroom + Chunk + InputPad;

// Whole chunks go out in one write of up to this many chunks.
inline constexpr std::size_t ChunksPerWrite = 16;
inline constexpr std::size_t FlushAt = ChunksPerWrite * Chunk;
// Room for one more block after FlushAt, plus the kernels' overrun.
inline constexpr std::size_t OutputCapacity = FlushAt + MaxRunLength + 64;

// Progress calls held back until the chunks before them are confirmed; when
// the queue is full the chunks are written early.
inline constexpr std::size_t EventCapacity = 8192;

// Everything a decoding run holds: fixed buffers and a few counters, whatever
// the size of the file.
struct FastState {
  // Input: the stream bytes in[bitPos/8 .. end) are valid, in[Headroom] is
  // index 0 of the current 16001-byte window.
  ByteSource* source = nullptr;
  std::int64_t inputSize = 0;
  std::int64_t nextRefill = 0;  // file position of the next window
  bool failed = false;          // the window at nextRefill could not be read
  std::size_t bitPos = 0;
  std::size_t end = 0;

  // Output: out[0] is the byte at absolute index `flushed`; every byte up to
  // `produced` is stored.
  std::int32_t dataLength = 0;
  std::int64_t produced = 0;
  std::int64_t flushed = 0;
  std::uint8_t sample = 0;

  // `produced` before each width-5 block not yet passed to the listener.
  std::size_t eventCount = 0;

  alignas(64) std::uint8_t in[InputCapacity];
  alignas(64) std::uint8_t outRoom[OutputCapacity];
  std::int64_t events[EventCapacity];

  // Where the output goes: outRoom, unless a sink that keeps the bytes
  // itself gives the decoder room of OutputCapacity bytes in its own buffers
  // (so that they are not copied there). Such a sink, in Write, may move the
  // bytes after the written ones (produced - flushed - written of them) to
  // new room and point `out` at them; Flush then leaves them where they are.
  std::uint8_t* out = outRoom;

  FastState() = default;
  FastState(const FastState&) = delete;
  FastState& operator=(const FastState&) = delete;
};

// Primes `s` for the kernel: bytes[0 .. n) (n at most Chunk; none when a
// source fills the input) go to in[Headroom], the padding after them zeroed,
// and the first block starts at bit `firstBit` of bytes[0] (0 to 7; below 0
// for bits the caller put in front, in in[Headroom - 2 .. Headroom)).
// `produced` bytes are made so far, out[0] standing for byte `flushed` and
// the last one being `sample`; the kernel stops before byte `stop`. No
// progress is queued.
void LoadSpan(FastState& s, const std::uint8_t* bytes, std::size_t n, int firstBit,
              std::int64_t produced, std::int64_t flushed, std::uint8_t sample, std::int64_t stop);

// Decodes whole blocks while each is sure to fit in the valid input, the
// output has room and the progress queue has space; leaves every other case
// (window ends, failures, writes) to the caller.
// One per kernel (cpu/dispatch.h chooses); each but the portable one exists
// only in builds for its architecture.
using BlockRunner = void (*)(FastState&);
void RunBlocksScalar(FastState& s);
void RunBlocksBmi2(FastState& s);
void RunBlocksAvx2(FastState& s);
void RunBlocksAvx512(FastState& s);

}  // namespace tarvelin::fast
