// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Allocation and thread-start failures on demand, for the tests of what code
// does under memory pressure. Linked only into a test binary of its own
// (allocation_failures.cpp replaces the global operator new and interposes
// pthread_create, and calloc where glibc's allocator is in use: not with
// the sanitizers, whose allocator stands in for it), never into the library.

#include <cstddef>
#include <cstdint>

namespace korva::testing::pressure {

// From now on, counts every allocation through operator new and makes the
// k-th one (1 for the next) throw std::bad_alloc; with `persist` every later
// one too. k 0: none fails, the allocations are still counted.
void FailAllocation(std::uint64_t k, bool persist = false);

// Likewise for thread starts: the k-th pthread_create from now on (and with
// `persist` every later one) fails with EAGAIN.
void FailThreadStart(std::uint64_t k, bool persist = false);

// Stops failing and counting; returns the allocations (or thread starts)
// counted since the matching Fail call, the failed ones included.
std::uint64_t StopFailingAllocations();
std::uint64_t StopFailingThreadStarts();

// While one lives, callocs of 4 KiB and more fail (libsndfile allocates an
// open file's larger state so), and operator new of `newFrom` bytes up to a
// MiB (0: none; the MiB buffers of reading ahead are still had).
class Shortage {
 public:
  explicit Shortage(std::size_t newFrom = 0);
  ~Shortage();
  Shortage(const Shortage&) = delete;
  Shortage& operator=(const Shortage&) = delete;
};

}  // namespace korva::testing::pressure
