// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Words of eight bytes in memory. The stream is read as big-endian words and
// the decoders store eight output bytes at a time, lowest byte first, on
// every host: code that loads or stores a word goes through these helpers,
// never through a plain copy, and names the byte order it means.
//
// A plain copy gives the word as the host's byte order sees it. `HostWords`
// is that view for either order: the host's own (a copy) or the other one,
// emulated with a byte swap, so that the kernels can be built and tested for
// the other byte order on any host. Everything here has internal linkage: the
// kernels built for other instruction sets include it too.

#include <bit>
#include <cstdint>
#include <cstring>

namespace korva::cpu {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a host of mixed byte order");

inline std::uint64_t ByteSwap64(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
  v = (v & 0x0000FFFF0000FFFFull) << 16 | (v >> 16 & 0x0000FFFF0000FFFFull);
  return v << 32 | v >> 32;
#endif
}

template <std::endian Order>
struct HostWords {
  static constexpr std::endian order = Order;

  static std::uint64_t Load(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return Order == std::endian::native ? v : ByteSwap64(v);
  }
  static void Store(std::uint8_t* p, std::uint64_t v) {
    if constexpr (Order != std::endian::native) v = ByteSwap64(v);
    std::memcpy(p, &v, sizeof v);
  }
};

using NativeWords = HostWords<std::endian::native>;
using ForeignWords =
    HostWords<std::endian::native == std::endian::little ? std::endian::big : std::endian::little>;

// The eight bytes at p as one number, p[0] the highest byte.
template <typename Words = NativeWords>
std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  const std::uint64_t v = Words::Load(p);
  return Words::order == std::endian::big ? v : ByteSwap64(v);
}

// v into the eight bytes at p, its lowest byte first.
template <typename Words = NativeWords>
void StoreLittleEndian64(std::uint8_t* p, std::uint64_t v) {
  Words::Store(p, Words::order == std::endian::little ? v : ByteSwap64(v));
}

// v into the eight bytes at p, its highest byte first.
template <typename Words = NativeWords>
void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) {
  Words::Store(p, Words::order == std::endian::big ? v : ByteSwap64(v));
}

}  // namespace
}  // namespace korva::cpu
