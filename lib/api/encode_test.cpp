// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// korva_encode against the whole-input planner, on one thread and on several.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "korva.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"

// 2 GiB through the encoder takes a minute under the sanitizers: that test is
// left to the other builds.
#if defined(__SANITIZE_ADDRESS__)
#define KORVA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_TEST_SANITIZED 1
#endif
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(KorvaEncode, SameFileAsTheWholeInputPlanner) {
  // A small input and one large enough to be planned on threads: a random
  // walk whose step size changes now and then, with silences between.
  std::mt19937 rng(17);
  for (const std::size_t n : {std::size_t{70000}, std::size_t{6} << 20}) {
    SCOPED_TRACE(n);
    Bytes samples(n);
    int value = 128;
    int spread = 3;
    for (std::size_t k = 0; k < n; ++k) {
      if (rng() % 5000 == 0) spread = static_cast<int>(rng() % 40);
      value += std::uniform_int_distribution<int>(-spread, spread)(rng);
      samples[k] = static_cast<std::uint8_t>(value);
    }
    const korva_format format = {11025, 8, 1};
    Bytes expected;
    ASSERT_EQ(tarvelin::pack::PackFile({11025, 8, 1}, samples, tarvelin::pack::PlanOptimal(samples),
                                       expected),
              tarvelin::pack::PackFailure::None);
    Bytes file(korva_encode_bound(n));
    std::size_t written = 0;
    ASSERT_EQ(korva_encode(samples.data(), n, &format, file.data(), file.size(), &written),
              KORVA_OK);
    file.resize(written);
    EXPECT_TRUE(file == expected);
    // One byte short of the result is too small.
    EXPECT_EQ(korva_encode(samples.data(), n, &format, file.data(), written - 1, &written),
              KORVA_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 0u);
  }
}

// The bound is worked out without wrapping on every host, 32-bit size_t
// included (the wasm build runs this test), and is 0 beyond what a header can
// state.
TEST(KorvaEncode, BoundAtEveryScale) {
  struct Case {
    std::size_t n;
    std::size_t bound;
  };
  const Case cases[] = {{0, 15},
                        {1, 15},
                        {2, 18},
                        {513, 529},
                        {514, 531},
                        {600000000, 601757827},
                        {2147483647, 2153775117u},
                        {std::size_t{2147483647} + 1, 0},
                        {SIZE_MAX, 0}};
  for (const Case& c : cases) EXPECT_EQ(korva_encode_bound(c.n), c.bound) << c.n;
}

}  // namespace
