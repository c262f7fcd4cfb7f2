// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "stream/stream_header.h"

#include <algorithm>

namespace korva {
namespace {

// Converts between the 15 raw header bytes and a StreamHeader, and judges whether a parsed header
// can be decoded. Parsing and serializing use the same offsets, so a header survives the round
// trip byte for byte. Parsing rejects nothing: whether the fields mean anything is known only
// after CheckStreamHeader.
std::int32_t ReadInt32(std::span<const std::uint8_t> b) {
  const std::uint32_t value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                              std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  return static_cast<std::int32_t>(value);
}

void WriteInt32(std::span<std::uint8_t> b, std::int32_t signedValue) {
  const auto value = static_cast<std::uint32_t>(signedValue);
  // The shifts work on the unsigned copy, lowest byte first: -16 goes out as F0 FF FF FF.
  for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

StreamHeader ParseStreamHeader(std::span<const std::uint8_t, HeaderSize> bytes) {
  StreamHeader header;
  std::copy_n(bytes.begin(), header.Signature.size(), header.Signature.begin());
  header.SampleRate = ReadInt32(bytes.subspan(5, 4));
  header.DataLength = ReadInt32(bytes.subspan(9, 4));
  header.FormatByte = bytes[13];
  header.FirstSample = bytes[14];
  return header;
}

std::array<std::uint8_t, HeaderSize> SerializeStreamHeader(const StreamHeader& header) {
  std::array<std::uint8_t, HeaderSize> bytes{};
  std::copy(header.Signature.begin(), header.Signature.end(), bytes.begin());
  WriteInt32(std::span(bytes).subspan(5, 4), header.SampleRate);
  WriteInt32(std::span(bytes).subspan(9, 4), header.DataLength);
  bytes[13] = header.FormatByte;
  bytes[14] = header.FirstSample;
  return bytes;
}

Failure CheckStreamHeader(const StreamHeader& header, std::size_t bytesRead) {
  // The parsed array is full size whatever was read, so the header alone cannot show a short read;
  // bytesRead has to tell.
  if (bytesRead < HeaderSize || header.Signature != KorvaSignature) return Failure::NoSignature;
  if (FormatVersion(header) != 0) return Failure::ObsoleteVersion;
  return Failure::None;
}

}  // namespace korva
