// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/error_halt.h"

#include <unistd.h>
#include <cstdlib>

#include "tarvelin/console.h"
#include "tarvelin/console_text.h"
#include "tarvelin/exit_status.h"
#include "tarvelin/output_file.h"
#include "tarvelin/run_state.h"

namespace tarvelin_app {

RunState& TheRun() {
  static RunState run;
  return run;
}

void ErrorHalt(Failure code) {
  Console& console = TheConsole();
  RunState& run = TheRun();
  const auto index = static_cast<std::size_t>(code);
  if (code == Failure::SourceMissing || code == Failure::BadCommandLine) {
    console.Text(UsageScreen);
  } else {
    if (run.InputFile >= 0) close(run.InputFile);
    // Deleted while still open, so that its identity is the open file's. A
    // file that could not be emptied is still deleted by name; the dialogue
    // has no line for it, so the run ends as it would anyway.
    static_cast<void>(DeleteOutput(run.OutputFile, run.Output));
    if (run.OutputFile >= 0) close(run.OutputFile);
    run.InputFile = run.OutputFile = -1;
  }
  console.Text(index < ErrorMessages.size() ? ErrorMessages[index] : "");
  console.Text(LineEnd);
  EndRun(ExitStatusFor(code));
}

void EndRun(int exitStatus) {
  TheConsole().Flush();
  std::exit(exitStatus);
}

}  // namespace tarvelin_app
