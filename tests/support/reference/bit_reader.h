// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <cstdint>

#include "stream/byte_io.h"
#include "stream/failure.h"
#include "common/format.h"

namespace tarvelin {

// Bit weights, indexed from 1 as the decoder uses them: entry k is 2^(k-1).
inline constexpr std::array<std::uint8_t, 9> MaskTable = {0, 1, 2, 4, 8, 16, 32, 64, 128};
inline constexpr std::array<std::uint16_t, 10> PowerTable = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};

// The state the literal decoder shares with GetData and GetBit. Positions are
// 64-bit so that files near 2 GiB decode without overflow.
struct DecoderRecord {
  ByteSource* Input = nullptr;
  std::int64_t InputSize = 0;
  std::int64_t WindowStart = 0;
  std::int64_t WindowEnd = 0;
  std::int64_t BytePos = 0;
  std::uint8_t BitsLeft = 8;
  std::uint8_t CurrentByte = 0;
  std::uint8_t CurrentSample = 0;
  std::int64_t Produced = 0;
  std::int32_t BufferIndex = 0;
  // Set by GetData when the window cannot be filled; from then on GetData and
  // GetBit return zeros and the decoder stops at its next check.
  Failure Failed = Failure::None;
  std::array<std::uint8_t, WindowSize> InputWindow{};
  std::array<std::uint8_t, WindowSize> OutputBuffer{};
};

// The byte at an absolute file position. A position outside the window
// refills it with one read from that position. Position == InputSize is
// allowed and returns InputWindow[0] unchanged (the first byte of the previous
// window): a stream that ends on a byte boundary fetches one byte ahead.
std::uint8_t GetData(DecoderRecord& r, std::int64_t position);

// The next bit, most significant first; fetches the next byte as soon as the
// current one is used up. Inline: the reference asks for every bit, and the
// tests and the fuzzers run it over a lot of streams.
inline bool GetBit(DecoderRecord& r) {
  const std::uint8_t mask = MaskTable[r.BitsLeft];
  const bool bit = (r.CurrentByte & mask) == mask;
  if (--r.BitsLeft == 0) {
    r.BitsLeft = 8;
    ++r.BytePos;
    r.CurrentByte = GetData(r, r.BytePos);
  }
  return bit;
}

}  // namespace tarvelin
