// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// A streaming decoder's threads are its own from the first large piece to
// korva_decoder_free: none is started for a later piece or file, and pieces
// of exactly a megabyte are large. Seen in the threads the process has
// (Linux's /proc/self/task).

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korva.h"
#include "testing/stream_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int ThreadsOfThisProcess() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// A joined thread may stay listed a moment, until the system has reaped it
// (seen under qemu and under load): waits up to two seconds for the count to
// come back to `want`, and gives the count it ended at.
int ThreadsOnceSettledAt(int want) {
  int count = ThreadsOfThisProcess();
  for (int wait = 0; wait < 200 && count != want; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadsOfThisProcess();
  }
  return count;
}

TEST(KorvaDecoder, KeepsItsThreadsFromPieceToPieceAndFileToFile) {
  if (ThreadsOfThisProcess() < 1) GTEST_SKIP() << "no /proc/self/task to count threads in";
  const int before = ThreadsOfThisProcess();
  std::mt19937 rng(26);
  tarvelin::testing::StreamBuilder b(0, 0x61);
  tarvelin::fast::BlockMix wide;  // about as many bytes out as in
  wide.widthWeights = {0, 0, 0, 0, 0, 1, 2, 4};
  const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(b, rng, 120000, wide);
  b.Header().DataLength = static_cast<std::int32_t>(yield);
  const Bytes file = b.File();
  ASSERT_GT(file.size(), std::size_t{5} << 20);
  Bytes want(static_cast<std::size_t>(yield));
  ASSERT_EQ(korva_decode(file.data(), file.size(), want.data(), want.size(), nullptr), KORVA_OK);

  // korva_decode's own threads, joined, are gone before the count starts.
  ASSERT_EQ(ThreadsOnceSettledAt(before), before);

  constexpr int Threads = 4;
  const korva_decode_options options{Threads};
  korva_decoder* d = korva_decoder_new_with(&options);
  ASSERT_NE(d, nullptr);
  Bytes out(6 << 20);
  for (int round = 0; round < 2; ++round) {  // the second after korva_decoder_reset
    Bytes got;
    std::size_t at = 0;
    int status = KORVA_MORE;
    while (status == KORVA_MORE && at < file.size()) {
      const std::size_t n = std::min<std::size_t>(1 << 20, file.size() - at);
      std::size_t used = 0, made = 0;
      status = korva_decoder_push(d, file.data() + at, n, &used, out.data(), out.size(), &made);
      got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
      at += used;
      if (n == 1 << 20) {
        ASSERT_EQ(ThreadsOfThisProcess(), before + Threads - 1)
            << "round " << round << ", after the piece at " << at - used;
      }
    }
    ASSERT_EQ(status, KORVA_OK);
    ASSERT_TRUE(got == want) << "round " << round;
    ASSERT_EQ(korva_decoder_reset(d), KORVA_OK);
  }
  korva_decoder_free(d);
  EXPECT_EQ(ThreadsOnceSettledAt(before), before);
}

}  // namespace
