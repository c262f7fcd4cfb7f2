// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The one place where kernels are chosen: for each job a kernel may do, the
// kernels this build has, what each needs of the processor, and which one
// Auto takes. The modules map a chosen kernel to their own function.
//
// A new kernel: its translation unit, built with its own flags
// (tarvelin_kernel in lib/fast/CMakeLists.txt or lib/pack/CMakeLists.txt); a
// value in its job's enum below; a row in that job's table in dispatch.cpp,
// placed in the order of preference, saying what it needs (a processor
// feature it needs and Features lacks goes in cpu_features.h/.cpp); and a
// case in the module's map from kernel to function (fast::RunnerFor in
// lib/fast/decompress_fast.cpp, plan::ForwardFor in lib/pack/plan_search.cpp).
// The differential tests and the fuzzer then run it wherever it can run.

#include <cstdint>
#include <span>

#include "cpu/cpu_features.h"

namespace tarvelin {

// The code decoders behind DecompressFast.
enum class FastKernel : std::uint8_t { Auto, Portable, X86Bmi2, X86Avx2, X86Avx512 };

// The forward pass of the optimal planner (PlanOptimal).
enum class PlanKernel : std::uint8_t { Auto, Portable, X86Avx2 };

}  // namespace tarvelin

namespace tarvelin::cpu {

// Every kernel of a job but Auto, best first, whether this build has it or
// not: AllKernels<FastKernel>(), AllKernels<PlanKernel>().
template <typename Kernel>
std::span<const Kernel> AllKernels();
template <>
std::span<const FastKernel> AllKernels<FastKernel>();
template <>
std::span<const PlanKernel> AllKernels<PlanKernel>();

// The build has the kernel and the processor runs it (Auto: always).
bool Runs(FastKernel kernel, const Features& cpu = HostFeatures());
bool Runs(PlanKernel kernel, const Features& cpu = HostFeatures());

// The kernel that does the work: Auto becomes the best kernel for the
// processor, and one that cannot run here becomes the portable one.
FastKernel Resolve(FastKernel kernel, const Features& cpu = HostFeatures());
PlanKernel Resolve(PlanKernel kernel, const Features& cpu = HostFeatures());

// A short name ("portable", "x86-bmi2"), the kernel's own whether it runs
// here or not; Auto's is the name of the kernel it resolves to here.
const char* Name(FastKernel kernel);
const char* Name(PlanKernel kernel);

}  // namespace tarvelin::cpu
