// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include "stream/failure.h"

namespace tarvelin_app {

// Exit statuses, so that callers can tell failure from success: 1 for a run
// that could not write its output, 2 for a source that is no usable
// compressed file, 255 after Ctrl-Break.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitNotWritten = 1;
inline constexpr int ExitBadSource = 2;
inline constexpr int ExitBreak = 255;

constexpr int ExitStatusFor(korva::Failure code) {
  switch (code) {
    case korva::Failure::None:
      return ExitSuccess;
    case korva::Failure::NoSignature:
    case korva::Failure::ObsoleteVersion:
    case korva::Failure::GetDataFault:
    case korva::Failure::BlockRead:
      return ExitBadSource;
    case korva::Failure::SourceMissing:
    case korva::Failure::BadCommandLine:
    case korva::Failure::BlockWrite:
      break;
  }
  return ExitNotWritten;
}

}  // namespace tarvelin_app
