// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// korva_decode against the reference decoder on long random streams, where
// the fast core decodes all blocks but the last and the tail is cut exactly.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "korva.h"
#include "testing/decode_in_memory.h"
#include "testing/stream_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarvelin::testing::StreamBuilder;

TEST(KorvaDecode, MatchesTheReferenceCutAtDataLength) {
  std::mt19937 rng(11);
  for (const unsigned blocks : {1u, 40u, 700u, 3000u, 9000u}) {
    StreamBuilder builder(0, 0x42);
    const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(builder, rng, blocks);
    // DataLength at the stream's end and inside its last block.
    for (const std::int64_t cut : {std::int64_t{0}, std::int64_t{1}, std::int64_t{200}}) {
      const std::int64_t length = std::max<std::int64_t>(2, 1 + yield - cut);
      builder.Header().DataLength = static_cast<std::int32_t>(length);
      const Bytes file = builder.File();
      const auto reference = tarvelin::testing::DecodeInMemory(file);
      ASSERT_EQ(reference.failure, tarvelin::Failure::None);
      Bytes out(static_cast<std::size_t>(length));
      std::size_t written = 0;
      ASSERT_EQ(korva_decode(file.data(), file.size(), out.data(), out.size(), &written), KORVA_OK)
          << blocks << " blocks, cut " << cut;
      EXPECT_EQ(written, out.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.data.begin()))
          << blocks << " blocks, cut " << cut;

      // Cut short: the certain bytes are the reference's. With DataLength
      // inside the last block, the bits of its codes past DataLength are not
      // needed, and the file may still hold all the rest.
      const std::size_t shorter =
          file.size() - 1 - rng() % std::min<std::size_t>(file.size() - 16, 600);
      std::fill(out.begin(), out.end(), 0);
      const int status = korva_decode(file.data(), shorter, out.data(), out.size(), &written);
      if (cut == 0 || status != KORVA_OK) {
        ASSERT_EQ(status, KORVA_ERR_TRUNCATED);
        ASSERT_LT(written, out.size());
      }
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written),
                             reference.data.begin()));
    }
  }
}

}  // namespace
