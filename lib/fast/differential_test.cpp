// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The fast core against the reference on generated streams: whatever the
// stream, the disk or the input does, both must leave the same record.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fast/fast_state.h"
#include "testing/core_comparison.h"
#include "testing/stream_generator.h"

namespace tarvelin::fast {
namespace {

using testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

// Compares every core with the reference; returns the reference's record.
Observed ExpectSameAsReference(std::span<const std::uint8_t> file, const Conditions& conditions,
                               const std::string& what) {
  static const std::vector<Core> kernels = KernelsUnderTest();
  const Observed expected = Observe(file, conditions, ReferenceCore());
  for (const Core& core : kernels) {
    const Observed seen = Observe(file, conditions, core);
    EXPECT_EQ(seen.failure, expected.failure) << what << " kernel " << core.name;
    EXPECT_EQ(seen.progress, expected.progress) << what << " kernel " << core.name;
    EXPECT_TRUE(seen.written == expected.written)
        << what << " kernel " << core.name << ": " << seen.written.size() << " bytes, "
        << expected.written.size() << " expected";
  }
  return expected;
}

// The kernels compared here are those the processor runs; any other is named.
TEST(Differential, KernelsThisProcessorCannotRunAreSkipped) {
  const std::vector<std::string> skipped = KernelsNotRunHere();
  if (skipped.empty()) return;
  std::string names;
  for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + name;
  GTEST_SKIP() << "not compared: not built for this processor, or it cannot run them: " << names;
}

// DataLength for a stream whose blocks yield `blocksYield` bytes and whose
// last block yields `lastRun`: exact, inside the last block (it is decoded
// whole past DataLength), or beyond (the reader runs into the end).
std::int32_t PickDataLength(std::mt19937& rng, std::int64_t blocksYield, unsigned lastRun) {
  const auto total = static_cast<std::int32_t>(1 + blocksYield);
  switch (rng() % 4) {
    case 0:
      return total;
    case 1:
      return total - static_cast<std::int32_t>(rng() % lastRun);
    case 2:
      return total + 1 + static_cast<std::int32_t>(rng() % 600);
    default:
      return static_cast<std::int32_t>(rng() % 3) - 1;  // -1, 0 or 1: no block
  }
}

TEST(Differential, SmallStreamsCutAtEveryByteOfTheirEnd) {
  std::mt19937 rng(20261222);
  for (int n = 0; n < 400; ++n) {
    StreamBuilder builder(0, static_cast<std::uint8_t>(rng()));
    const auto blocks = static_cast<unsigned>(1 + rng() % 12);
    BlockMix mix;
    mix.maxRunLength = static_cast<unsigned>(1 + rng() % 64);
    const std::int64_t yield = AppendRandomBlocks(builder, rng, blocks, mix);
    builder.Header().DataLength = PickDataLength(rng, yield, 1);
    // Random bits to the byte's end and a few random bytes after the stream.
    const unsigned tail = static_cast<unsigned>(rng() % 4) * 8 + (8 - builder.BitCount() % 8) % 8;
    for (unsigned i = 0; i < tail; ++i) builder.Bits(rng() & 1u, 1);
    const Bytes file = builder.File();
    // Cut at every length down to the header: the stream then misses from 0
    // to all of its bits, and the bits it lacks come from the byte the reader
    // fetches at the end of the file.
    for (std::size_t size = file.size(); size + 1 > HeaderSize && size + 24 > file.size(); --size) {
      ExpectSameAsReference(std::span(file).first(size), {},
                            "stream " + std::to_string(n) + " cut to " + std::to_string(size));
    }
  }
}

TEST(Differential, EveryWidthWithEveryRunLength) {
  std::mt19937 rng(7);
  for (unsigned width = 0; width <= 7; ++width) {
    StreamBuilder builder(0, static_cast<std::uint8_t>(rng()));
    std::int64_t yield = 0;
    for (unsigned runLength = 1; runLength <= 512; ++runLength) {
      builder.Bits(runLength - 1, 9).Bits(width, 3);
      if (width > 0) {
        for (unsigned i = 0; i < runLength; ++i) {
          builder.Bits(static_cast<std::uint32_t>(rng()) & ((2u << width) - 1), width + 1);
        }
      }
      yield += runLength;
      // A block of another width now and then shifts the bit offset.
      if (runLength % 5 == 0) yield += AppendRandomBlocks(builder, rng, 1);
    }
    builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
    const Observed seen =
        ExpectSameAsReference(builder.File(), {}, "width " + std::to_string(width));
    EXPECT_EQ(seen.failure, Failure::None);
    EXPECT_EQ(static_cast<std::int64_t>(seen.written.size()), 1 + yield);
  }
}

// Runs of one code, which random codes almost never give: the largest and
// smallest difference of each sign, whose sums over a group are the extremes
// a kernel's arithmetic has to hold (the code 0, a difference of 0, adds 255
// to every running sum of the portable kernel), in blocks of every group edge
// and at many bit offsets.
TEST(Differential, RunsOfExtremeCodes) {
  std::mt19937 rng(11);
  for (unsigned width = 1; width <= 7; ++width) {
    const std::uint32_t magnitude = (1u << width) - 1;
    const std::uint32_t sign = 1u << width;
    const std::uint32_t extremes[] = {0, magnitude, sign, sign | magnitude};
    StreamBuilder builder(0, static_cast<std::uint8_t>(rng()));
    std::int64_t yield = 0;
    for (const std::uint32_t code : extremes) {
      for (const unsigned runLength : {7u, 8u, 9u, 16u, 31u, 33u, 64u, 511u, 512u}) {
        for (unsigned offset = 0; offset < 8; ++offset) {
          builder.Bits(runLength - 1, 9).Bits(width, 3);
          for (unsigned i = 0; i < runLength; ++i) builder.Bits(code, width + 1);
          // A width-2 block of 1 to 8 codes (15 to 36 bits) between them
          // moves the next block's bit offset.
          builder.Bits(offset, 9).Bits(2, 3);
          for (unsigned i = 0; i <= offset; ++i) builder.Bits(rng() & 7u, 3);
          yield += runLength + offset + 1;
        }
      }
    }
    builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
    const Observed seen =
        ExpectSameAsReference(builder.File(), {}, "width " + std::to_string(width));
    EXPECT_EQ(seen.failure, Failure::None);
    EXPECT_EQ(static_cast<std::int64_t>(seen.written.size()), 1 + yield);
  }
}

// A stream of several input windows and several grouped writes, with widths
// weighted so that width 5 (progress) is common.
Bytes LongStream(std::mt19937& rng, std::int64_t* yield) {
  StreamBuilder builder(0, 0x80);
  BlockMix mix;
  mix.widthWeights = {5, 1, 2, 3, 3, 4, 1, 1};
  *yield = 0;
  for (int i = 0; i < 4400; ++i) {
    *yield += AppendRandomBlocks(builder, rng, 1, mix);
    if (i % 10 == 0) {
      builder.Repeat(512);
      *yield += 512;
    }
  }
  builder.Header().DataLength = static_cast<std::int32_t>(1 + *yield);
  return builder.File();
}

TEST(Differential, ShortWritesAtEveryChunkEdge) {
  std::mt19937 rng(99);
  std::int64_t yield = 0;
  const Bytes file = LongStream(rng, &yield);
  ASSERT_GT(yield, static_cast<std::int64_t>(2 * FlushAt));
  std::vector<std::size_t> capacities = {0, 1};
  // Every chunk edge of the first grouped write and the next, then a sample.
  for (std::size_t k = 1; k * Chunk < static_cast<std::size_t>(yield); k += (k < 20 ? 1 : 9)) {
    for (const std::size_t edge : {k * Chunk - 1, k * Chunk, k * Chunk + 1}) {
      capacities.push_back(edge);
    }
  }
  capacities.push_back(static_cast<std::size_t>(yield));      // one byte short
  capacities.push_back(static_cast<std::size_t>(yield + 1));  // exactly enough
  for (const std::size_t capacity : capacities) {
    Conditions conditions;
    conditions.sinkCapacity = capacity;
    const Observed seen =
        ExpectSameAsReference(file, conditions, "capacity " + std::to_string(capacity));
    EXPECT_EQ(seen.failure,
              capacity > static_cast<std::size_t>(yield) ? Failure::None : Failure::BlockWrite);
  }
}

TEST(Differential, FailingReadsAtEveryWindowEdge) {
  std::mt19937 rng(5);
  std::int64_t yield = 0;
  const Bytes file = LongStream(rng, &yield);
  const auto size = static_cast<std::int64_t>(file.size());
  ASSERT_GT(size, 3 * static_cast<std::int64_t>(Chunk));
  std::vector<std::int64_t> failures = {15, 16};
  for (std::int64_t start = 15; start <= size; start += static_cast<std::int64_t>(Chunk)) {
    for (const std::int64_t delta : {-1, 0, 1}) failures.push_back(start + delta);
  }
  for (const std::int64_t failFrom : failures) {
    Conditions conditions;
    conditions.failReadsFrom = failFrom;
    ExpectSameAsReference(file, conditions, "reads failing from " + std::to_string(failFrom));
  }
  // Both at once: which comes first decides.
  Conditions both;
  both.failReadsFrom = 15 + 2 * static_cast<std::int64_t>(Chunk);
  both.sinkCapacity = 3 * Chunk;
  ExpectSameAsReference(file, both, "failing reads and a short disk");
}

TEST(Differential, LongStreamsCutNearTheirEnd) {
  std::mt19937 rng(11);
  std::int64_t yield = 0;
  const Bytes file = LongStream(rng, &yield);
  for (std::size_t cut = 0; cut < 10; ++cut) {
    ExpectSameAsReference(std::span(file).first(file.size() - cut), {},
                          "cut by " + std::to_string(cut));
  }
}

// More progress calls between two writes than the core holds back: it must
// write early, and on a short disk show only what came before the failure.
TEST(Differential, ManyProgressCallsBetweenWrites) {
  StreamBuilder builder(0, 0x10);
  std::int64_t yield = 0;
  for (int i = 0; i < 40; ++i) {
    builder.Repeat(512);
    yield += 512;
  }
  for (std::size_t i = 0; i < EventCapacity + 3000; ++i) {
    builder.Differences(5, {static_cast<int>(i % 7) - 3});
    ++yield;
  }
  builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  const Bytes file = builder.File();
  for (const std::size_t capacity : {std::size_t{0}, Chunk - 1, Chunk, Chunk + 1, SIZE_MAX}) {
    Conditions conditions;
    conditions.sinkCapacity = capacity;
    ExpectSameAsReference(file, conditions, "capacity " + std::to_string(capacity));
  }
}

}  // namespace
}  // namespace tarvelin::fast

