// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <sys/types.h>

#include <string>

namespace tarvelin_app {

// The output as this run opened it. Only a regular file is ever deleted; a
// device, FIFO or other special file given as the output (/dev/null, say) is
// left alone.
struct CreatedOutput {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  // The file's own name when it was created: the name given, or where the
  // symbolic links in front of it lead. Empty when that could not be told.
  std::string path;
};

// Creates the output, truncating an existing file; a symbolic link is
// followed, as by any program that writes to a name. Returns the descriptor,
// or -1 when the file cannot be created.
int CreateOutput(const std::string& name, CreatedOutput& created);

// The failure cleanup, while `fd` is still open (or -1 once closed): empties
// the regular file this run wrote, so that no partial output survives under
// any name, and deletes the file by its own name, leaving a symbolic link in
// front of it as it was. That name is deleted only while it is still the
// same file (device and inode): a name that by now leads to another file is
// never touched. Returns false when the open file could not be emptied: its
// name is still deleted, but the bytes written survive under any other name
// the file has.
bool DeleteOutput(int fd, const CreatedOutput& created);

}  // namespace tarvelin_app
