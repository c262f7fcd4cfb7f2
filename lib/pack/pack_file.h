// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/block.h"
#include "stream/stream_header.h"

namespace korva::pack {

enum class PackFailure : std::uint8_t {
  None = 0,
  NoData,       // zero bytes cannot be stored: the decoder always writes the first one
  TooLong,      // DataLength is a signed 32-bit count
  BadFormat,    // sample width not 1 to 16 bits, or not one or two channels
  PlanMismatch  // the blocks do not cover exactly the bytes after the first
};

struct SoundFormat {
  std::int32_t sampleRate = 0;
  unsigned bitsPerSample = 8;
  unsigned channels = 1;
};

inline constexpr std::uint64_t MaxDataLength = 0x7FFFFFFF;

PackFailure CheckDataLength(std::uint64_t dataLength);

// BadFormat unless the header can state the format.
PackFailure CheckFormat(const SoundFormat& format);

// The header (format version 0) of a file of dataLength bytes of samples,
// the first of them `first`.
std::array<std::uint8_t, HeaderSize> FileHeader(const SoundFormat& format, std::uint32_t dataLength,
                                                std::uint8_t first);

// Writes the blocks of `plan` for `data` to the bit stream: the first byte is
// in the header, so the blocks code data[1..] and their RunLengths add up to
// data.size() - 1. The last byte's unused bits are zero.
void WriteStream(std::span<const std::uint8_t> data, std::span<const Block> plan,
                 std::vector<std::uint8_t>& out);

// A whole compressed file: the header (format version 0), then the stream.
// `data` is the sample bytes exactly as a WAV data chunk holds them; the
// decoder treats them as plain bytes whatever the width.
PackFailure PackFile(const SoundFormat& format, std::span<const std::uint8_t> data,
                     std::span<const Block> plan, std::vector<std::uint8_t>& file);

}  // namespace korva::pack
