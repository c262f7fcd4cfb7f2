// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/processors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tarvelin::cpu {
namespace {

#if defined(__linux__)
// A small text file whole (the kernel's files under /proc and /sys).
std::string ReadSmallFile(const char* path) {
  std::string text;
  // A file that cannot be opened gives an empty text, which QuotaProcessors takes as no group or
  // no quota.
  if (std::FILE* f = std::fopen(path, "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536) {
      text.append(buffer, n);
    }
    std::fclose(f);
  }
  return text;
}
#endif

// Digits only, so "max", a sign or a stray space is refused. At most 18 digits keeps the value
// below 10^18, so neither the loop nor the rounding sum in ProcessorsOfQuota can overflow. After a
// false return, value may hold a partial number.
bool ParseCount(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = 10 * value + static_cast<unsigned>(c - '0');
  }
  return true;
}

unsigned AffinityProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned QuotaProcessors() {
#if defined(__linux__)
  const std::string groups = ReadSmallFile("/proc/self/cgroup");
  const std::string_view group = UnifiedGroupOf(groups);
  if (group.empty()) return 0;
  // The quota of the process's own group, else of the nearest parent that
  // sets one (a child's cpu.max says "max" under a limited parent).
  std::string dir(group);
  // For "/a/b" this tries /a/b, /a and then the root, whose "/" is left out of the path to avoid a
  // double slash.
  for (;;) {
    const std::string path = "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir) + "/cpu.max";
    if (const unsigned n = ProcessorsOfQuota(ReadSmallFile(path.c_str())); n > 0) return n;
    if (dir.size() <= 1) return 0;
    // Keeping at least one character turns "/a" into "/", so the root is still tried before the
    // loop ends.
    dir.erase(std::max<std::size_t>(dir.rfind('/'), 1));
  }
#else
  return 0;
#endif
}

}  // namespace

unsigned ProcessorsOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
    cpuMax.remove_suffix(1);
  }
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return 0;
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  if (!ParseCount(cpuMax.substr(0, space), quota) ||
      !ParseCount(cpuMax.substr(space + 1), period) || quota == 0 || period == 0) {
    return 0;
  }
  // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2. The cap below keeps the cast to
  // unsigned from cutting off high bits.
  const std::uint64_t n = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<std::uint64_t>(n, 1u << 20));
}

std::string_view UnifiedGroupOf(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // The result is a view into the caller's text, which must outlive it.
    if (line.substr(0, 3) == "0::" && line.size() > 3 && line[3] == '/') return line.substr(3);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return {};
}

unsigned ProcessorsAllowed() {
  const unsigned affinity = AffinityProcessors();
  const unsigned quota = QuotaProcessors();
  // A quota of 0 means none and must stay out of the minimum, or it would give 0 processors.
  return quota > 0 ? std::min(affinity, quota) : affinity;
}

unsigned UsableProcessors() {
  // Later changes to the affinity mask or quota do not show here.
  static const unsigned usable = ProcessorsAllowed();
  return usable;
}

unsigned ThreadsWanted(int threads, unsigned most) {
  // A positive count is not held to the usable processors, only to most; zero and negative counts
  // take the clamp below, which needs most to be at least 1.
  if (threads > 0) return std::min(static_cast<unsigned>(threads), most);
  return std::clamp(UsableProcessors(), 1u, most);
}

}  // namespace tarvelin::cpu
