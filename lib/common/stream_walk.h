// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bit_peek.h"
#include "common/format.h"

namespace korva {

// Where a stream of `dataLength` bytes ends, from its block headers alone.
// The decoder splits the work there: the blocks before the last one are
// complete and needed whole (the fast core takes them); the last one is
// needed up to dataLength, or cut short by the end of the file.
struct StreamWalk {
  bool complete = false;        // every needed bit is in the file
  std::uint64_t blocks = 0;     // blocks met, the last one included
  std::uint32_t overshoot = 0;  // bytes the last block codes past dataLength
  std::uint64_t endBit = 0;     // one past the last needed (or present) bit
  // The blocks before the last: they end at bit lastBit, with `lastStart`
  // bytes produced (FirstSample included).
  std::uint64_t lastBit = 0;
  std::uint32_t lastStart = 0;
  // Bytes of the last block that can be decoded: all it has up to
  // dataLength when complete, its whole codes when cut short.
  std::uint32_t lastBytes = 0;
};

StreamWalk WalkStream(const std::uint8_t* file, std::size_t size, std::uint32_t dataLength);

// The same walk from a block start known to be on the stream's path: at bit
// `bit`, with `produced` bytes (FirstSample included, fewer than dataLength)
// and `blocks` blocks before it.
StreamWalk WalkStreamFrom(const std::uint8_t* file, std::size_t size, std::uint32_t dataLength,
                          std::uint64_t bit, std::uint32_t produced, std::uint64_t blocks);

// The careful block decoder, for what the fast core leaves: short runs, the
// tail after it, the blocks too near the input's end for its loads. Every bit
// it reads must be in the file (PeekBits reads past the end as zeros).

// Decodes the block at bit `bit` into out[0 ..), at most `room` bytes of it
// (the block cut there). Moves `bit` past its header and the codes decoded and
// `sample` to the last byte produced; returns the bytes produced.
std::uint32_t DecodeBlock(const std::uint8_t* file, std::size_t size, std::uint64_t& bit,
                          std::uint8_t& sample, std::uint8_t* out, std::uint32_t room);

// Decodes the blocks from bit `bit` on into out[produced ..) until `limit`
// bytes are produced, the last block cut at limit. Every bit it reads must be
// in the file. Returns the last byte. For short runs, and the tail after the
// fast core.
std::uint8_t DecodeSimple(const std::uint8_t* file, std::size_t size, std::uint64_t bit,
                          std::uint32_t produced, std::uint32_t limit, std::uint8_t sample,
                          std::uint8_t* out);

}  // namespace korva
