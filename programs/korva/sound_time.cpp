// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sound_time.h"

#include <algorithm>

namespace korva_cli {
namespace {

// Digits of a fraction of a second kept: nanoseconds, far below a frame.
constexpr unsigned FractionDigits = 9;
// The most seconds a TIME may say: some 31 years, far past any file's end,
// and small enough for every product below to fit.
constexpr std::uint64_t MostSeconds = 1000000000;

bool Digits(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool ParseSoundTime(std::string_view text, SoundTime& time) {
  SoundTime t;
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty()) return false;
    for (std::size_t k = 0; k < fraction.size(); ++k) {
      if (fraction[k] < '0' || fraction[k] > '9') return false;
      if (k < FractionDigits) {
        t.fraction = t.fraction * 10 + static_cast<std::uint64_t>(fraction[k] - '0');
        t.scale *= 10;
      }
    }
    text = text.substr(0, dot);
  }
  // Up to three fields: [h:]mm:ss, or seconds alone.
  std::uint64_t fields[3] = {};
  std::size_t count = 0;
  for (;;) {
    const std::size_t colon = text.find(':');
    if (count == 3) return false;
    if (!Digits(text.substr(0, colon), fields[count++])) return false;
    if (colon == std::string_view::npos) break;
    text = text.substr(colon + 1);
  }
  if (count >= 2 && fields[count - 1] >= 60) return false;  // seconds of a minute
  if (count == 3 && fields[1] >= 60) return false;          // minutes of an hour
  const std::uint64_t seconds = count == 1   ? fields[0]
                                : count == 2 ? fields[0] * 60 + fields[1]
                                             : (fields[0] * 60 + fields[1]) * 60 + fields[2];
  if (seconds > MostSeconds) return false;
  t.seconds = seconds;
  time = t;
  return true;
}

std::uint64_t FrameAt(const SoundTime& time, std::int32_t rate) {
  const auto r = static_cast<std::uint64_t>(std::max(rate, 0));
  return time.seconds * r + (2 * time.fraction * r + time.scale) / (2 * time.scale);
}

bool Before(const SoundTime& a, const SoundTime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  // Fractions over different scales (powers of ten up to 10^9).
  return a.fraction * b.scale < b.fraction * a.scale;
}

}  // namespace korva_cli
