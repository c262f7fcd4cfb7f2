#pragma once

#include <string>

namespace programs {

// The system's text for an errno value. strerror is not thread-safe;
// strerror_r is, in either of its two forms.
std::string ErrorText(int code);

}  // namespace programs
