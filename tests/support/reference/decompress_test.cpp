// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "reference/decompress.h"

#include <gtest/gtest.h>

#include <vector>

#include "reference/bit_reader.h"
#include "testing/decode_in_memory.h"
#include "testing/stream_builder.h"

namespace tarvelin {
namespace {

using testing::DecodeInMemory;
using testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

// Runs complete compressed files, built in memory, through the decoder and checks the failure
// code, the decoded bytes, the size of each write and the progress calls. The golden cases give
// their stream as literal bytes, which FileOf appends unchanged after the header; the other tests
// let the builder encode repeat and difference blocks. The last tests use a source and a decoder
// record directly, to watch the reads and the window bounds.
Bytes FileOf(std::int32_t dataLength, std::uint8_t first, const Bytes& stream) {
  StreamBuilder builder(dataLength, first);
  for (const std::uint8_t byte : stream) builder.Bits(byte, 8);
  return builder.File();
}

struct GoldenCase {
  const char* name;
  std::int32_t dataLength;
  std::uint8_t firstSample;
  Bytes stream;
  Bytes decoded;
  // The byte counts passed to ShowProgress, one per block of width 5, taken before that block is
  // decoded: 1 + 3 + 2 = 6 in WidthFiveShowsProgress.
  std::vector<std::int64_t> progress;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in GoldenCase's namespace.
void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, DecodesToTheKnownBytes) {
  const GoldenCase& c = GetParam();
  const auto result = DecodeInMemory(FileOf(c.dataLength, c.firstSample, c.stream));
  EXPECT_EQ(result.failure, Failure::None);
  EXPECT_EQ(result.data, c.decoded);
  // One element, not a count: outputs this small never fill the buffer, so everything goes out in
  // the final write.
  EXPECT_EQ(result.writeSizes, std::vector<std::size_t>{c.decoded.size()});
  EXPECT_EQ(result.progress, c.progress);
}

// MixedBlocks starts with 000000010 010, run length 3 at width 2. Its codes 100, 010 and 111 mean
// +1, -2 and +4, giving 0x81, 0x7F and 0x83; then 000000001 000 repeats 0x83 twice.
// LastBlockPastDataLength yields 5 bytes for a length of 3 because the length is tested only
// between blocks.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, GoldenTest,
    ::testing::Values(
        GoldenCase{"MixedBlocks",
                   6,
                   0x80,
                   {0x01, 0x28, 0xB8, 0x04, 0x00},
                   {0x80, 0x81, 0x7F, 0x83, 0x83, 0x83},
                   {}},
        GoldenCase{
            "WrapAndZeroCode", 5, 0xFE, {0x01, 0x9D, 0x80}, {0xFE, 0x00, 0xFF, 0x00, 0x00}, {}},
        GoldenCase{
            "LastBlockPastDataLength", 3, 0x40, {0x01, 0x80}, {0x40, 0x40, 0x40, 0x40, 0x40}, {}},
        GoldenCase{"WidthFiveShowsProgress",
                   8,
                   0xFE,
                   {0x01, 0x2A, 0xC0, 0x04, 0x00, 0xAE, 0x62, 0xC0},
                   {0xFE, 0x00, 0xFD, 0xFD, 0xFD, 0xFD, 0x11, 0x0C, 0x0D},
                   {6}},
        // DataLength of 1 or less: no block is read, even with no stream at all.
        GoldenCase{"DataLengthOne", 1, 0x55, {}, {0x55}, {}},
        GoldenCase{"DataLengthZero", 0, 0x55, {0xFF}, {0x55}, {}},
        GoldenCase{"DataLengthNegative", -7, 0x55, {}, {0x55}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Decompress, DifferenceCodesCoverEveryWidthsFullRange) {
  for (unsigned width = 1; width <= 7; ++width) {
    // Sign 0 means -m and sign 1 means m + 1, so the range is lopsided: width 3 covers -7 to 8.
    const int lowest = -((1 << width) - 1);
    const int highest = 1 << width;
    StreamBuilder builder(3, 0x80);
    builder.Differences(width, {lowest, highest});
    const auto result = DecodeInMemory(builder.File());
    ASSERT_EQ(result.failure, Failure::None);
    const auto afterLowest = static_cast<std::uint8_t>(0x80 + lowest);
    EXPECT_EQ(result.data,
              (Bytes{0x80, afterLowest, static_cast<std::uint8_t>(afterLowest + highest)}))
        << "width " << width;
  }
}

TEST(Decompress, RunLengthFieldSpansOneTo512) {
  StreamBuilder builder(514, 7);
  // The field holds the length less one, so these are its extremes, 511 and 0. With the first
  // sample they make 1 + 512 + 1 = 514 bytes.
  builder.Repeat(512).Repeat(1);
  const auto result = DecodeInMemory(builder.File());
  EXPECT_EQ(result.failure, Failure::None);
  EXPECT_EQ(result.data, Bytes(514, 7));
}

// Output goes out in writes of exactly 16001 bytes, the full buffer written
// only when one more byte arrives, and one final write of 1 to 16001 bytes.
TEST(Decompress, WritesWholeBuffersAndOneFinalPiece) {
  for (const std::int32_t total : {16000, 16001, 16002, 32002, 32003}) {
    StreamBuilder builder(total, 1);
    // One less than the total, as the header already supplies the first sample.
    for (std::int32_t left = total - 1; left > 0; left -= 512) {
      builder.Repeat(static_cast<unsigned>(std::min(left, 512)));
    }
    const auto result = DecodeInMemory(builder.File());
    ASSERT_EQ(result.failure, Failure::None);
    EXPECT_EQ(result.data.size(), static_cast<std::size_t>(total));
    // Subtracting one keeps an exactly full buffer as the final write: 32002 gives one full write
    // plus 16001 bytes, 32003 gives two plus 1 byte.
    std::vector<std::size_t> expected(static_cast<std::size_t>((total - 1) / WindowSize), 16001);
    expected.push_back(static_cast<std::size_t>((total - 1) % WindowSize + 1));
    EXPECT_EQ(result.writeSizes, expected) << total;
  }
}

TEST(Decompress, ShortWriteFailsAtTheChunkThatDidNotFit) {
  StreamBuilder builder(40000, 1);
  // With the first sample this decodes to 40001 bytes, one past the stated length, hence the
  // capacity that succeeds below.
  for (int i = 0; i < 80; ++i) builder.Repeat(500);
  for (const std::size_t capacity : {0UL, 100UL, 16000UL, 16001UL, 32001UL, 39999UL}) {
    const auto result = DecodeInMemory(builder.File(), capacity);
    EXPECT_EQ(result.failure, Failure::BlockWrite) << capacity;
    // The quotient counts the full chunks that fit, and the one added is the write that fell
    // short: 39999 gives 2 + 1.
    EXPECT_EQ(result.writeSizes.size(), capacity / 16001 + 1) << capacity;
  }
  EXPECT_EQ(DecodeInMemory(builder.File(), 40001).failure, Failure::None);
}

// Cutting a stream short: 1 to 7 missing bits are taken from the byte that
// the reader fetched at the end of the file; 8 or more fail.
TEST(Decompress, TruncatedStreamFailsOnlyWhenAWholeByteIsMissing) {
  StreamBuilder builder(5, 0x10);
  builder.Differences(3, {1, -2, 3, 8});  // 12 + 4 * 4 = 28 bits, 4 bytes
  Bytes file = builder.File();
  EXPECT_EQ(DecodeInMemory(file).failure, Failure::None);
  // Dropping the last byte leaves the stream 4 bits short.
  file.pop_back();
  // Only the failure is compared: the last code lies wholly in the borrowed byte, so its value is
  // not the 8 that was encoded.
  EXPECT_EQ(DecodeInMemory(file).failure, Failure::None);
  file.pop_back();
  // The borrowed byte now runs out after 24 of the 28 bits, and the next fetch lies beyond
  // InputSize.
  EXPECT_EQ(DecodeInMemory(file).failure, Failure::BlockRead);
}

TEST(Decompress, StreamEndingOnAByteBoundaryFetchesPastTheEnd) {
  StreamBuilder builder(3, 0);
  builder.Differences(1, {2, -1});  // 12 + 2 * 2 = 16 bits exactly
  const auto result = DecodeInMemory(builder.File());
  // The sixteenth bit triggers a fetch at InputSize although no further bit is wanted; rejecting
  // it would fail a complete stream.
  EXPECT_EQ(result.failure, Failure::None);
  EXPECT_EQ(result.data, (Bytes{0, 2, 1}));
}

TEST(Decompress, HeaderOnlyFile) {
  EXPECT_EQ(DecodeInMemory(StreamBuilder(1, 9).File()).failure, Failure::None);
  // Both files pass the initial fetch at InputSize, but a length of 2 needs a 12-bit block header,
  // and fetching after the first 8 bits fails.
  EXPECT_EQ(DecodeInMemory(StreamBuilder(2, 9).File()).failure, Failure::BlockRead);
}

TEST(Decompress, ShortReadInsideTheFileFails) {
  StreamBuilder builder(40000, 1);
  // Each block takes 12 + 500 * 8 = 4012 bits, 40120 bytes in all, so decoding has to refill the
  // window.
  for (int i = 0; i < 80; ++i) builder.Differences(7, std::vector<int>(500, 1));
  const Bytes file = builder.File();
  MemorySource source(file);
  MemorySink sink;
  NoProgress progress;
  source.FailReadsFrom(16016);  // the second window
  const StreamHeader header = ParseStreamHeader(std::span(file).first<HeaderSize>());
  EXPECT_EQ(Decompress(header, source, source.Size(), sink, progress), Failure::BlockRead);
  // One good read and one failed read; the recorded failure prevents a third.
  EXPECT_EQ(source.Reads(), 2);
}

TEST(GetData, RefillsFromTheMissedPositionAndAllowsInputSize) {
  // A window of 16001 bytes from position 15 ends at 16015, leaving exactly one byte for the next
  // refill.
  Bytes file(16017);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  MemorySource source(file);
  DecoderRecord r;
  r.Input = &source;
  r.InputSize = source.Size();
  EXPECT_EQ(GetData(r, 15), file[15]);
  EXPECT_EQ(r.WindowEnd, 16015);
  EXPECT_EQ(GetData(r, 16016), file[16016]);
  EXPECT_EQ(r.WindowEnd, 16016);
  EXPECT_EQ(GetData(r, 16017), file[16016]);  // at InputSize: nothing read, index 0 unchanged
  // The window is now empty, so any later position misses it.
  EXPECT_EQ(r.WindowEnd, r.WindowStart - 1);
  EXPECT_EQ(r.Failed, Failure::None);
  GetData(r, 16018);
  EXPECT_EQ(r.Failed, Failure::BlockRead);
}

}  // namespace
}  // namespace tarvelin
