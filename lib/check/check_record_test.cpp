// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "check/check_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "check/sample_hash.h"

namespace {

using korva::check::Record;
using korva::check::RecordKind;

TEST(CheckRecord, ReadsBackWhatItWritesAndRejectsEveryFlippedBit) {
  const Record written{123456789u, 0x0123456789ABCDEFull};
  const auto bytes = korva::check::MakeRecord(written);
  Record read;
  ASSERT_EQ(korva::check::ReadRecord(bytes.data(), &read), RecordKind::Valid);
  EXPECT_EQ(read.dataLength, written.dataLength);
  EXPECT_EQ(read.checksum, written.checksum);
  // A flip in the magic makes no record; any other, a damaged one.
  for (std::size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
    auto flipped = bytes;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(korva::check::ReadRecord(flipped.data(), nullptr),
              bit < 32 ? RecordKind::None : RecordKind::Damaged)
        << "bit " << bit;
  }
}

// The checksum is XXH3-64 of the samples, then the header: fixed values
// that a reader elsewhere can compute too (XXH3_64bits of the 15 bytes
// "KORVA" 0x11 0x2B 0 0 2 0 0 0 0x07 0x80, then of 80 81 ... ahead of them).
TEST(CheckRecord, ChecksumIsOneHashOfSamplesThenHeaderInAnyPieces) {
  const std::vector<std::uint8_t> header = {'K', 'O', 'R', 'V', 'A', 0x11, 0x2B, 0,
                                            0,   3,   0,   0,   0,   0x07, 0x80};
  const std::vector<std::uint8_t> samples = {0x80, 0x81, 0x7F};
  const std::uint64_t whole = korva::check::Checksum(samples.data(), samples.size(), header.data());
  std::vector<std::uint8_t> joined = samples;
  joined.insert(joined.end(), header.begin(), header.end());
  korva::check::SampleHash pieces;
  for (const std::uint8_t byte : samples) pieces.Add(&byte, 1);
  EXPECT_EQ(pieces.Digest(header.data()), whole);
  EXPECT_EQ(korva::check::Checksum(joined.data(), joined.size() - 15, joined.data() + 3), whole);
  // Other samples or another header give another checksum.
  std::vector<std::uint8_t> other = header;
  other[13] = 0x17;
  EXPECT_NE(korva::check::Checksum(samples.data(), samples.size(), other.data()), whole);
  EXPECT_NE(korva::check::Checksum(samples.data(), 2, header.data()), whole);
}

}  // namespace
