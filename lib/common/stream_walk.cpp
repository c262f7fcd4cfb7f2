// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/stream_walk.h"

#include <algorithm>
#include <cstring>

namespace korva {

// The header's FirstSample already gives one byte, so the walk starts at bit 120 with one byte
// produced. With dataLength 0 or 1 the loop never runs and the result is complete with no blocks.
StreamWalk WalkStream(const std::uint8_t* file, std::size_t size, std::uint32_t dataLength) {
  return WalkStreamFrom(file, size, dataLength, 8 * tarvelin::HeaderSize, dataLength > 0 ? 1 : 0,
                        0);
}

StreamWalk WalkStreamFrom(const std::uint8_t* file, std::size_t size, std::uint32_t dataLength,
                          std::uint64_t bit, std::uint32_t produced, std::uint64_t blocks) {
  StreamWalk walk;
  walk.blocks = blocks;
  const std::uint64_t available = 8 * static_cast<std::uint64_t>(size);
  walk.lastBit = bit;
  walk.lastStart = produced;
  walk.endBit = bit;
  while (produced < dataLength) {
    // Set before either early return, so on every exit they name the start of the last block
    // reached.
    walk.lastBit = bit;
    walk.lastStart = produced;
    // A block whose header is cut short is not counted in `blocks`.
    if (bit + tarvelin::BlockHeaderBits > available) {
      walk.endBit = available;
      walk.lastBytes = 0;
      return walk;
    }
    ++walk.blocks;
    // The loads wait on each other: fetch ahead of them (a few lines past
    // the end is still a valid prefetch address, and only a hint).
    __builtin_prefetch(file + std::min<std::uint64_t>(bit >> 3, size) + 512);
    const unsigned header = PeekBits(file, size, bit, tarvelin::BlockHeaderBits);
    bit += tarvelin::BlockHeaderBits;
    const unsigned runLength = tarvelin::RunLengthOf(header);
    const unsigned width = tarvelin::DeltaWidthOf(header);
    const std::uint32_t wanted = std::min<std::uint32_t>(runLength, dataLength - produced);
    if (width > 0) {
      const unsigned codeBits = width + 1;
      const std::uint64_t codes = std::uint64_t{wanted} * codeBits;
      // The header check above keeps `bit` within `available`, so the subtraction cannot wrap.
      // With 30 bits left and ten codes of 4 bits wanted, 40 > 30 and lastBytes becomes 7.
      if (codes > available - bit) {  // cut short: the whole codes present
        walk.endBit = available;
        walk.lastBytes = static_cast<std::uint32_t>((available - bit) / codeBits);
        return walk;
      }
      bit += codes;
    }
    // Nonzero only for the last block: a run of 100 with 30 bytes to go gives 70, and `bit` has
    // passed only the 30 codes needed.
    walk.overshoot = runLength - wanted;
    walk.lastBytes = wanted;
    produced += wanted;
  }
  walk.complete = true;
  walk.endBit = bit;
  return walk;
}

std::uint32_t DecodeBlock(const std::uint8_t* file, std::size_t size, std::uint64_t& bit,
                          std::uint8_t& sample, std::uint8_t* out, std::uint32_t room) {
  const unsigned header = PeekBits(file, size, bit, tarvelin::BlockHeaderBits);
  bit += tarvelin::BlockHeaderBits;
  const unsigned width = tarvelin::DeltaWidthOf(header);
  // If `room` cuts the block, `bit` stops inside it, not at the next header.
  const std::uint32_t count = std::min<std::uint32_t>(tarvelin::RunLengthOf(header), room);
  if (width == 0) {
    std::memset(out, sample, count);
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each code is a difference from the byte before, so codes must be decoded in order.
      sample = tarvelin::ApplyCode(sample, PeekBits(file, size, bit, width + 1), width);
      bit += width + 1;
      out[i] = sample;
    }
  }
  return count;
}

std::uint8_t DecodeSimple(const std::uint8_t* file, std::size_t size, std::uint64_t bit,
                          std::uint32_t produced, std::uint32_t limit, std::uint8_t sample,
                          std::uint8_t* out) {
  // A run is at least 1 and so is the room left, so every pass advances.
  while (produced < limit) {
    produced += DecodeBlock(file, size, bit, sample, out + produced, limit - produced);
  }
  return sample;
}

}  // namespace korva
