// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/posix_io.h"

namespace programs {

// Repeats the call only after an interruption; a short count goes back to the caller as it is,
// without reading on.
ssize_t ReadSome(int fd, std::span<std::uint8_t> into, const off_t* at) {
  for (;;) {
    const ssize_t n = at != nullptr ? pread(fd, into.data(), into.size(), *at)
                                    : read(fd, into.data(), into.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace programs
