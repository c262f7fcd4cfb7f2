// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Checks that ErrorText gives the same text as strerror when eight threads call it at once, and
// that an unknown number still yields some text. The expected strings are copied before any thread
// starts, and each thread counts mismatches in its own element, read only after the joins.
TEST(ErrorText, TheSystemsTextFromAnyThread) {
  const int codes[] = {ENOENT, EACCES, ENOSPC, EMFILE, EPIPE, EBADF};
  std::vector<std::string> expected;
  for (const int code : codes) expected.emplace_back(std::strerror(code));
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        // Starting at t makes neighbouring threads ask for different codes, so a shared buffer
        // would show up as wrong text.
        const std::size_t k = (static_cast<std::size_t>(round) + t) % std::size(codes);
        wrong[t] += programs::ErrorText(codes[k]) != expected[k];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const int count : wrong) EXPECT_EQ(count, 0);
}

TEST(ErrorText, AnUnknownNumberStillGivesText) {
  EXPECT_FALSE(programs::ErrorText(123456).empty());
}

}  // namespace
