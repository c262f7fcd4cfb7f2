// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "stream/stream_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace korva {
namespace {

// Tests the header's byte layout and its validity checks on hand-written bytes. Header puts the
// five signature bytes before the ten given ones, which makes the 15 that ParseStreamHeader takes;
// the cases with a wrong signature spell out all 15 themselves.
std::vector<std::uint8_t> Header(std::initializer_list<std::uint8_t> afterSignature) {
  std::vector<std::uint8_t> bytes = {'K', 'O', 'R', 'V', 'A'};
  bytes.insert(bytes.end(), afterSignature);
  return bytes;
}

TEST(StreamHeader, FieldsAreLittleEndianAtOddOffsets) {
  const auto bytes = Header({0x11, 0x2B, 0x00, 0x80, 0xF0, 0xFF, 0xFF, 0xFF, 0x1F, 0x80});
  const StreamHeader h = ParseStreamHeader(std::span(bytes).first<HeaderSize>());
  // 0x80 is the last of the four bytes and so the highest: the rate comes out negative, and a
  // swapped order or shifted offset would show.
  EXPECT_EQ(h.SampleRate, static_cast<std::int32_t>(0x80002B11u));
  EXPECT_EQ(h.DataLength, -16);
  // The byte 0x1F splits into 15 in the low four bits, a set bit 4 and version 0.
  EXPECT_EQ(BitsMinusOne(h), 15u);
  EXPECT_TRUE(StereoFlag(h));
  EXPECT_EQ(FormatVersion(h), 0u);
  EXPECT_EQ(h.FirstSample, 0x80);
  const auto again = SerializeStreamHeader(h);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin()));
}

TEST(StreamHeader, Checks) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t bytesRead;
    Failure expected;
  } cases[] = {
      {Header({0, 0, 0, 0, 6, 0, 0, 0, 0x1F, 0}), 15, Failure::None},
      {Header({0, 0, 0, 0, 6, 0, 0, 0, 0x20, 0}), 15, Failure::ObsoleteVersion},
      {Header({0, 0, 0, 0, 6, 0, 0, 0, 0xE7, 0}), 15, Failure::ObsoleteVersion},
      {{'k', 'o', 'r', 'v', 'a', 0, 0, 0, 0, 6, 0, 0, 0, 7, 0}, 15, Failure::NoSignature},
      {{'K', 'O', 'R', 'V', 'B', 0, 0, 0, 0, 6, 0, 0, 0, 7, 0}, 15, Failure::NoSignature},
      // A short file can hold the signature and still not be decodable; the
      // signature is the first check and fails it before the version.
      {Header({0, 0, 0, 0, 6, 0, 0, 0, 0x20, 0}), 14, Failure::NoSignature},
      {Header({0, 0, 0, 0, 6, 0, 0, 0, 0x07, 0}), 0, Failure::NoSignature},
  };
  for (const Case& c : cases) {
    // All 15 bytes are parsed in each case, even where bytesRead is 14 or 0, so only the count can
    // make those two fail as NoSignature.
    const StreamHeader h = ParseStreamHeader(std::span(c.bytes).first<HeaderSize>());
    EXPECT_EQ(CheckStreamHeader(h, c.bytesRead), c.expected);
  }
}

}  // namespace
}  // namespace korva
