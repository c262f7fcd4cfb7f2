// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Writes the seed corpus of generated streams into the directory given as the
// first argument (fuzz/seeds/ holds its output): every width, short and long
// runs, DataLengths that end inside the last block or beyond the stream,
// streams cut short, a few streams that cross an input window and one that
// fills more than a grouped write. Kept small so that the fuzzers run
// thousands of cases a second; the trailing bytes pick each case's disk and
// read conditions (fuzz_case.h).

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fast/fast_state.h"
#include "testing/stream_generator.h"

namespace {

using tarvelin::fast::BlockMix;

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A stream of `blocks` random blocks; n varies the DataLength and the cut.
std::vector<std::uint8_t> Generated(std::mt19937& rng, int n, unsigned blocks,
                                    const BlockMix& mix) {
  tarvelin::testing::StreamBuilder builder(0, static_cast<std::uint8_t>(rng()));
  const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(builder, rng, blocks, mix);
  builder.Header().DataLength = static_cast<std::int32_t>(1 + yield - (n % 4 == 1 ? 1 : 0));
  if (n % 7 == 3) builder.Header().DataLength += 40;
  std::vector<std::uint8_t> file = builder.File();
  if (n % 5 == 2) file.resize(file.size() - 1);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s seed-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937 rng(1234);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int n = 0; n < 32; ++n) {
    BlockMix mix;
    mix.maxRunLength = n % 3 == 0 ? 64 : 24;
    seeds.push_back(Generated(rng, n, 1 + static_cast<unsigned>(n % 16), mix));
  }
  // Longer streams whose blocks reach past a 16001-byte input window.
  for (int n = 0; n < 3; ++n) {
    BlockMix mix;
    mix.maxRunLength = 40;
    std::vector<std::uint8_t> file;
    for (unsigned blocks = 600; file.size() < tarvelin::fast::Chunk + 40; blocks += 100) {
      std::mt19937 again(static_cast<unsigned>(77 + n));
      file = Generated(again, n, blocks, mix);
    }
    seeds.push_back(file);
  }
  // Repeat blocks for more than a grouped write of output.
  tarvelin::testing::StreamBuilder repeats(0, 0x80);
  std::int64_t yield = 0;
  while (yield < static_cast<std::int64_t>(tarvelin::fast::FlushAt + tarvelin::fast::Chunk)) {
    repeats.Repeat(512).Differences(5, {3, -2});
    yield += 514;
  }
  repeats.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  seeds.push_back(repeats.File());

  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (!WriteFile(dir + "/generated-" + std::to_string(i) + ".kor", seeds[i])) return 1;
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
  return 0;
}
