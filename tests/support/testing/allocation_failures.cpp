// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "testing/allocation_failures.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The sanitizers bring an allocator of their own, which calloc must stay.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__GLIBC__) && !defined(SANITIZER_ALLOCATOR)
// __GLIBC__ is defined by the C library's own headers, so this test has to stand after the
// includes.
#define CALLOC_HOOK 1
// glibc's own entry to its allocator. The hook below forwards here, since a call to calloc would
// come back to the hook.
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
#endif

namespace korva::testing::pressure {
namespace {

// One failure plan: counting on, the count so far, the one that fails.
struct Plan {
  std::atomic<bool> armed{false};
  std::atomic<std::uint64_t> seen{0};
  std::uint64_t failAt = 0;
  bool persist = false;

  void Start(std::uint64_t k, bool all) {
    failAt = k;
    persist = all;
    seen.store(0);
    // Armed goes last, once the limit is set and the count is back at zero.
    armed.store(true);
  }
  std::uint64_t Stop() {
    armed.store(false);
    // The count outlives the plan: it stays until the next Start clears it.
    return seen.load();
  }
  // Counts one more; true when it is to fail.
  bool Fails() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    // fetch_add hands each caller a number of its own, counted from 1, so threads that allocate at
    // once cannot both be the k-th. With failAt 3, calls 1 and 2 pass and 3 fails; 4 fails only
    // with persist.
    const std::uint64_t n = seen.fetch_add(1) + 1;
    return failAt != 0 && (n == failAt || (persist && n > failAt));
  }
};

// Initialised at compile time, so operator new can consult it even while other files' globals are
// still being constructed.
Plan allocations;
Plan threadStarts;
// Shortage's rules.
std::atomic<bool> failLargeCallocs{false};
std::atomic<std::size_t> failNewFrom{0};

bool ShortOf(std::size_t size) {
  // Read once, so that both tests use the same limit. With 4096, sizes 4096 to 1048575 fail, while
  // 4095 and 1048576 pass.
  const std::size_t from = failNewFrom.load();
  return from != 0 && size >= from && size < (std::size_t{1} << 20);
}

void* Allocate(std::size_t size, std::size_t alignment) {
  // Fails comes first, so a request that ShortOf refuses is still counted.
  if (allocations.Fails() || ShortOf(size)) throw std::bad_alloc();
  // malloc(0) may return null, which would be taken for a failure below.
  if (size == 0) size = 1;
  void* p = nullptr;
  // malloc already aligns this far; the plain forms pass 0 and always come this way.
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void FailAllocation(std::uint64_t k, bool persist) {
  allocations.Start(k, persist);
}
void FailThreadStart(std::uint64_t k, bool persist) {
  threadStarts.Start(k, persist);
}
std::uint64_t StopFailingAllocations() {
  return allocations.Stop();
}
std::uint64_t StopFailingThreadStarts() {
  return threadStarts.Stop();
}

Shortage::Shortage(std::size_t newFrom) {
  failLargeCallocs = true;
  failNewFrom = newFrom;
}

Shortage::~Shortage() {
  // The rules are global and are cleared, not restored: the end of an inner Shortage also ends an
  // outer one.
  failLargeCallocs = false;
  failNewFrom = 0;
}

}  // namespace korva::testing::pressure

// The replaceable global allocation functions; the nothrow forms of the
// standard library call these.
void* operator new(std::size_t size) {
  return korva::testing::pressure::Allocate(size, 0);
}
void* operator new[](std::size_t size) {
  return korva::testing::pressure::Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return korva::testing::pressure::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return korva::testing::pressure::Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
  // Memory from malloc and from posix_memalign both goes back through free, so every form of
  // delete can ignore size and alignment.
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

// std::thread starts its threads here; the real one is the next in line.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT skips this definition; the lookup is done once, on the first call.
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  // pthread functions return their error instead of setting errno; std::thread turns it into
  // std::system_error.
  if (korva::testing::pressure::threadStarts.Fails()) return EAGAIN;
  return real(thread, attributes, start, argument);
}

#ifdef CALLOC_HOOK
extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (korva::testing::pressure::failLargeCallocs.load() && count * size >= 4096) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
#endif
