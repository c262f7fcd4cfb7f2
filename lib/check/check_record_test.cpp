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
  // The segments' hashes, then the header: XXH3 of the hash of the one
  // segment, little-endian, and the header.
  std::vector<std::uint8_t> outer(8);
  const std::uint64_t segment = korva::check::Hash(samples.data(), samples.size());
  for (std::size_t i = 0; i < 8; ++i) outer[i] = static_cast<std::uint8_t>(segment >> (8 * i));
  outer.insert(outer.end(), header.begin(), header.end());
  EXPECT_EQ(korva::check::Hash(outer.data(), outer.size()), whole);
}

// Across segments: pieces of any size, one at once and on threads agree;
// a change in any segment, the last short one included, shows.
TEST(CheckRecord, ChecksumOfManySegmentsIsTheSameHoweverItIsMade) {
  const std::vector<std::uint8_t> header(15, 0x42);
  std::vector<std::uint8_t> samples(9 * korva::check::SegmentBytes + 5);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    samples[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
  }
  const std::uint64_t whole = korva::check::Checksum(samples.data(), samples.size(), header.data());
  for (const std::size_t piece :
       {std::size_t{777777}, korva::check::SegmentBytes, samples.size()}) {
    korva::check::SampleHash pieces;
    for (std::size_t at = 0; at < samples.size(); at += piece) {
      pieces.Add(samples.data() + at, std::min(piece, samples.size() - at));
    }
    EXPECT_EQ(pieces.Digest(header.data()), whole) << piece;
  }
  // Whole segments hashed elsewhere (a decoding's threads), after a piece
  // that ends inside one.
  korva::check::SampleHash mixed;
  mixed.Add(samples.data(), 777777);
  const std::size_t from = 777777 + mixed.ToSegmentEnd();
  mixed.Add(samples.data() + 777777, from - 777777);
  EXPECT_EQ(mixed.ToSegmentEnd(), 0u);
  std::vector<std::uint64_t> hashes;
  for (std::size_t at = from; at + korva::check::SegmentBytes <= samples.size();
       at += korva::check::SegmentBytes) {
    hashes.push_back(korva::check::Hash(samples.data() + at, korva::check::SegmentBytes));
  }
  mixed.AddSegmentHashes(hashes.data(), hashes.size());
  const std::size_t rest = from + hashes.size() * korva::check::SegmentBytes;
  mixed.Add(samples.data() + rest, samples.size() - rest);
  EXPECT_EQ(mixed.Digest(header.data()), whole);
  EXPECT_EQ(korva::check::Checksum(samples.data(), samples.size(), header.data(), 4), whole);
  for (const std::size_t at : {std::size_t{0}, korva::check::SegmentBytes, samples.size() - 1}) {
    std::vector<std::uint8_t> changed = samples;
    changed[at] ^= 1;
    EXPECT_NE(korva::check::Checksum(changed.data(), changed.size(), header.data(), 4), whole)
        << at;
  }
  // Bytes that move from one segment to the next are another checksum.
  EXPECT_NE(korva::check::Checksum(samples.data(), samples.size() - 1, header.data()), whole);
}

}  // namespace
