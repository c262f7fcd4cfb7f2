// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The programs' few calls that some systems spell their own way, each with
// the plain POSIX call to fall back on.

#include <time.h>

#include <cstdint>

namespace programs {

// Nanoseconds on a clock that never goes back, read as cheaply as the system
// allows: a coarse clock (Linux: a few milliseconds, no system call) where
// there is one, else the POSIX monotonic clock.
inline std::int64_t CoarseMonotonicNs() {
  timespec ts{};
#if defined(CLOCK_MONOTONIC_COARSE)
  const bool coarse = clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0;
#else
  const bool coarse = false;
#endif
  if (!coarse) clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace programs
