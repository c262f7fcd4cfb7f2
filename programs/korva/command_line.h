// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>
#include <vector>

#include "sound_time.h"

namespace korva_cli {

enum class Mode { Pack, Decode, Test, List };

struct Options {
  Mode mode = Mode::Pack;
  bool help = false;
  bool version = false;
  bool force = false;      // -f: replace existing outputs, write to a terminal
  bool toStdout = false;   // -c
  bool raw = false;        // --raw: bare sample bytes instead of a WAV
  bool json = false;       // --json: -l and -t as JSON lines
  bool recursive = false;  // -r
  bool quiet = false;      // -q
  bool verbose = false;    // -v
  bool eightBit = false;   // -8
  bool mono = false;       // -m
  bool noCheck = false;    // --no-check: pack without the check record
  unsigned jobs = 0;       // -j; 0 is every online core
  // Threads the encoder plans one file on: 1 when files are packed several
  // at a time, which already keeps the cores busy; 0 lets the library choose.
  int planThreads = 0;
  // The most threads one file's planning may use otherwise: -j's number, so
  // that -j bounds every thread korva starts; 0 leaves it to the library.
  int threadLimit = 0;
  // -d --start/--end: a stretch of each file, as given and as parsed.
  bool hasStart = false;
  bool hasEnd = false;
  SoundTime start;
  SoundTime end;
  std::string startText;
  std::string endText;
  std::string output;              // -o; "-" is standard output
  std::vector<std::string> names;  // "-" is standard input; none means "-"
};

inline constexpr unsigned MaxJobs = 256;

// The threads one file's work (planning, decoding) may use: one when files
// run several at a time, otherwise at most -j's number (0: the library's
// choice), so that -j bounds every thread korva starts.
inline int ThreadsForOneFile(const Options& options) {
  return options.planThreads != 0 ? options.planThreads : options.threadLimit;
}

// Options and names may come in any order; "--" ends the options, and "-"
// alone is a name. Returns an empty string or the reason the line is wrong.
std::string ParseCommandLine(int argc, char** argv, Options& options);

}  // namespace korva_cli
