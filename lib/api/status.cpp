// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "korva.h"

// Gives callers the library's version and its status codes as constant text. Two macros are needed
// because # does not expand its operand: used directly, it would yield the macro's name instead of
// its number.
#define KORVA_STRINGIFY2(x) #x
#define KORVA_STRINGIFY(x) KORVA_STRINGIFY2(x)

extern "C" {

// The compiler joins the adjacent literals into one, such as "1.2.3", so nothing is built at run
// time and the caller must not free the result.
KORVA_API const char* korva_version(void) {
  return KORVA_STRINGIFY(KORVA_VERSION_MAJOR) "." KORVA_STRINGIFY(
      KORVA_VERSION_MINOR) "." KORVA_STRINGIFY(KORVA_VERSION_PATCH);
}

// Returns string literals, never null; a value without a case gets the default text.
KORVA_API const char* korva_strerror(int status) {
  switch (status) {
    case KORVA_OK:
      return "success";
    case KORVA_MORE:
      return "more input or output room needed";
    case KORVA_ERR_SIGNATURE:
      return "not a KORVA file (bad signature)";
    case KORVA_ERR_VERSION:
      return "unsupported KORVA format version";
    case KORVA_ERR_SHORT_HEADER:
      return "file too short for a KORVA header";
    case KORVA_ERR_TRUNCATED:
      return "stream cut short (truncated file)";
    case KORVA_ERR_BUFFER_TOO_SMALL:
      return "output buffer too small";
    case KORVA_ERR_INVALID_ARGUMENT:
      return "invalid argument";
    case KORVA_ERR_READ:
      return "read error";
    case KORVA_ERR_NO_MEMORY:
      return "out of memory";
    case KORVA_ERR_LENGTH:
      return "negative data length in header";
    case KORVA_ERR_WRITE:
      return "write error";
    case KORVA_ERR_CHECK:
      return "the samples do not match the file's check";
    default:
      return "unknown status";
  }
}

}  // extern "C"
