// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>

namespace korva {

// Failure codes as the program has always numbered them; the message of each
// is in tarvelin/console_text.h. The core returns them, run control ends the run.
enum class Failure : std::uint8_t {
  SourceMissing = 0,
  BadCommandLine = 1,
  NoSignature = 2,
  ObsoleteVersion = 3,
  GetDataFault = 4,  // has a message, but nothing raises it
  BlockWrite = 5,
  BlockRead = 6,
  None = 0xFF,
};

}  // namespace korva
