// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/dispatch.h"

#include <array>
#include <cstddef>

namespace tarvelin::cpu {
namespace {

#if defined(TARVELIN_KERNELS_X86_64)
constexpr bool X86Kernels = true;
#else
constexpr bool X86Kernels = false;
#endif

template <typename Kernel>
struct Row {
  Kernel kernel;
  const char* name;
  bool built;
  bool (*runs)(const Features&);
  bool usesBitDeposit;  // pdep or pext in its inner loop: see WorthTaking
};

constexpr bool Anywhere(const Features&) {
  return true;
}

// Each job's kernels, best first; the portable kernel, last, runs anywhere.
constexpr Row<FastKernel> FastRows[] = {
    {FastKernel::X86Avx512, "x86-avx512vbmi", X86Kernels,
     [](const Features& f) { return f.avx512vbmi; }, false},
    {FastKernel::X86Avx2, "x86-avx2", X86Kernels, [](const Features& f) { return f.avx2; }, false},
    {FastKernel::X86Bmi2, "x86-bmi2", X86Kernels,
     [](const Features& f) { return f.bmi2 && f.ssse3; }, true},
    {FastKernel::Portable, "portable", true, Anywhere, false},
};

constexpr Row<PlanKernel> PlanRows[] = {
    {PlanKernel::X86Avx2, "x86-avx2", X86Kernels, [](const Features& f) { return f.avx2; }, false},
    {PlanKernel::Portable, "portable", true, Anywhere, false},
};

template <typename Kernel, std::size_t N>
constexpr std::array<Kernel, N> KernelsOf(const Row<Kernel> (&rows)[N]) {
  std::array<Kernel, N> kernels{};
  for (std::size_t k = 0; k < N; ++k) kernels[k] = rows[k].kernel;
  return kernels;
}
constexpr auto FastKernels = KernelsOf(FastRows);
constexpr auto PlanKernels = KernelsOf(PlanRows);

template <typename Kernel, std::size_t N>
const Row<Kernel>* Find(const Row<Kernel> (&rows)[N], Kernel kernel) {
  for (const Row<Kernel>& row : rows) {
    if (row.kernel == kernel) return &row;
  }
  return nullptr;
}

template <typename Kernel>
bool RowRuns(const Row<Kernel>& row, const Features& cpu) {
  return row.built && row.runs(cpu);
}

// pdep and pext are microcoded on AMD family 17h (Zen 1 and Zen 2) and on
// Hygon's Zen-based family 18h: up to hundreds of cycles each, where other
// processors take three. A kernel built on them is then several times slower
// than the portable one (on an EPYC of family 17h the decoder's BMI2 kernel
// gives a quarter of the portable kernel's speed), so Auto passes over every
// kernel, decoder's or encoder's, whose row says it uses them; it can still
// be asked for by name (tests, benchmarks).
template <typename Kernel>
bool WorthTaking(const Row<Kernel>& row, const Features& cpu) {
  return RowRuns(row, cpu) && !(row.usesBitDeposit && cpu.slowBitDeposit);
}

template <typename Kernel, std::size_t N>
Kernel ResolveIn(const Row<Kernel> (&rows)[N], Kernel kernel, const Features& cpu) {
  if (kernel == Kernel::Auto) {
    for (const Row<Kernel>& row : rows) {
      if (WorthTaking(row, cpu)) return row.kernel;
    }
  }
  const Row<Kernel>* row = Find(rows, kernel);
  return row != nullptr && RowRuns(*row, cpu) ? kernel : Kernel::Portable;
}

template <typename Kernel, std::size_t N>
const char* NameIn(const Row<Kernel> (&rows)[N], Kernel kernel) {
  const Row<Kernel>* row = Find(rows, kernel == Kernel::Auto ? Resolve(kernel) : kernel);
  return row != nullptr ? row->name : "?";
}

}  // namespace

template <>
std::span<const FastKernel> AllKernels<FastKernel>() {
  return FastKernels;
}
template <>
std::span<const PlanKernel> AllKernels<PlanKernel>() {
  return PlanKernels;
}

bool Runs(FastKernel kernel, const Features& cpu) {
  const Row<FastKernel>* row = Find(FastRows, kernel);
  return kernel == FastKernel::Auto || (row != nullptr && RowRuns(*row, cpu));
}
bool Runs(PlanKernel kernel, const Features& cpu) {
  const Row<PlanKernel>* row = Find(PlanRows, kernel);
  return kernel == PlanKernel::Auto || (row != nullptr && RowRuns(*row, cpu));
}

FastKernel Resolve(FastKernel kernel, const Features& cpu) {
  return ResolveIn(FastRows, kernel, cpu);
}
PlanKernel Resolve(PlanKernel kernel, const Features& cpu) {
  return ResolveIn(PlanRows, kernel, cpu);
}

const char* Name(FastKernel kernel) {
  return NameIn(FastRows, kernel);
}
const char* Name(PlanKernel kernel) {
  return NameIn(PlanRows, kernel);
}

}  // namespace tarvelin::cpu
