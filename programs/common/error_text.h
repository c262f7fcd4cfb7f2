// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>

namespace programs {

// The system's text for an errno value. strerror may share one buffer
// between threads; this is safe to call from any thread.
std::string ErrorText(int errnum);

}  // namespace programs
