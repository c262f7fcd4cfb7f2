// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/faithful_wave_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvelin_app {
namespace {

// Checks the header fields, the serialized bytes and the description line against literal values.
// Stream builds the input from a rate, a format byte and a data length, and the tests pass it to
// MakeFaithfulWaveHeader or DescriptionLine. In the expected values the low four bits of the
// format byte are the sample width minus one and 0x10 marks stereo, so 0x1F is 16 bit stereo.
StreamHeader Stream(std::int32_t rate, std::uint8_t formatByte, std::int32_t dataLength = 0) {
  StreamHeader h;
  h.Signature = korva::KorvaSignature;
  h.SampleRate = rate;
  h.FormatByte = formatByte;
  h.DataLength = dataLength;
  return h;
}

// One input with both of its expected results; the line also labels the row when its bytes differ.
struct GoldenHeader {
  std::int32_t rate;
  std::uint8_t formatByte;
  std::int32_t dataLength;
  std::vector<std::uint8_t> bytes;
  const char* line;
};

TEST(WaveHeader, GoldenBytes) {
  const std::vector<std::uint8_t> fmt = {0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
                                         0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00};
  // Joins "RIFF", the size, the 14 bytes shared by all rows and the remaining 22 into 44, so that
  // a row spells out only what varies.
  auto build = [&](std::vector<std::uint8_t> riffSize, std::vector<std::uint8_t> rest) {
    std::vector<std::uint8_t> b = {0x52, 0x49, 0x46, 0x46};
    b.insert(b.end(), riffSize.begin(), riffSize.end());
    b.insert(b.end(), fmt.begin(), fmt.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  // In the first row the RIFF size is 1000 + 37 = 1037 = 0x040D, stored as 0D 04 00 00.
  const GoldenHeader cases[] = {
      {22050, 0x07, 1000,
       build({0x0D, 0x04, 0x00, 0x00},
             {0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x22, 0x56, 0x00, 0x00, 0x01,
              0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0xE8, 0x03, 0x00, 0x00}),
       "Sampling rate=22050 in 8 bit Mono  \r\n"},
      {44100, 0x1F, 176400,
       build({0x35, 0xB1, 0x02, 0x00},
             {0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04,
              0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x10, 0xB1, 0x02, 0x00}),
       "Sampling rate=44100 in 16 bit Stereo\r\n"},
      {11025, 0x03, 5000,
       build({0xAD, 0x13, 0x00, 0x00},
             {0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x89, 0x15, 0x00, 0x00, 0x01,
              0x00, 0x04, 0x00, 0x64, 0x61, 0x74, 0x61, 0x88, 0x13, 0x00, 0x00}),
       "Sampling rate=11025 in 4 bit Mono  \r\n"},
  };
  for (const GoldenHeader& c : cases) {
    const StreamHeader stream = Stream(c.rate, c.formatByte, c.dataLength);
    const auto bytes = SerializeFaithfulWaveHeader(MakeFaithfulWaveHeader(stream));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), c.bytes) << c.line;
    EXPECT_EQ(DescriptionLine(stream), c.line);
  }
}

// The rows cover both sides of a half: 11025 at 3 bits is 33075 / 8 = 4134.375, so 4134, while 4
// bits give 5512.5, so 5513. With INT32_MIN at 8 bits the product wraps to exactly 0.
TEST(WaveHeader, ByteRateAndBlockAlignRounding) {
  struct Case {
    std::int32_t rate;
    std::uint8_t formatByte;
    std::int32_t byteRate;
    std::uint16_t blockAlign;
  } cases[] = {
      {8000, 0x00, 1000, 0},     {11025, 0x02, 4134, 0},  {11025, 0x03, 5513, 1},
      {11025, 0x0B, 16538, 2},   {22050, 0x1B, 66150, 3}, {44100, 0x1F, 176400, 4},
      {2147483647, 0x1F, -4, 4}, {INT32_MIN, 0x07, 0, 1}, {-4, 0x00, -1, 0},
      {-12, 0x00, -2, 0},        {0, 0x07, 0, 1},         {22050, 0x17, 44100, 2},
  };
  for (const Case& c : cases) {
    const FaithfulWaveHeader h = MakeFaithfulWaveHeader(Stream(c.rate, c.formatByte));
    // The int conversion makes a failure print the format byte as a number, not as a character.
    EXPECT_EQ(h.ByteRate, c.byteRate) << c.rate << " " << int{c.formatByte};
    EXPECT_EQ(h.BlockAlign, c.blockAlign) << c.rate << " " << int{c.formatByte};
  }
}

TEST(WaveHeader, SizesFollowDataLengthAndWrap) {
  EXPECT_EQ(MakeFaithfulWaveHeader(Stream(1, 7, 0)).RiffSize, 37u);
  EXPECT_EQ(MakeFaithfulWaveHeader(Stream(1, 7, 0)).DataSize, 0u);
  // 0xFFFFFFF0 is -16 as a signed length, so adding 37 wraps to 21, while DataSize keeps the bits
  // unchanged.
  const FaithfulWaveHeader wrapped =
      MakeFaithfulWaveHeader(Stream(1, 7, static_cast<std::int32_t>(0xFFFFFFF0u)));
  EXPECT_EQ(wrapped.RiffSize, 21u);
  EXPECT_EQ(wrapped.DataSize, 0xFFFFFFF0u);
}

// The rate is shown signed, as stored. The last case, 0xE7, has its top three bits set and still
// reads as 8 bit mono, so those bits must not affect the line.
TEST(WaveHeader, DescriptionLineOfOddRates) {
  EXPECT_EQ(DescriptionLine(Stream(2147483647, 0x1F)),
            "Sampling rate=2147483647 in 16 bit Stereo\r\n");
  EXPECT_EQ(DescriptionLine(Stream(INT32_MIN, 0x07)),
            "Sampling rate=-2147483648 in 8 bit Mono  \r\n");
  EXPECT_EQ(DescriptionLine(Stream(-4, 0x00)), "Sampling rate=-4 in 1 bit Mono  \r\n");
  EXPECT_EQ(DescriptionLine(Stream(0, 0xE7)), "Sampling rate=0 in 8 bit Mono  \r\n");
}

}  // namespace
}  // namespace tarvelin_app
