// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The library's thread policy, the same for decoding and encoding. Every
// thread the library starts is a helper of a cpu::WorkPool (cpu/work_pool.h).

#include <cstdint>

#include "cpu/processors.h"

namespace tarvelin::cpu {

// The most threads one call of the library works on.
inline constexpr unsigned MostThreads = 16;

// Inputs shorter than this are worked on by the calling thread alone:
// starting threads for them would cost more than it saves.
inline constexpr std::uint64_t ThreadedFrom = std::uint64_t{4} << 20;

// WebAssembly built without thread support cannot start a thread (and
// aborts when asked to): there the caller does all the work.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr bool CanStartThreads = false;
#else
inline constexpr bool CanStartThreads = true;
#endif

// The threads a caller's count comes to: 0 is the library's choice, one per
// processor this process may use; never more than MostThreads.
inline unsigned ThreadsFor(int asked) {
  return ThreadsWanted(asked, MostThreads);
}

}  // namespace tarvelin::cpu
