// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#ifndef KORVA_CPU_SPIN_PAUSE_H
#define KORVA_CPU_SPIN_PAUSE_H

namespace korva::cpu {

// A short wait in a loop that watches memory, kind to the other hardware
// thread of the core.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace korva::cpu

#endif
