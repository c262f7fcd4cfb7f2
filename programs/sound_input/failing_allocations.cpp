// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "failing_allocations.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own calloc, which the replacement below hands on to.
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);

namespace {
// Atomic because other threads, such as the read-ahead one, allocate while a test switches these.
std::atomic<bool> g_failLargeCallocs{false};
std::atomic<std::size_t> g_failNewFrom{0};
}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (g_failLargeCallocs.load() && count * size >= 4096) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* operator new(std::size_t size) {
  const std::size_t from = g_failNewFrom.load();
  // With newFrom at 65536, a request of 64 KiB fails and one of a full MiB passes.
  if (from != 0 && size >= from && size < (std::size_t{1} << 20)) throw std::bad_alloc();
  // malloc(0) may return null, but operator new must return a pointer, so one byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace failing_allocations {

Shortage::Shortage(std::size_t newFrom) {
  g_failLargeCallocs = true;
  g_failNewFrom = newFrom;
}

// Switches both off instead of restoring earlier values, so Shortages must not be nested.
Shortage::~Shortage() {
  g_failLargeCallocs = false;
  g_failNewFrom = 0;
}

}  // namespace failing_allocations
