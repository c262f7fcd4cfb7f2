#pragma once

#include <string>

namespace tarvelin {

// True for a non-empty name that opens for reading and is not a directory.
// Opens without blocking (a FIFO would wait for a writer) and closes at once.
bool FileExists(const std::string& name);

// True when both names exist and are the same file (device and inode), also
// through a hard link or a symbolic link.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tarvelin
