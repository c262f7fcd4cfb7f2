// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The programs' one read and one write loop around read(2) and write(2)
// (pread and pwrite at an offset): a call interrupted by a signal is
// retried, a short write goes on with the rest.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

namespace programs {

// Writes until every byte is out, the system refuses (`error` holds its
// errno) or a write takes nothing (`error` 0). With `at`, writes at that
// offset and moves it on. `afterEach` runs after every call that wrote
// something or was interrupted, before the next one. Returns the bytes
// that made it; each call asks for all that is left.
template <typename AfterEach>
std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes, off_t* at, int& error,
                     AfterEach afterEach) {
  error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(done);
    const ssize_t n = at != nullptr ? pwrite(fd, rest.data(), rest.size(), *at)
                                    : write(fd, rest.data(), rest.size());
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (at != nullptr) *at += static_cast<off_t>(n);
    } else if (n == 0 || errno != EINTR) {
      error = n < 0 ? errno : 0;
      break;
    }
    afterEach();
  }
  return done;
}

inline std::size_t WriteAll(int fd, std::span<const std::uint8_t> bytes, off_t* at, int& error) {
  return WriteAll(fd, bytes, at, error, [] {});
}

// Text (console messages), where the caller has nothing to do about a
// failure.
inline void WriteAll(int fd, std::string_view text) {
  int error = 0;
  WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), nullptr,
           error);
}

// One read (with `at`: a pread at that offset), retried while interrupted:
// the bytes read, 0 at the end, or -1 with errno set.
ssize_t ReadSome(int fd, std::span<std::uint8_t> into, const off_t* at = nullptr);

}  // namespace programs
