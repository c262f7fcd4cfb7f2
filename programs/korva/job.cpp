// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error_text.h"
#include "output_file.h"

namespace korva_cli {

// Gathers what one file's work has to say into its Outcome, and decides beforehand whether its
// output may be written. Messages are appended to the outcome's error text rather than printed, so
// that the caller can print them in the order of the inputs. Report only ever raises the status,
// so a milder problem met later cannot hide a worse one.
std::string ShownName(const std::string& name, bool output) {
  if (name == "-") return output ? "(stdout)" : "(stdin)";
  return name;
}

void Report(Outcome& outcome, const std::string& name, const std::string& text, int status) {
  outcome.err += "korva: " + name + ": " + text + "\n";
  outcome.status = std::max(outcome.status, status);
}

std::vector<std::string> StreamWarnings(const korva_layout& layout, std::uint64_t fileSize,
                                        int check) {
  std::vector<std::string> list;
  if (layout.overshoot > 0) {
    list.push_back("the last block codes " + std::to_string(layout.overshoot) +
                   " byte(s) past the data length");
  }
  const std::uint64_t record = check != KORVA_CHECK_NONE ? KORVA_CHECK_SIZE : 0;
  // Comparing before subtracting keeps the unsigned difference from wrapping on a short file. A
  // damaged record still counts as a record: a 1030-byte file with a 1000-byte stream and a
  // 24-byte record has 6 bytes left over.
  if (fileSize > layout.stream_size + record) {
    list.push_back(std::to_string(fileSize - layout.stream_size - record) +
                   " byte(s) after the end of the stream");
  }
  return list;
}

const char* CheckName(int check) {
  switch (check) {
    case KORVA_CHECK_PRESENT:
      return "present";
    case KORVA_CHECK_DAMAGED:
      return "damaged";
    default:
      return "none";
  }
}

void ReportOutOfMemory(Outcome& outcome, const std::string& name) {
  Report(outcome, name, "out of memory", OutputFailed);
  outcome.outOfMemory = true;
}

// The output's name is used as it stands: MakeTasks chains only named outputs, never "-".
Outcome SkippedForAnEarlierInput(const Task& task) {
  Outcome outcome;
  outcome.err = "korva: " + task.output + ": also the output of an earlier input; " + task.input +
                " skipped\n";
  outcome.status = OutputFailed;
  return outcome;
}

bool OutputAllowed(const Task& task, const Options& options, Outcome& outcome) {
  const std::string shown = ShownName(task.output, true);
  if (task.output == "-") {
    if (!options.force && isatty(STDOUT_FILENO) == 1) {
      Report(outcome, shown, "refusing to write binary data to a terminal (-f forces it)",
             OutputFailed);
      return false;
    }
    return true;
  }
  // Output thrown away, as with zstd: nothing there to keep.
  if (IsNullDevice(task.output)) return true;
  struct stat out {};
  if (stat(task.output.c_str(), &out) != 0) {
    // Nothing there to overwrite; a missing directory also ends here and shows when the file is
    // created.
    if (errno == ENOENT) return true;
    if (errno == ENAMETOOLONG) {
      Report(outcome, shown, "name too long for the file system", OutputFailed);
    } else {
      Report(outcome, shown, std::string("cannot be written: ") + programs::ErrorText(errno),
             OutputFailed);
    }
    return false;
  }
  struct stat in {};
  const bool inputKnown =
      task.input == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(task.input.c_str(), &in) == 0;
  // Device and inode also match through links and other spellings of the path. This comes before
  // the look at -f, which must not let an output replace its own input.
  if (inputKnown && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    Report(outcome, shown, "is the input file", OutputFailed);
    return false;
  }
  // Refused even with -f, since the finished file is renamed over the target and would take the
  // place of a FIFO or device.
  if (!S_ISREG(out.st_mode)) {
    Report(outcome, shown, "exists and is not a regular file", OutputFailed);
    return false;
  }
  if (!options.force) {
    Report(outcome, shown, "exists (-f overwrites it)", OutputFailed);
    return false;
  }
  return true;
}

}  // namespace korva_cli
