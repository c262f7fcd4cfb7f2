// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/pack_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "pack/optimal_plan.h"
#include "testing/decode_in_memory.h"

namespace korva::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Plan = std::vector<Block>;

// The stream is, highest bit first, 000000010010 (run 3, width 2), then 100, 010 and 111 for +1,
// -2 and +4, then 000000001000 (run 2, width 0). That is 12 + 9 + 12 = 33 bits, which fill five
// bytes.
TEST(PackFile, WritesAKnownFileBitForBit) {
  // A width-2 block of +1 -2 +4, then a repeat of 2: header, then 33 bits of
  // stream padded with seven zero bits.
  const Bytes data = {0x80, 0x81, 0x7F, 0x83, 0x83, 0x83};
  const std::vector<Block> plan = {{3, 2}, {2, 0}};
  Bytes file;
  ASSERT_EQ(PackFile({11025, 8, 1}, data, plan, file), PackFailure::None);
  // The first 15 bytes are the header, with its numbers stored low byte first: 0x11, 0x2B is 11025
  // and 0x06 the length. 0x80 is the first sample, and the stream starts at 0x01.
  const Bytes expected = {'K',  'O',  'R',  'V',  'A',  0x11, 0x2B, 0x00, 0x00, 0x06,
                          0x00, 0x00, 0x00, 0x07, 0x80, 0x01, 0x28, 0xB8, 0x04, 0x00};
  EXPECT_EQ(file, expected);
}

TEST(PackFile, EveryCodeOfEveryWidthRoundTrips) {
  // Each width's full range, both ends, and zero, in its own block.
  Bytes data = {0x10};
  std::vector<Block> plan;
  for (unsigned w = 1; w <= MaxWidth; ++w) {
    // Zero takes a code on the negative side, so the range reaches one further up than down: width
    // 1 holds -1 to 2, four codes, and width 7 holds -127 to 128, all 256. The cast below wraps
    // the running byte, which leaves the difference modulo 256 intact.
    const int lowest = -((1 << w) - 1);
    const int highest = 1 << w;
    for (int d = lowest; d <= highest; ++d)
      data.push_back(static_cast<std::uint8_t>(data.back() + d));
    plan.push_back(
        {static_cast<std::uint16_t>(highest - lowest + 1), static_cast<std::uint8_t>(w)});
  }
  Bytes file;
  ASSERT_EQ(PackFile({8000, 8, 1}, data, plan, file), PackFailure::None);
  const auto decoded = testing::DecodeInMemory(file);
  EXPECT_EQ(decoded.failure, Failure::None);
  EXPECT_EQ(decoded.data, data);
}

TEST(PackFile, HeaderCarriesRateWidthAndChannels) {
  struct Case {
    SoundFormat format;
    std::uint8_t formatByte;
  };
  // The low four bits hold the sample width less one and 0x10 marks two channels, so 16 bits in
  // stereo gives 0x0F + 0x10 = 0x1F.
  const Case cases[] = {
      {{11025, 8, 1}, 0x07}, {{22050, 8, 2}, 0x17}, {{44100, 16, 1}, 0x0F}, {{48000, 16, 2}, 0x1F}};
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.sampleRate);
    Bytes file;
    ASSERT_EQ(PackFile(c.format, data, PlanOptimal(data), file), PackFailure::None);
    const StreamHeader h = ParseStreamHeader(std::span(file).first<HeaderSize>());
    EXPECT_EQ(CheckStreamHeader(h, file.size()), Failure::None);
    EXPECT_EQ(h.SampleRate, c.format.sampleRate);
    EXPECT_EQ(h.DataLength, 8);
    EXPECT_EQ(h.FormatByte, c.formatByte);
    EXPECT_EQ(h.FirstSample, 1);
  }
}

// An empty plan covers 0 bytes, which equals data.size() - 1 here, so it is accepted and the
// stream adds nothing.
TEST(PackFile, OneByteIsTheHeaderAlone) {
  Bytes file;
  ASSERT_EQ(PackFile({11025, 8, 1}, Bytes{0x42}, {}, file), PackFailure::None);
  EXPECT_EQ(file.size(), HeaderSize);
  const auto decoded = testing::DecodeInMemory(file);
  EXPECT_EQ(decoded.failure, Failure::None);
  EXPECT_EQ(decoded.data, Bytes{0x42});
}

TEST(PackFile, RefusesWhatCannotRoundTrip) {
  EXPECT_EQ(CheckDataLength(0), PackFailure::NoData);
  EXPECT_EQ(CheckDataLength(1), PackFailure::None);
  EXPECT_EQ(CheckDataLength(0x7FFFFFFF), PackFailure::None);
  EXPECT_EQ(CheckDataLength(0x80000000), PackFailure::TooLong);

  const Bytes data = {5, 6, 7, 8};
  Bytes file;
  EXPECT_EQ(PackFile({11025, 8, 1}, Bytes{}, {}, file), PackFailure::NoData);
  // The plan covers the three bytes after the first, so only the format can be what is refused.
  EXPECT_EQ(PackFile({11025, 17, 1}, data, Plan{{3, 1}}, file), PackFailure::BadFormat);
  EXPECT_EQ(PackFile({11025, 8, 3}, data, Plan{{3, 1}}, file), PackFailure::BadFormat);
  // The decoder stops only between blocks, so a plan that reaches past the
  // data would decode to more bytes than DataLength.
  EXPECT_EQ(PackFile({11025, 8, 1}, data, Plan{{4, 1}}, file), PackFailure::PlanMismatch);
  // Two of the three bytes are covered, which would leave the last one uncoded.
  EXPECT_EQ(PackFile({11025, 8, 1}, data, Plan{{2, 1}}, file), PackFailure::PlanMismatch);
}

}  // namespace
}  // namespace korva::pack
