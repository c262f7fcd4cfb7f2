// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace programs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A descriptor of each kind the loops meet, and what a write of `size`
// bytes to it comes to.
TEST(PosixIo, WriteAllReportsWhatMadeIt) {
  struct Case {
    const char* what;
    std::size_t size;
  };
  for (const Case c : {Case{"file at an offset", 5000}, Case{"pipe that fills", 1 << 20},
                       Case{"closed descriptor", 10}}) {
    SCOPED_TRACE(c.what);
    const Bytes bytes(c.size, 0x5A);
    const std::string kind = c.what;
    int fd = -1;
    int other = -1;
    if (kind == "file at an offset") {
      char name[] = "/tmp/posix_io_test_XXXXXX";
      fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      unlink(name);
    } else if (kind == "pipe that fills") {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
      other = ends[0];
      fd = ends[1];
    }
    off_t at = 7;
    int error = -1;
    int calls = 0;
    const std::size_t done =
        WriteAll(fd, bytes, kind == "file at an offset" ? &at : nullptr, error, [&] { ++calls; });
    if (kind == "file at an offset") {
      EXPECT_EQ(done, bytes.size());
      EXPECT_EQ(error, 0);
      EXPECT_EQ(at, 7 + static_cast<off_t>(bytes.size()));
      Bytes back(bytes.size() + 7);
      EXPECT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
      EXPECT_EQ(Bytes(back.begin() + 7, back.end()), bytes);
      EXPECT_EQ(ReadSome(fd, back, &at), 0);  // at the end
    } else if (kind == "pipe that fills") {
      // Part of it made it, then the pipe refused: the count and the reason.
      EXPECT_GT(done, 0u);
      EXPECT_LT(done, bytes.size());
      EXPECT_EQ(error, EAGAIN);
      EXPECT_GE(calls, 1);
      Bytes back(done);
      EXPECT_EQ(ReadSome(other, back), static_cast<ssize_t>(done));
    } else {
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(error, EBADF);
      EXPECT_EQ(calls, 0);
      Bytes back(4);
      EXPECT_EQ(ReadSome(fd, back), -1);
      EXPECT_EQ(errno, EBADF);
    }
    if (fd >= 0) close(fd);
    if (other >= 0) close(other);
  }
}

void Ignore(int) {}

// A read that a signal interrupts goes on waiting instead of failing.
TEST(PosixIo, ReadSomeOutlastsASignal) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // and no SA_RESTART: read(2) fails with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pthread_t reader = pthread_self();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint8_t byte = 9;
    EXPECT_EQ(write(ends[1], &byte, 1), 1);
  });
  Bytes into(4);
  EXPECT_EQ(ReadSome(ends[0], into), 1);
  EXPECT_EQ(into[0], 9);
  other.join();
  close(ends[0]);
  close(ends[1]);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace programs
