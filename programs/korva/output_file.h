// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <span>
#include <string>

#include "temp_registry.h"

namespace korva_cli {

// An output file is written under a temporary name in the target's
// directory and renamed into place only once it is complete, so that a
// failed or interrupted run never leaves a partial file under the target's
// name, and an existing target stays as it was until then. The temporary
// name has the same length whatever the target's. The null device is
// written directly. The cleanup signals remove every temporary file of the
// process before it dies of them (temp_registry.h).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Creates the temporary file for `target`; the finished file takes the
  // permission bits and the access and modification times of `source` when
  // that is a regular file (as compressors do), else the mode the umask
  // leaves; and its owner and group where the system allows it (run as
  // root; else the group, for an owner who belongs to it), silently left
  // where it does not. On failure returns false and sets error.
  bool Create(const std::string& target, const std::string& source, std::string& error);
  // Standard output instead: nothing to rename, nothing to remove.
  void UseStandardOutput() {
    kind_ = Kind::StandardOutput;
    fd_ = 1;
  }
  int Descriptor() const { return fd_; }
  bool Write(std::span<const std::uint8_t> bytes, std::string& error);
  // Writes over bytes already written, from offset on (not to standard
  // output).
  bool WriteAt(std::span<const std::uint8_t> bytes, off_t offset, std::string& error);
  bool IsStandardOutput() const { return kind_ == Kind::StandardOutput; }
  // Moves the complete file to the target's name. Without overwrite an
  // existing target (even one made while this run went on) is left alone.
  bool Commit(bool overwrite, std::string& error);
  // Removes the temporary file, if it is still the one this run made.
  void Discard();

 private:
  enum class Kind : std::uint8_t {
    Temporary,       // renamed into place by Commit
    NullDevice,      // written as it is
    StandardOutput,  // nothing to rename, nothing to remove
  };
  Kind kind_ = Kind::Temporary;
  std::string target_;
  bool keepSource_ = false;  // the source's mode and times, below
  mode_t sourceMode_ = 0;
  uid_t sourceOwner_ = 0;
  gid_t sourceGroup_ = 0;
  timespec sourceTimes_[2] = {};  // access, modification
  int fd_ = -1;
  TempSlotLease slot_;
};

// True when `path` names the null device (/dev/null under any name): output
// sent there is written straight to it, with nothing to rename or replace.
bool IsNullDevice(const std::string& path);

}  // namespace korva_cli
