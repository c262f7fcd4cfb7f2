// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/error_text.h"
#include "common/posix_io.h"
#include "file_names.h"

namespace korva_cli {
namespace {

std::string ErrnoText(const char* what, int code = errno) {
  return std::string(what) + ": " + programs::ErrorText(code);
}

}  // namespace

bool IsNullDevice(const std::string& path) {
  struct stat target {};
  struct stat null {};
  return stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
         stat("/dev/null", &null) == 0 && target.st_rdev == null.st_rdev;
}

bool OutputFile::Create(const std::string& target, const std::string& source, std::string& error) {
  target_ = target;
  if (IsNullDevice(target)) {
    fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = ErrnoText("cannot be written");
      return false;
    }
    kind_ = Kind::NullDevice;
    return true;
  }
  struct stat in {};
  keepSource_ =
      source != "-" && !source.empty() && stat(source.c_str(), &in) == 0 && S_ISREG(in.st_mode);
  if (keepSource_) {
    // The permission bits only: set-id bits are not for a file this
    // program made.
    sourceMode_ = in.st_mode & 0777;
    sourceOwner_ = in.st_uid;
    sourceGroup_ = in.st_gid;
    sourceTimes_[0] = in.st_atim;
    sourceTimes_[1] = in.st_mtim;
  }
  const std::string directory = DirectoryOf(target);
  // ".korva-" and the tag: the same length whatever the target.
  const std::string prefix = directory + "/.korva-";
  if (prefix.size() + TempTagLength >= PATH_MAX) {
    error = "cannot create a temporary file in " + directory + ": directory name too long";
    return false;
  }
  if (!slot_.Claim()) {
    error = "too many files open at once";
    return false;
  }
  const TempCreation creation;
  if (creation.Dying()) {
    error = "interrupted";
    slot_.Release();
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd_ = open(slot_.NewName(prefix), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error = ErrnoText(("cannot create a temporary file in " + directory).c_str());
    slot_.Release();
    return false;
  }
  struct stat st {};
  fstat(fd_, &st);
  slot_.MarkLive(st.st_dev, st.st_ino);
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes, std::string& error) {
  int code = 0;
  if (programs::WriteAll(fd_, bytes, nullptr, code) == bytes.size()) return true;
  if (code != 0 && kind_ == Kind::StandardOutput) EndIfReaderGone(code);
  error = code != 0 ? ErrnoText("write error", code) : "write error: nothing written";
  return false;
}

bool OutputFile::WriteAt(std::span<const std::uint8_t> bytes, off_t offset, std::string& error) {
  int code = 0;
  if (programs::WriteAll(fd_, bytes, &offset, code) == bytes.size()) return true;
  error = code != 0 ? ErrnoText("write error", code) : "write error: nothing written";
  return false;
}

bool OutputFile::Commit(bool overwrite, std::string& error) {
  if (kind_ == Kind::StandardOutput) return true;
  if (kind_ == Kind::NullDevice) {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) error = ErrnoText("write error");
    return closed == 0;
  }
  // Owner and group before the mode (a change of owner may clear mode
  // bits) and before the rename, so that the file appears as it stays.
  // Not being allowed is no failure: the file is then the user's, as any
  // file they make.
  if (keepSource_ && fchown(fd_, sourceOwner_, sourceGroup_) != 0) {
    [[maybe_unused]] const int groupOnly = fchown(fd_, static_cast<uid_t>(-1), sourceGroup_);
  }
  if (fchmod(fd_, keepSource_ ? sourceMode_ : FinishedFileMode()) != 0 ||
      (keepSource_ && futimens(fd_, sourceTimes_) != 0)) {
    error = ErrnoText("write error");
    return false;
  }
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = ErrnoText("write error");
    return false;
  }
  const char* temp = slot_.Name();
  if (!overwrite) {
    // link() never replaces an existing name; file systems without hard
    // links fall back to a check and a rename.
    if (link(temp, target_.c_str()) == 0) {
      unlink(temp);
      slot_.Release();
      return true;
    }
    if (errno == EEXIST || access(target_.c_str(), F_OK) == 0) {
      error = "exists (-f overwrites it)";
      return false;
    }
  }
  if (rename(temp, target_.c_str()) != 0) {
    error = ErrnoText("cannot rename the finished file into place");
    return false;
  }
  slot_.Release();
  return true;
}

void OutputFile::Discard() {
  if (kind_ == Kind::StandardOutput) {
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (slot_.Held()) {
    slot_.RemoveFile();
    slot_.Release();
  }
}

}  // namespace korva_cli
