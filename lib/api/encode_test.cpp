// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// korva_encode against the whole-input planner, on one thread and on several.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Equal bytes, `left` of them.
struct EqualBytes {
  std::uint64_t left;
  static long long Read(void* user, void* buffer, std::size_t size) {
    auto& self = *static_cast<EqualBytes*>(user);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(self.left, size));
    std::memset(buffer, 0x80, n);
    self.left -= n;
    return static_cast<long long>(n);
  }
};

int DropBytes(void*, const void*, std::size_t) {
  return 0;
}

// The encoder cuts digital silence out of its buffers as it reads; what it
// cut still counts toward the most a header can state, 2^31 - 1 bytes.
TEST(KorvaEncode, StreamOfEqualBytesBeyondTheLongestFile) {
#ifdef KORVA_TEST_SANITIZED
  GTEST_SKIP() << "2 GiB of input: too slow under the sanitizers";
#endif
  const korva_format format = {11025, 8, 1};
  EqualBytes source{std::uint64_t{1} << 31};
  unsigned char header[15] = {};
  EXPECT_EQ(
      korva_encode_stream(&EqualBytes::Read, &DropBytes, &source, &format, nullptr, 0, header),
      KORVA_ERR_INVALID_ARGUMENT);
}

}  // namespace
