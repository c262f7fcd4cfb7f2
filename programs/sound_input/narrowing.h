// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The one rule for narrowing samples to a KORVA width (8 or 16 bits):
// round to nearest, ties to even, clip at the ends. A float source sample x
// (full scale 1.0) becomes clip(roundeven(x * 2^(N-1))); an integer one,
// given as libsndfile gives it (scaled to 32 bits, v << (32 - M) for an
// M-bit sample), becomes clip(roundeven(v / 2^(32-N))), which is
// roundeven(v / 2^(M-N)) of the M-bit value. sample_convert.cpp applies it,
// in korva and in the web page alike; doc/korva.md states it.

#include <cmath>
#include <cstdint>

namespace sound_input {

// The signed value of an N-bit sample nearest x * 2^(N-1), clipped.
inline int NarrowFloat(double x, int bits) {
  if (std::isnan(x)) return 0;
  const double top = std::ldexp(1.0, bits - 1);
  const double scaled = x * top;
  if (scaled >= top - 1) return static_cast<int>(top - 1);
  if (scaled <= -top) return static_cast<int>(-top);
  double whole = std::floor(scaled);
  const double rest = scaled - whole;  // exact: |scaled| < 2^15
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return static_cast<int>(whole);
}

// The signed value of an N-bit sample nearest v / 2^(32-N), clipped.
inline int NarrowInt(std::int32_t v, int bits) {
  const int shift = 32 - bits;
  const std::int64_t wide = v;
  std::int64_t whole = wide >> shift;  // floor
  const std::int64_t rest = wide - (whole << shift);
  const std::int64_t half = std::int64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) whole += 1;
  const std::int64_t top = std::int64_t{1} << (bits - 1);
  if (whole > top - 1) whole = top - 1;  // only a value just under full scale rounds up to it
  return static_cast<int>(whole);
}

// An 8-bit KORVA sample is stored unsigned.
inline std::uint8_t Unsigned8(int level) {
  return static_cast<std::uint8_t>(level + 128);
}

}  // namespace sound_input
