// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// How many threads "one per processor" comes to: the processors this process
// may run on, which is fewer than the machine has when its CPU affinity mask
// leaves some out (taskset, a container's cpuset) or its control group gives
// it a CPU quota (cgroup v2 cpu.max, as container runtimes set for --cpus).

#include <string_view>

namespace tarvelin::cpu {

// The processors this process may use, at least 1; found once, at the first
// call.
unsigned UsableProcessors();

// The same, found anew (for the calling thread's affinity mask).
unsigned ProcessorsAllowed();

// The processors a cgroup v2 cpu.max line ("quota period", or "max period"
// for none) allows, rounded up; 0 for no quota or a line not understood.
unsigned ProcessorsOfQuota(std::string_view cpuMax);

// The cgroup v2 directory of this process from /proc/self/cgroup's text (the
// "0::PATH" line); empty if there is none.
std::string_view UnifiedGroupOf(std::string_view procSelfCgroup);

// A caller's thread count (0: one per usable processor), at most `most`.
unsigned ThreadsWanted(int threads, unsigned most);

}  // namespace tarvelin::cpu
