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
  // The sample bytes the header states. Not stated means up to the end: 0
  // or 0xFFFFFFFF in a WAV, and the sizes a program writing a stream it
  // cannot go back over puts there (sox: a WAV's 0x7FFFF000 bytes, an
  // AIFF's 0x7F000000, each in whole frames).
  bool lengthStated = false;
  std::uint64_t dataBytes = 0;
  // The samples' chunk was reached, and its length counts whole blocks of
  // dataUnit bytes (frames; 1 when not known). Filled in for every WAV,
  // RF64 and AIFF(-C) layout, also those left to libsndfile, so that a
  // file holding less than its header states is known whoever reads it.
  bool dataFound = false;
  std::size_t dataUnit = 1;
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
