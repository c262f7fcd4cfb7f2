// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <string>

#include "tarvelin/engine.h"
#include "tarvelin/output_file.h"

namespace tarvelin_app {

// What one run holds from start to exit.
struct RunState {
  bool RawOutput = false;
  std::string SourceName;
  std::string TargetName;
  int InputFile = -1;
  int OutputFile = -1;
  // What a failure may delete: only the regular file this run created or
  // truncated.
  CreatedOutput Output;
  StreamHeader Header;
  std::int64_t InputSize = 0;
};

RunState& TheRun();

}  // namespace tarvelin_app
