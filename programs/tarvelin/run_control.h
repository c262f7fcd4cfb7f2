// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

namespace tarvelin_app {

// One run of the program, from the title block to the exit status.
[[noreturn]] void RunProgram(int argc, char** argv);

}  // namespace tarvelin_app
