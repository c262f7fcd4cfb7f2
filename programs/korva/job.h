// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "korva.h"

namespace korva_cli {

// Exit statuses; with several failures the highest wins.
enum Status : int {
  Success = 0,
  OutputFailed = 1,  // also a wrong command line, or an output skipped as existing
  BadInput = 2,      // an input that is not a usable KORVA or sound file
};

constexpr std::size_t NoTask = static_cast<std::size_t>(-1);

// One file's work: an input and where its result goes; or, with `note`, a
// message that takes its place in the order of the inputs (a problem met
// walking a directory, an input refused before any work).
struct Task {
  std::string input;             // "-" is standard input
  std::string output;            // "-" is standard output; empty for -t and -l
  std::uint64_t inputBytes = 0;  // for the progress line; 0 when not known
  // The nearest earlier task whose output is the same file: this one waits
  // for it and is skipped when that output was made (or skipped for an
  // earlier one's), so only an input that is packed claims its name.
  std::size_t sameOutputAs = NoTask;
  std::string note{};  // the whole line(s), "korva: ...\n"
  int noteStatus = 0;
};

// What -l shows of a file, added up for the totals row.
struct ListFigures {
  bool present = false;
  std::uint64_t dataLength = 0;
  std::uint64_t samples = 0;  // per channel
  std::uint64_t compressed = 0;
  double seconds = 0;
  bool timed = false;      // false when the header gives no usable rate
  const char* check = "";  // CheckName's, for a file's row
};

// A file's result: its text for standard output and for standard error,
// printed whole once every earlier file's has been.
struct Outcome {
  int status = Success;
  std::string out;
  std::string err;
  ListFigures figures;
  bool outOfMemory = false;  // failed for want of memory: may succeed alone
};

// Counts input bytes done, for the progress line; any thread may add.
struct Meter {
  std::atomic<std::uint64_t> bytes{0};
  void Add(std::uint64_t n) { bytes.fetch_add(n, std::memory_order_relaxed); }
};

// The name that messages use for a file: standard input and output by name.
std::string ShownName(const std::string& name, bool output = false);

// What a sound stream's file holds beyond the stream (-t and -d warn of
// it): codes past the data length, bytes after the stream's end other than
// a check record (`check` is korva_info's).
std::vector<std::string> StreamWarnings(const korva_layout& layout, std::uint64_t fileSize,
                                        int check);

// The text for a damaged check record: a failure for -t, a warning for -d.
inline constexpr const char* DamagedCheckText =
    "the check record at the end is damaged: the samples cannot be verified";

// How -l names a file's check record.
const char* CheckName(int check);

// Adds "korva: NAME: text" to the outcome's errors and raises its status.
void Report(Outcome& outcome, const std::string& name, const std::string& text, int status);
// The same for a file that failed for want of memory ("out of memory").
void ReportOutOfMemory(Outcome& outcome, const std::string& name);
// The outcome of a task skipped because an earlier input made its output.
Outcome SkippedForAnEarlierInput(const Task& task);

Outcome PackFile(const Task& task, const Options& options, Meter& meter);
Outcome DecodeFile(const Task& task, const Options& options, Meter& meter);
Outcome InspectFile(const Task& task, const Options& options, Meter& meter);  // -t and -l

// Checks that `task.output` may be written: not the input, not an existing
// file without -f, not a binary stream to a terminal without -f, a name the
// file system can hold. Reports and returns false otherwise.
bool OutputAllowed(const Task& task, const Options& options, Outcome& outcome);

}  // namespace korva_cli
