// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tarvelin/engine.h"

namespace tarvelin_app {

// tarvelin's 44-byte RIFF/WAVE header, byte for byte as this program has
// always written it, oddities included (korva writes a standard one:
// programs/korva/wave_file.h): one 16-byte "fmt " chunk (PCM) and a "data"
// chunk, every field taken from the stream header. Sizes come from DataLength
// as stored, also when the decoder writes another number of bytes.
struct FaithfulWaveHeader {
  std::uint32_t RiffSize = 0;  // DataLength + 37 (not 36), modulo 2^32
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;  // SampleRate, bit for bit
  std::int32_t ByteRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint32_t DataSize = 0;  // DataLength, bit for bit
};

inline constexpr std::size_t FaithfulWaveHeaderSize = 44;

FaithfulWaveHeader MakeFaithfulWaveHeader(const StreamHeader& stream);
std::array<std::uint8_t, FaithfulWaveHeaderSize> SerializeFaithfulWaveHeader(
    const FaithfulWaveHeader& header);

// "Sampling rate=22050 in 8 bit Mono  " and the line end.
std::string DescriptionLine(const StreamHeader& stream);

// Shows the description line and writes the 44 bytes with one write, whose
// count is not looked at: a failing output is caught by the decoder's writes.
void WriteFaithfulWaveHeader(const StreamHeader& stream, ByteSink& output, TextSink& console);

}  // namespace tarvelin_app
