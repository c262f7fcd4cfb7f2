// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvelin/engine.h"

namespace tarvelin_app {

// Standard output as the program's console. Text is collected and written at
// most every 50 ms, and always before a key is read and before the program
// ends. A write that fails (a closed pipe) is dropped. Ctrl-Break is acted on
// right after the next text written, and before each write to the output:
// "^C", a line end, exit status 255.
class Console final : public TextSink {
 public:
  void Text(std::string_view text) override;
  void Flush();
  // Lets pending text out if it has waited long enough; cheap to call often.
  void MaybeFlush();
  // Acts on a pending Ctrl-Break; does not return when there is one.
  void CheckBreak();

 private:
  std::string pending_;
  std::int64_t lastFlushNs_ = 0;
  int textsSinceClock_ = 0;
};

Console& TheConsole();

// Installs the Ctrl-Break (SIGINT) handler, which only sets a flag, and
// keeps a closed console pipe (SIGPIPE) and a file size limit (SIGXFSZ) from
// ending the run.
void InstallSignalHandlers();
bool BreakRequested();

}  // namespace tarvelin_app