namespace tarvelin::fast {
namespace {

// The reader's edges, each built to the bit: a stream that ends with the
// file's last bit (the reader then fetches the byte at the file's end), one
// that lacks 1 to 7 bits (taken from that byte) or 8 and more (a failure),
// in files whose stream fills a window exactly, or a byte less or more.
TEST(Differential, ReaderEdges) {
  std::mt19937 rng(1);
  for (const std::size_t streamBytes :
       {std::size_t{4}, std::size_t{600}, Chunk - 1, Chunk, Chunk + 1, 2 * Chunk}) {
    for (std::size_t missing = 0; missing <= 10; ++missing) {
      const std::size_t bits = 8 * streamBytes + missing;
      StreamBuilder builder(0, static_cast<std::uint8_t>(rng()));
      std::int64_t yield = 0;
      BlockMix mix;
      mix.maxRunLength = 100;  // at most 812 bits a block
      while (builder.BitCount() + 1000 + 812 < bits)
        yield += AppendRandomBlocks(builder, rng, 1, mix);
      // Then blocks of exact lengths: 15 bits for one width-2 code, 12 + 2k
      // bits for k width-1 codes.
      auto left = static_cast<std::size_t>(bits - builder.BitCount());
      const std::vector<int> fullBlock(512, 2);
      while (left > 1036 + 60) {
        builder.Differences(1, fullBlock);
        yield += 512;
        left -= 1036;
      }
      if (left > 1036) {
        builder.Differences(1, std::vector<int>(24, 0));
        yield += 24;
        left -= 60;
      }
      if (left % 2 == 1) {
        builder.Differences(2, {3});
        ++yield;
        left -= 15;
      }
      if (left >= 14) {
        const std::vector<int> codes((left - 12) / 2, -1);
        builder.Differences(1, codes);
        yield += static_cast<std::int64_t>(codes.size());
      } else if (left == 12) {
        builder.Repeat(3);
        yield += 3;
      }
      ASSERT_EQ(builder.BitCount(), bits);
      builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
      Bytes file = builder.File();
      file.resize(HeaderSize + streamBytes);
      const Observed seen = ExpectSameAsReference(
          file, {},
          std::to_string(streamBytes) + " bytes, " + std::to_string(missing) + " missing");
      EXPECT_EQ(seen.failure, missing < 8 ? Failure::None : Failure::BlockRead)
          << streamBytes << " bytes, " << missing << " missing";
    }
  }
}

}  // namespace
}  // namespace tarvelin::fast
