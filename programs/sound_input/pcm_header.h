// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The headers of the sound files read without libsndfile: WAV and RF64 of
// unsigned 8-bit or signed 16-bit little-endian samples, AIFF of signed
// 8-bit or 16-bit big-endian ones. Everything else (and every layout with a
// doubt about it) is left to libsndfile.

#include <cstddef>
#include <cstdint>
#include <span>

namespace sound_input {

enum class SampleCoding : std::uint8_t {
  Unsigned8,       // as KORVA stores it
  Signed16Little,  // as KORVA stores it
  Signed8,         // AIFF: the sign bit flipped
  Signed16Big,     // AIFF: the bytes swapped
};

struct PcmHeader {
  SampleCoding coding = SampleCoding::Unsigned8;
  int sampleRate = 0;
  int channels = 0;
  int bits = 8;
  std::uint64_t dataOffset = 0;  // where the first sample byte is
  // The sample bytes the header states; not stated (0 or 0xFFFFFFFF, as
  // programs writing a stream put there) means up to the end.
  bool lengthStated = false;
  std::uint64_t dataBytes = 0;
  std::size_t FrameBytes() const {
    return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits / 8);
  }
};

enum class HeaderScan : std::uint8_t {
  Found,      // header filled in
  NeedMore,   // the prefix ends inside the header
  NotNative,  // for libsndfile to read
};

// Reads the header at the start of a file from its first bytes.
HeaderScan ScanPcmHeader(std::span<const std::uint8_t> prefix, PcmHeader& header);

}  // namespace sound_input
