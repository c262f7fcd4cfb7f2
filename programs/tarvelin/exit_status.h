// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include "tarvelin/engine.h"

namespace tarvelin_app {

// Exit statuses, so that callers can tell failure from success: 1 for a run
// that could not write its output, 2 for a source that is no usable
// compressed file, 255 after Ctrl-Break.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitNotWritten = 1;
inline constexpr int ExitBadSource = 2;
inline constexpr int ExitBreak = 255;

constexpr int ExitStatusFor(Failure code) {
  switch (code) {
    case Failure::None:
      return ExitSuccess;
    case Failure::NoSignature:
    case Failure::ObsoleteVersion:
    case Failure::GetDataFault:
    case Failure::BlockRead:
      return ExitBadSource;
    case Failure::SourceMissing:
    case Failure::BadCommandLine:
    case Failure::BlockWrite:
      break;
  }
  return ExitNotWritten;
}

}  // namespace tarvelin_app
