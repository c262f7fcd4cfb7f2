// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The process-wide side of output files: every temporary file of the run is
// known to the handlers of the cleanup signals (and of std::terminate),
// which remove them all before the process dies.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/signals.h"

namespace korva_cli {

// To be called once at the start, before any thread: reads the umask for the
// finished files' mode, installs the handlers that remove temporary files
// (for the signals and for std::terminate; a signal ignored at the start is
// left ignored), and ignores SIGPIPE and SIGXFSZ so that writes to a closed
// pipe or past a file size limit fail with an error the program reports and
// cleans up after.
void PrepareSignalsAndFiles();

// Called with the errno of a failed write to standard output: when the
// reader went away (EPIPE), removes every temporary file and ends the
// process by SIGPIPE, quietly, as a filter does; unless SIGPIPE was ignored
// at the start, when the failure is reported like any other.
void EndIfReaderGone(int error);

// The progress line on standard error is shown (true) or cleared: a signal
// handler that ends the program clears it first.
void SetProgressLineShown(bool shown);

// The mode of a finished file that takes none from its source: what the
// umask read at the start leaves of 0666.
mode_t FinishedFileMode();

// The random characters at the end of a temporary file's name.
constexpr std::size_t TempTagLength = 8;

// One temporary file's place in the registry, held from Claim until Release
// (or the end of the lease). Its name is filled in, the file made, and only
// then marked live: the handlers look at live files only, so they never see
// a half-written name.
class TempSlotLease {
 public:
  TempSlotLease() = default;
  TempSlotLease(const TempSlotLease&) = delete;
  TempSlotLease& operator=(const TempSlotLease&) = delete;
  ~TempSlotLease() { Release(); }

  // False when every place is taken.
  bool Claim();
  bool Held() const { return index_ >= 0; }
  // A fresh name, `prefix` and TempTagLength characters that differ from
  // call to call and from process to process (creation with O_EXCL settles
  // any collision), kept in the slot. prefix.size() + TempTagLength must be
  // below PATH_MAX.
  const char* NewName(const std::string& prefix);
  const char* Name() const;
  // The file of that name is made: from now on the handlers remove it.
  void MarkLive(dev_t device, ino_t inode);
  // Removes the file, if it was made and is still the one this run made.
  void RemoveFile();
  void Release();

 private:
  int index_ = -1;
};

// Held while a temporary file is made (a name in the slot, then open()),
// with the cleanup signals blocked in this thread: a handler on another
// thread waits for it before it sweeps the files, and a creation that
// starts once the process is dying gives up (Dying).
class TempCreation {
 public:
  TempCreation();
  ~TempCreation();
  TempCreation(const TempCreation&) = delete;
  TempCreation& operator=(const TempCreation&) = delete;
  bool Dying() const { return dying_; }

 private:
  programs::SignalsBlocked blocked_;
  bool dying_ = false;
};

}  // namespace korva_cli
