// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include "tarvelin/engine.h"

namespace tarvelin_app {

// The one place where a failed run ends. Codes 0 and 1 show the usage screen
// first; codes 2 and up close both files and delete the output this run
// created. Then the code's message and a line end, and the exit status.
[[noreturn]] void ErrorHalt(Failure code);

// Ends a run that stops without a message (a "no" at the overwrite prompt,
// an output that is the source) or that succeeded.
[[noreturn]] void EndRun(int exitStatus);

}  // namespace tarvelin_app
