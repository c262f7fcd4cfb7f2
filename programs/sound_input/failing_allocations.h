// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// For tests only: makes allocations fail on purpose, by standing in for
// calloc (which libsndfile allocates an open file's state with) and for
// operator new. Linked into a test program, it takes the place of both for
// the whole program; not with the sanitizers, which stand in for them too.

#include <cstddef>

namespace failing_allocations {

// While one lives, callocs of 4 KiB and more fail (libsndfile's larger
// allocations), and operator new of `newFrom` bytes up to a MiB (0: none;
// the MiB buffers of reading ahead are still had).
class Shortage {
 public:
  explicit Shortage(std::size_t newFrom = 0);
  ~Shortage();
  Shortage(const Shortage&) = delete;
  Shortage& operator=(const Shortage&) = delete;
};

}  // namespace failing_allocations
