// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The check record's cost in the library: the checksum's own speed on one
// core, and korva_decode of the same stream with and without a record (every
// core), side by side in one run. bench/check_speed.py runs it beside korva.
//
//   check_speed FILE.kor FILE-without-record.kor

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "check/sample_hash.h"
#include "korva.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename F>
double BestSeconds(int runs, F&& work) {
  double best = 1e9;
  for (int k = 0; k < runs; ++k) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: check_speed FILE.kor FILE-without-record.kor\n");
    return 2;
  }
  const std::vector<std::uint8_t> with = ReadFile(argv[1]);
  const std::vector<std::uint8_t> without = ReadFile(argv[2]);
  korva_info info{};
  if (korva_read_info(with.data(), with.size(), &info) != KORVA_OK ||
      info.check != KORVA_CHECK_PRESENT) {
    std::fprintf(stderr, "check_speed: %s has no check record\n", argv[1]);
    return 2;
  }
  std::vector<std::uint8_t> samples(info.data_length);
  volatile std::uint64_t sink = 0;
  const double hash = BestSeconds(9, [&] {
    sink = sink + korva::check::Checksum(samples.data(), samples.size(), with.data());
  });
  const double hashAll = BestSeconds(9, [&] {
    sink = sink + korva::check::Checksum(samples.data(), samples.size(), with.data(), 0);
  });
  double decode[2] = {1e9, 1e9};
  // Interleaved, so that both meet the same machine.
  for (int round = 0; round < 9; ++round) {
    for (int k = 0; k < 2; ++k) {
      const auto& file = k == 0 ? with : without;
      decode[k] = std::min(decode[k], BestSeconds(1, [&] {
                             if (korva_decode(file.data(), file.size(), samples.data(),
                                              samples.size(), nullptr) != KORVA_OK) {
                               std::fprintf(stderr, "check_speed: decoding failed\n");
                               std::exit(1);
                             }
                           }));
    }
  }
  const double mb = static_cast<double>(info.data_length) / 1e6;
  std::printf("checksum (XXH3, one core):        %8.1f MB/s\n", mb / hash);
  std::printf("checksum (XXH3, every core):      %8.1f MB/s\n", mb / hashAll);
  std::printf("korva_decode with the record:     %8.1f MB/s\n", mb / decode[0]);
  std::printf("korva_decode without the record:  %8.1f MB/s\n", mb / decode[1]);
  std::printf("cost of the check:                %8.1f %%\n", 100 * (decode[0] / decode[1] - 1));
  return 0;
}
