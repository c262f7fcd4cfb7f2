// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "common/standard_fds.h"
#include "tarvelin/exit_status.h"
#include "tarvelin/run_control.h"

// Settles the standard descriptors before RunProgram, since a file opened while one is closed
// could take its number; a failure there returns ExitNotWritten.
int main(int argc, char** argv) {
  if (!programs::OpenClosedStandardFds()) return tarvelin_app::ExitNotWritten;
  tarvelin_app::RunProgram(argc, argv);
}
