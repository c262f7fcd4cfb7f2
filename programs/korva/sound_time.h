// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <string_view>

namespace korva_cli {

// A TIME of --start and --end: seconds + fraction / scale, scale a power of
// ten.
struct SoundTime {
  std::uint64_t seconds = 0;
  std::uint64_t fraction = 0;
  std::uint64_t scale = 1;
};

// Whether a TIME is well formed: seconds ("12.5") or [h:]mm:ss[.frac];
// fills `time` if so.
bool ParseSoundTime(std::string_view text, SoundTime& time);

// The frame a time falls on at `rate` frames a second, to the nearest.
std::uint64_t FrameAt(const SoundTime& time, std::int32_t rate);

// Whether a time comes before another.
bool Before(const SoundTime& a, const SoundTime& b);

}  // namespace korva_cli
