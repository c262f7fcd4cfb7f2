// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "wave_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korva_cli {
namespace {

// Checks the WAV header byte by byte at fixed offsets, and the limit on rates. U32 and U16 decode
// little-endian fields independently of the writer, so a mistake in byte order or field order
// shows up as a wrong value. The first test runs a table of widths, channel counts and lengths
// through MakeWaveHeader; the second probes WaveCanHold at its edges.
std::uint32_t U32(const WaveHeader& h, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 4; k-- > 0;) value = value << 8 | h[at + k];
  return value;
}
std::uint32_t U16(const WaveHeader& h, std::size_t at) {
  return static_cast<std::uint32_t>(h[at]) | static_cast<std::uint32_t>(h[at + 1]) << 8;
}

TEST(WaveFile, FieldsForEveryWidthAndChannelCount) {
  struct Row {
    int bits;
    int channels;
    std::uint32_t length;
    std::uint32_t blockAlign;
    std::uint32_t storedBits;
  };
  // The 4-bit and 12-bit rows expect the stored width, 8 and 16, not the stream's. Length 7 gives
  // a RIFF size of 36 + 7 + 1 = 44, and length 0 still yields a full header.
  const Row rows[] = {
      {8, 1, 11929, 1, 8},  {8, 2, 1000, 2, 8}, {16, 1, 2000, 2, 16},
      {16, 2, 4001, 4, 16}, {4, 1, 7, 1, 8},    {12, 2, 0, 4, 16},
  };
  for (const Row& row : rows) {
    const korva_info info{22050, row.length, row.bits, row.channels, 0x80, KORVA_CHECK_NONE};
    const WaveHeader h = MakeWaveHeader(info);
    EXPECT_EQ(std::memcmp(h.data(), "RIFF", 4), 0);
    // The RIFF size counts the pad byte after odd-length data.
    EXPECT_EQ(U32(h, 4), 36 + row.length + (row.length & 1));
    EXPECT_EQ(std::memcmp(h.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(U32(h, 16), 16u);
    EXPECT_EQ(U16(h, 20), 1u);
    EXPECT_EQ(U16(h, 22), static_cast<std::uint32_t>(row.channels));
    EXPECT_EQ(U32(h, 24), 22050u);
    EXPECT_EQ(U32(h, 28), 22050u * row.blockAlign);
    EXPECT_EQ(U16(h, 32), row.blockAlign);
    EXPECT_EQ(U16(h, 34), row.storedBits);
    EXPECT_EQ(std::memcmp(h.data() + 36, "data", 4), 0);
    EXPECT_EQ(U32(h, 40), row.length);
  }
}

TEST(WaveFile, RatesAWaveCannotState) {
  EXPECT_FALSE(WaveCanHold({0, 1, 8, 1, 0, KORVA_CHECK_NONE}));
  EXPECT_FALSE(WaveCanHold({-5, 1, 8, 1, 0, KORVA_CHECK_NONE}));
  // Four bytes a frame make 8589934588 bytes a second, beyond 32 bits; at one byte a frame the
  // same rate fits.
  EXPECT_FALSE(WaveCanHold({2147483647, 1, 16, 2, 0, KORVA_CHECK_NONE}));
  EXPECT_TRUE(WaveCanHold({2147483647, 1, 8, 1, 0, KORVA_CHECK_NONE}));
}

}  // namespace
}  // namespace korva_cli
