// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Decoding on several threads against one: the same bytes, end and block
// count for every thread count from 1 to 16, with walk segments so small
// that short streams have hundreds of them (walks that start inside blocks
// and meet the true one late, or never within a segment), pieces longer than
// the kernels' buffer (long repeats), and stops inside the input.

#include "fast/parallel_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "korva.h"
#include "testing/stream_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarvelin::fast::BlockSpan;
using tarvelin::fast::DecodeBlocks;
using tarvelin::testing::StreamBuilder;

struct Case {
  const char* name;
  tarvelin::fast::BlockMix mix;
  unsigned blocks;
};

// A stand-in for the samples' hash that sees every byte and its place.
std::uint64_t Sum(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t h = size;
  for (std::size_t k = 0; k < size; ++k) h = h * 1099511628211u + bytes[k];
  return h;
}

Bytes StreamOf(const Case& c, std::mt19937& rng, std::int64_t& yield) {
  StreamBuilder b(0, 0x3C);
  yield = tarvelin::fast::AppendRandomBlocks(b, rng, c.blocks, c.mix);
  b.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  return b.File();
}

TEST(DecodeBlocks, EveryThreadCountAndSegmentSizeGivesTheSameResult) {
  tarvelin::fast::BlockMix repeats;  // long repeats: pieces past the buffer
  repeats.widthWeights = {30, 0, 0, 0, 0, 0, 0, 1};
  tarvelin::fast::BlockMix narrow;  // short codes: walks that meet late
  narrow.widthWeights = {1, 8, 4, 1, 0, 0, 0, 0};
  const Case cases[] = {
      {"every width", {}, 6000}, {"repeats", repeats, 12000}, {"narrow", narrow, 6000}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    std::int64_t yield = 0;
    const Bytes file = StreamOf(c, rng, yield);
    BlockSpan span;
    span.in = file.data();
    span.size = file.size();
    span.bit = 8 * tarvelin::HeaderSize;
    span.sample = 0x3C;
    for (const std::uint64_t stop :
         {static_cast<std::uint64_t>(yield), static_cast<std::uint64_t>(yield / 3)}) {
      span.stop = stop;
      Bytes one(static_cast<std::size_t>(yield) + 1024);
      tarvelin::fast::DecodeTuning oneSegment;
      oneSegment.segmentBytes = 1 << 30;
      const auto want = DecodeBlocks(span, one.data(), 1, tarvelin::FastKernel::Auto, oneSegment);
      ASSERT_FALSE(want.noMemory);
      ASSERT_GT(want.produced, stop / 2) << c.name;
      // The bytes are korva_decode's (threads or not, it cuts the same way).
      Bytes whole(static_cast<std::size_t>(yield) + 1);
      ASSERT_EQ(korva_decode(file.data(), file.size(), whole.data(), whole.size(), nullptr),
                KORVA_OK);
      ASSERT_TRUE(std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(want.produced),
                             whole.begin() + 1))
          << c.name;
      EXPECT_EQ(want.sample, whole[static_cast<std::size_t>(want.produced)]);
      for (const std::size_t segment :
           {std::size_t{40}, std::size_t{333}, std::size_t{4096}, std::size_t{1} << 20}) {
        // Many segments and pieces, a few hundred bytes of output each.
        tarvelin::fast::DecodeTuning small;
        small.segmentBytes = segment;
        small.segmentsPerThread = 1000;
        // Pieces past the kernels' buffer with the longest segments.
        small.pieceBytes = segment > 4096 ? 600000 : 300 + segment;
        for (unsigned threads = 1; threads <= 16; ++threads) {
          Bytes out(one.size(), 0xEE);
          // Stretches across the pieces hashed as they are final.
          constexpr std::size_t from = 7, stretch = 500;
          std::vector<std::uint64_t> hashes(static_cast<std::size_t>(yield) / stretch + 1);
          BlockSpan hashing = span;
          hashing.hash = &Sum;
          hashing.hashes = hashes.data();
          hashing.hashCapacity = hashes.size();
          hashing.hashFrom = from;
          hashing.hashBytes = stretch;
          const auto got =
              DecodeBlocks(hashing, out.data(), threads, tarvelin::FastKernel::Auto, small);
          const std::string how = std::string(c.name) + ", segments of " + std::to_string(segment) +
                                  ", " + std::to_string(threads) + " threads, stop " +
                                  std::to_string(stop);
          ASSERT_EQ(got.produced, want.produced) << how;
          ASSERT_EQ(got.bit, want.bit) << how;
          ASSERT_EQ(got.blocks, want.blocks) << how;
          ASSERT_EQ(got.sample, want.sample) << how;
          ASSERT_TRUE(std::equal(
              out.begin(), out.begin() + static_cast<std::ptrdiff_t>(want.produced), one.begin()))
              << how;
          ASSERT_EQ(out[static_cast<std::size_t>(want.produced)], 0xEE)
              << how << ": a byte past the end written";
          ASSERT_EQ(got.hashed, (want.produced - from) / stretch) << how;
          for (std::size_t k = 0; k < got.hashed; ++k) {
            ASSERT_EQ(hashes[k], Sum(one.data() + from + k * stretch, stretch)) << how << k;
          }
          const auto walked =
              DecodeBlocks(span, nullptr, threads, tarvelin::FastKernel::Auto, small);
          ASSERT_EQ(walked.produced, want.produced) << how;
          ASSERT_EQ(walked.bit, want.bit) << how;
          ASSERT_EQ(walked.blocks, want.blocks) << how;
        }
      }
    }
  }
}

// The public entry with threads: korva_decode's bytes, count and status for
// every thread count, on files large enough for threads, whole, cut short
// and with bytes after the stream; korva_scan agrees.
TEST(KorvaDecodeWith, EveryThreadCountMatchesOneThread) {
  std::mt19937 rng(8);
  tarvelin::fast::BlockMix soundLike;
  soundLike.widthWeights = {3, 2, 4, 6, 5, 3, 1, 1};
  StreamBuilder b(0, 0x80);
  const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(b, rng, 70000, soundLike);
  ASSERT_GT(yield, std::int64_t{tarvelin::fast::ParallelFrom});
  b.Header().DataLength = static_cast<std::int32_t>(yield - 40);
  Bytes file = b.File();
  const Bytes cut(file.begin(), file.end() - 5000);
  Bytes trailing = file;
  trailing.insert(trailing.end(), 3000, 0x11);
  for (const Bytes* f : std::array<const Bytes*, 3>{&file, &cut, &trailing}) {
    Bytes want(static_cast<std::size_t>(yield));
    std::size_t wantWritten = 0;
    const korva_decode_options one{1};
    const int wantStatus =
        korva_decode_with(f->data(), f->size(), &one, want.data(), want.size(), &wantWritten);
    korva_layout layout{};
    EXPECT_EQ(korva_scan(f->data(), f->size(), nullptr, &layout), wantStatus);
    for (int threads = 0; threads <= 16; ++threads) {
      Bytes got(want.size(), 0);
      std::size_t written = 0;
      const korva_decode_options options{threads};
      ASSERT_EQ(korva_decode_with(f->data(), f->size(), &options, got.data(), got.size(), &written),
                wantStatus)
          << threads << " threads";
      ASSERT_EQ(written, wantWritten) << threads << " threads";
      ASSERT_TRUE(got == want) << threads << " threads";
    }
  }
  const korva_decode_options negative{-1};
  std::uint8_t none = 0;
  EXPECT_EQ(korva_decode_with(file.data(), file.size(), &negative, &none, 0, nullptr),
            KORVA_ERR_INVALID_ARGUMENT);
}

}  // namespace
