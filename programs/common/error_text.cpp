// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/error_text.h"

#include <string.h>

namespace programs {
namespace {

// strerror_r comes in two kinds: the POSIX one returns a status and fills
// the buffer, the GNU one returns the text (in the buffer or a constant).
// Overloading on the result picks whichever the C library declares.
[[maybe_unused]] const char* Picked(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* Picked(const char* text, const char*) {
  return text;
}

}  // namespace

std::string ErrorText(int errnum) {
  char buffer[256] = {};
  const char* text = Picked(strerror_r(errnum, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(errnum);
  return text;
}

}  // namespace programs
