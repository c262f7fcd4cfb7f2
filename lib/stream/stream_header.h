// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/export.h"
#include "common/format.h"
#include "stream/failure.h"

namespace tarvelin {

// The 15-byte header of a compressed file, packed, little-endian:
//   0  5  Signature    "KORVA"
//   5  4  SampleRate   signed
//   9  4  DataLength   signed, sample bytes including FirstSample
//  13  1  FormatByte   bits 0-3 BitsMinusOne, bit 4 StereoFlag, bits 5-7 FormatVersion
//  14  1  FirstSample
// The two 32-bit fields sit at odd offsets, so the fields are assembled from
// the bytes rather than read through a struct laid over them.

struct StreamHeader {
  std::array<std::uint8_t, 5> Signature{};
  std::int32_t SampleRate = 0;
  std::int32_t DataLength = 0;
  std::uint8_t FormatByte = 0;
  std::uint8_t FirstSample = 0;
};

KORVA_PROGRAM_API StreamHeader ParseStreamHeader(std::span<const std::uint8_t, HeaderSize> bytes);
std::array<std::uint8_t, HeaderSize> SerializeStreamHeader(const StreamHeader& header);

constexpr unsigned BitsMinusOne(const StreamHeader& h) {
  return h.FormatByte & 0x0Fu;
}
constexpr bool StereoFlag(const StreamHeader& h) {
  return (h.FormatByte & 0x10u) != 0;
}
constexpr unsigned FormatVersion(const StreamHeader& h) {
  return (h.FormatByte & 0xE0u) >> 5;
}
// The FormatByte (format version 0) of samples of `bits` bits, 1 to 16, in
// two channels or one.
constexpr std::uint8_t MakeFormatByte(unsigned bits, bool stereo) {
  return static_cast<std::uint8_t>((bits - 1) | (stereo ? 0x10u : 0u));
}

// The two header checks, in the order the program makes them. A file shorter
// than the header can never be decoded and fails like a wrong signature.
KORVA_PROGRAM_API Failure CheckStreamHeader(const StreamHeader& header, std::size_t bytesRead);

}  // namespace tarvelin
