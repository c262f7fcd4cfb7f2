// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string_view>

namespace tarvelin::cpu {

// What the kernels may need of the processor. Everything is false where the
// build has no kernel that could use it (off x86-64).
struct Features {
  bool ssse3 = false;
  bool bmi2 = false;
  bool avx2 = false;
  // AVX-512 F and BW with VBMI (vpermb, vpmultishiftqb) and VBMI2 (vpshldvq).
  bool avx512vbmi = false;
  // pdep and pext run, but microcoded: hundreds of cycles each.
  bool slowBitDeposit = false;
};

// The processor this runs on, asked once.
const Features& HostFeatures();

// Whether pdep and pext are microcoded on processors of this CPUID vendor
// string and family (the base family plus, for base 15, the extended one).
bool BitDepositIsSlow(std::string_view vendor, unsigned family);

}  // namespace tarvelin::cpu
