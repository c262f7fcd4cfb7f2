// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Most fuzz runs are small, so that a minute holds thousands of them; one
// input in LargeEvery, chosen by a hash of the whole input (so that any
// mutation may turn a case large or small, and a finding replays), is run
// large: the multi-megabyte streams and pieces, or the long sample runs on
// many threads, that small cases never reach. At exit the target says how
// many of its runs were large (scripts/fuzz.sh shows it).

#include <cstdint>
#include <cstdio>

namespace tarvelin::fuzz {

inline constexpr std::uint64_t LargeEvery = 32;

inline std::uint64_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3u;
  return h;
}

class RunSizes {
 public:
  explicit RunSizes(const char* target) : target_(target) {}
  ~RunSizes() {
    std::fprintf(stderr, "%s: %llu of %llu runs large\n", target_,
                 static_cast<unsigned long long>(large_), static_cast<unsigned long long>(runs_));
  }
  RunSizes(const RunSizes&) = delete;
  RunSizes& operator=(const RunSizes&) = delete;

  // Whether this input runs large; counts it.
  bool Large(const std::uint8_t* data, std::size_t size) {
    ++runs_;
    const bool large = Hash(data, size) % LargeEvery == 0;
    large_ += large ? 1 : 0;
    return large;
  }

 private:
  const char* target_;
  std::uint64_t runs_ = 0;
  std::uint64_t large_ = 0;
};

}  // namespace tarvelin::fuzz
