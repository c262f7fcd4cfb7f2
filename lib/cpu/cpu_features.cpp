// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/cpu_features.h"

#include <cstring>

#if defined(TARVELIN_KERNELS_X86_64)
#include <cpuid.h>
#endif

namespace tarvelin::cpu {
namespace {

#if defined(TARVELIN_KERNELS_X86_64)
Features Detect() {
  Features f;
  __builtin_cpu_init();
  // These also check that the system saves the vector registers.
  f.ssse3 = __builtin_cpu_supports("ssse3");
  f.bmi2 = __builtin_cpu_supports("bmi2");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");

  unsigned maxLeaf = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &maxLeaf, &ebx, &ecx, &edx) == 0 || maxLeaf < 1) return f;
  char vendor[12];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  unsigned eax = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const unsigned baseFamily = eax >> 8 & 0xFu;
  const unsigned family = baseFamily == 0xF ? baseFamily + (eax >> 20 & 0xFFu) : baseFamily;
  f.slowBitDeposit = f.bmi2 && BitDepositIsSlow(std::string_view(vendor, sizeof vendor), family);
  return f;
}
#else
Features Detect() {
  return {};
}
#endif

}  // namespace

const Features& HostFeatures() {
  static const Features features = Detect();
  return features;
}

bool BitDepositIsSlow(std::string_view vendor, unsigned family) {
  // AMD family 17h is Zen, Zen+ and Zen 2; Hygon's family 18h is built on
  // Zen. From family 19h (Zen 3) on, pdep and pext take a few cycles.
  return (vendor == "AuthenticAMD" && family == 0x17) ||
         (vendor == "HygonGenuine" && family == 0x18);
}

}  // namespace tarvelin::cpu
