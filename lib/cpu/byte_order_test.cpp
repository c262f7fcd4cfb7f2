// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

namespace korva::cpu {
namespace {

// The helpers give the format's byte order through the host's view of memory
// and through the other one's, so code written with them is right on both.
template <typename Words>
class ByteOrder : public ::testing::Test {};
using BothOrders = ::testing::Types<NativeWords, ForeignWords>;
struct OrderName {
  template <typename Words>
  static std::string GetName(int) {
    return std::is_same_v<Words, NativeWords> ? "HostOrder" : "OtherOrder";
  }
};
TYPED_TEST_SUITE(ByteOrder, BothOrders, OrderName);

constexpr std::array<std::uint8_t, 8> Ascending = {1, 2, 3, 4, 5, 6, 7, 8};

TYPED_TEST(ByteOrder, LoadsTheFirstByteHighest) {
  EXPECT_EQ(LoadBigEndian64<TypeParam>(Ascending.data()), 0x0102030405060708u);
}

TYPED_TEST(ByteOrder, StoresTheLowestByteFirst) {
  std::array<std::uint8_t, 8> bytes{};
  StoreLittleEndian64<TypeParam>(bytes.data(), 0x0807060504030201u);
  EXPECT_EQ(bytes, Ascending);
}

TYPED_TEST(ByteOrder, StoresTheHighestByteFirst) {
  std::array<std::uint8_t, 8> bytes{};
  StoreBigEndian64<TypeParam>(bytes.data(), 0x0102030405060708u);
  EXPECT_EQ(bytes, Ascending);
}

// The emulation is real: the two views read the same bytes as numbers whose
// bytes are reversed, and the native view is the plain copy.
TEST(ByteOrder, TheTwoViewsDisagreeByAByteSwap) {
  const std::uint64_t native = NativeWords::Load(Ascending.data());
  EXPECT_EQ(ForeignWords::Load(Ascending.data()), ByteSwap64(native));
  EXPECT_NE(ForeignWords::Load(Ascending.data()), native);
  EXPECT_EQ(ByteSwap64(0x0102030405060708u), 0x0807060504030201u);
  std::array<std::uint8_t, 8> bytes{};
  ForeignWords::Store(bytes.data(), native);
  EXPECT_EQ(LoadBigEndian64<NativeWords>(bytes.data()), 0x0807060504030201u);
}

}  // namespace
}  // namespace korva::cpu
