// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu_features.h"

namespace tarvelin::cpu {
namespace {

// Tests the choice of kernel against hand-built processor descriptions, so the tables' answers do
// not depend on the machine running them. Cpu makes a description, Resolve turns a request and a
// description into a kernel, and Runs tells whether a named kernel can run there. The x86 kernels
// are expected in x86-64 builds alone; elsewhere the same tables expect the portable ones.
constexpr bool X86Build =
#if defined(__x86_64__) || defined(_M_X64)
    true;
#else
    false;
#endif

Features Cpu(bool bmi2, bool avx2, bool slowBitDeposit = false, bool avx512vbmi = false) {
  Features f;
  // The wider sets bring the narrower ones with them, but bmi2 is implied by nothing: Cpu(false,
  // true) has ssse3 and avx2 without it, as the "AVX2 without BMI2" case needs.
  f.ssse3 = bmi2 || avx2 || avx512vbmi;
  f.bmi2 = bmi2;
  f.avx2 = avx2 || avx512vbmi;
  f.avx512vbmi = avx512vbmi;
  f.slowBitDeposit = slowBitDeposit;
  return f;
}

TEST(Dispatch, AutoTakesTheBestKernelTheProcessorRunsWell) {
  struct Case {
    const char* what;
    Features cpu;
    FastKernel decoder;
    PlanKernel planner;
  };
  const FastKernel bmi2 = X86Build ? FastKernel::X86Bmi2 : FastKernel::Portable;
  const FastKernel decoderAvx2 = X86Build ? FastKernel::X86Avx2 : FastKernel::Portable;
  const PlanKernel avx2 = X86Build ? PlanKernel::X86Avx2 : PlanKernel::Portable;
  const FastKernel avx512 = X86Build ? FastKernel::X86Avx512 : FastKernel::Portable;
  const Case cases[] = {
      {"AVX-512 VBMI", Cpu(true, true, false, true), avx512, avx2},
      {"baseline", Cpu(false, false), FastKernel::Portable, PlanKernel::Portable},
      {"BMI2 and AVX2", Cpu(true, true), decoderAvx2, avx2},
      {"BMI2 without AVX2", Cpu(true, false), bmi2, PlanKernel::Portable},
      {"AVX2 without BMI2", Cpu(false, true), decoderAvx2, avx2},
      // pdep microcoded: the decoder's pdep kernel would be passed over; the
      // AVX2 kernels use no pdep and stay.
      {"slow pdep", Cpu(true, true, true), decoderAvx2, avx2},
      {"slow pdep, no AVX2", Cpu(true, false, true), FastKernel::Portable, PlanKernel::Portable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Resolve(FastKernel::Auto, c.cpu), c.decoder);
    EXPECT_EQ(Resolve(PlanKernel::Auto, c.cpu), c.planner);
    // A kernel asked for by name runs where it can, slow or not.
    EXPECT_EQ(Resolve(FastKernel::X86Bmi2, c.cpu),
              Runs(FastKernel::X86Bmi2, c.cpu) ? FastKernel::X86Bmi2 : FastKernel::Portable);
    // Runs is about ability, not speed: for "slow pdep, no AVX2" it holds in an x86-64 build,
    // although Auto settles on Portable there.
    EXPECT_EQ(Runs(FastKernel::X86Bmi2, c.cpu), X86Build && c.cpu.bmi2);
  }
}

TEST(Dispatch, EveryKernelHasANameAndThePortableOneRunsAnywhere) {
  const Features none;
  for (const FastKernel k : AllKernels<FastKernel>()) {
    EXPECT_NE(std::string(Name(k)), "?");
    // With no feature present, a request by name must fall back to Portable, not fail.
    EXPECT_EQ(Resolve(k, none), FastKernel::Portable);
  }
  for (const PlanKernel k : AllKernels<PlanKernel>()) {
    EXPECT_NE(std::string(Name(k)), "?");
    EXPECT_EQ(Resolve(k, none), PlanKernel::Portable);
  }
  EXPECT_STREQ(Name(FastKernel::Portable), "portable");
  // Auto goes by the name of the kernel it resolves to on the running processor.
  EXPECT_STREQ(Name(FastKernel::Auto), Name(Resolve(FastKernel::Auto)));
}

TEST(Dispatch, PdepIsSlowOnZen1AndZen2Only) {
  struct Case {
    const char* vendor;
    unsigned family;
    bool slow;
  };
  // Vendor and family decide together: 0x17 is slow for AuthenticAMD but not for GenuineIntel.
  const Case cases[] = {
      {"AuthenticAMD", 0x17, true},  {"HygonGenuine", 0x18, true},  {"AuthenticAMD", 0x19, false},
      {"AuthenticAMD", 0x1A, false}, {"AuthenticAMD", 0x15, false}, {"GenuineIntel", 0x06, false},
      {"GenuineIntel", 0x17, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BitDepositIsSlow(c.vendor, c.family), c.slow) << c.vendor << " " << c.family;
  }
}

}  // namespace
}  // namespace tarvelin::cpu
