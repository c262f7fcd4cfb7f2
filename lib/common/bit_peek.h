// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>

namespace korva {

// The `count` (1 to 25) stream bits from absolute bit `bit` of file[0 ..
// size), first bit highest; bits past the end read as zero, so that it may
// look past the end of a cut file.
inline std::uint32_t PeekBits(const std::uint8_t* file, std::size_t size, std::uint64_t bit,
                              unsigned count) {
  const std::uint64_t byte = bit >> 3;
  std::uint32_t window = 0;
  if (byte + 4 <= size) {  // the usual case: one load
    window = std::uint32_t{file[byte]} << 24 | std::uint32_t{file[byte + 1]} << 16 |
             std::uint32_t{file[byte + 2]} << 8 | file[byte + 3];
  } else {
    for (std::uint64_t k = byte; k < byte + 4; ++k) {
      window = window << 8 | (k < size ? file[k] : 0u);
    }
  }
  return (window << (bit & 7u)) >> (32 - count);
}

}  // namespace korva
