// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <cstdint>

#include "korva.h"

namespace korva_cli {

// A standard PCM WAV file: "RIFF" size, "WAVE", a 16-byte "fmt " chunk and a
// "data" chunk of data_length bytes, followed by one zero pad byte when that
// length is odd (chunks start at even offsets), counted in the RIFF size.
// Samples of 1 to 8 bits are stored as unsigned 8-bit, 9 to 16 bits as signed
// 16-bit little-endian: the bytes the KORVA stream holds, unchanged.
inline constexpr std::size_t WaveHeaderSize = 44;
using WaveHeader = std::array<std::uint8_t, WaveHeaderSize>;

int BytesPerSample(const korva_info& info);

// False when the rate cannot be stated in a WAV file (zero or negative, or
// a byte rate beyond 32 bits).
bool WaveCanHold(const korva_info& info);

WaveHeader MakeWaveHeader(const korva_info& info);

// The pad byte's count: 1 after odd-length data, else 0.
inline std::uint32_t WavePadBytes(std::uint32_t dataLength) {
  return dataLength & 1u;
}

}  // namespace korva_cli
