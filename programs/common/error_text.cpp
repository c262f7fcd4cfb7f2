#include "common/error_text.h"

#include <cstring>

namespace programs {
namespace {

// The XSI strerror_r returns a status, the GNU one the text.
[[maybe_unused]] std::string Text(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] std::string Text(const char* text, const char*) {
  return text;
}

}  // namespace

std::string ErrorText(int code) {
  char buffer[128] = "";
  return Text(strerror_r(code, buffer, sizeof buffer), buffer);
}

}  // namespace programs
