// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>

namespace tarvelin_app {

// True for a non-empty name that opens for reading and is not a directory.
// Opens without blocking (a FIFO would wait for a writer) and closes at once.
bool FileExists(const std::string& name);

// The overwrite prompt's test: true for a non-empty name that exists
// (following symbolic links) and is not a directory, whether or not it can
// be read. A file the user cannot read is still one a run would destroy.
bool OutputExists(const std::string& name);

// True when both names exist and are the same file (device and inode), also
// through a hard link or a symbolic link.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tarvelin_app
