// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/processors.h"

#include <gtest/gtest.h>

#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

using tarvelin::cpu::ProcessorsAllowed;
using tarvelin::cpu::ProcessorsOfQuota;
using tarvelin::cpu::ThreadsWanted;
using tarvelin::cpu::UnifiedGroupOf;
using tarvelin::cpu::UsableProcessors;

// Tests the two parsers on literal text, then the thread counts on the machine at hand. Since that
// machine's processors and quota are unknown, the later tests compare results with each other or
// with bounds instead of fixed numbers.
TEST(Processors, CpuMaxLines) {
  // A 0 stands for no quota as well as for a malformed line. The 20-digit quota is refused for its
  // length, before it could overflow.
  const struct {
    const char* line;
    unsigned processors;
  } cases[] = {
      {"max 100000\n", 0},
      {"200000 100000\n", 2},
      {"150000 100000", 2},
      {"50000 100000\n", 1},
      {"1 1000000", 1},
      {"1500000 100000\n", 15},
      {"", 0},
      {"100000", 0},
      {"0 100000", 0},
      {"100000 0", 0},
      {"-1 100000", 0},
      {"12ab 100000", 0},
      {"99999999999999999999 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessorsOfQuota(c.line), c.processors) << c.line;
}

TEST(Processors, UnifiedGroupLine) {
  EXPECT_EQ(UnifiedGroupOf("0::/\n"), "/");
  EXPECT_EQ(UnifiedGroupOf("12:cpu,cpuacct:/x\n0::/user.slice/a.scope\n"), "/user.slice/a.scope");
  EXPECT_EQ(UnifiedGroupOf("4:memory:/y\n1:cpu:/\n"), "");
  // The prefix alone, with no path after it, counts as no group.
  EXPECT_EQ(UnifiedGroupOf("0::"), "");
  EXPECT_EQ(UnifiedGroupOf(""), "");
}

TEST(Processors, ThreadsWantedStaysInBounds) {
  const unsigned usable = UsableProcessors();
  EXPECT_GE(usable, 1u);
  EXPECT_EQ(ThreadsWanted(0, 16), std::min(usable, 16u));
  EXPECT_EQ(ThreadsWanted(0, 1), 1u);
  EXPECT_EQ(ThreadsWanted(3, 16), 3u);
  EXPECT_EQ(ThreadsWanted(40, 16), 16u);
}

#if defined(__linux__)
// A mask of one processor, or of two, is one or two threads, whatever the
// machine has (and however many a quota allows, if fewer).
TEST(Processors, TheAffinityMaskCounts) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const unsigned all = ProcessorsAllowed();
  EXPECT_LE(all, static_cast<unsigned>(CPU_COUNT(&saved)));
  unsigned chosen = 0;
  cpu_set_t some;
  CPU_ZERO(&some);
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
    // The trial mask takes its processors from the saved one, so it asks for none the thread did
    // not already have.
    if (!CPU_ISSET(cpu, &saved)) continue;
    CPU_SET(cpu, &some);
    ++chosen;
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    // Calls ProcessorsAllowed because UsableProcessors would repeat its first answer. Under a
    // quota of one processor, all is 1 and a mask of two still gives 1.
    EXPECT_EQ(ProcessorsAllowed(), std::min(chosen, all));
  }
  // Puts the mask back, or tests run later on this thread would stay confined to the chosen
  // processors.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(ProcessorsAllowed(), all);
}
#endif

}  // namespace
