#include "input_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error_text.h"

namespace korva_cli {
namespace {
constexpr std::size_t ReadSize = 256 * 1024;
}

InputSource::~InputSource() {
  if (mapped_ && size_ > 0) munmap(const_cast<std::uint8_t*>(data_), size_);
  if (ownFd_) close(fd_);
}

bool InputSource::Open(const std::string& name, bool force, std::string& error) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
    if (!force && isatty(fd_) == 1) {
      error = "refusing to read binary data from a terminal (-f forces it)";
      return false;
    }
  } else {
    fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = std::string("cannot open: ") + programs::ErrorText(errno);
      return false;
    }
    ownFd_ = true;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    error = std::string("cannot read: ") + programs::ErrorText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory (-r walks directories)";
    return false;
  }
  // Standard input may be a file read part of the way already: that one is
  // read on from where it stands.
  const bool atStart = ownFd_ || lseek(fd_, 0, SEEK_CUR) == 0;
  if (S_ISREG(st.st_mode) && atStart && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) <= SIZE_MAX) {
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map != MAP_FAILED) {
      mapped_ = true;
      data_ = static_cast<const std::uint8_t*>(map);
      size_ = static_cast<std::size_t>(st.st_size);
      madvise(map, size_, MADV_SEQUENTIAL);
      return true;
    }
  }
  if (S_ISREG(st.st_mode) && atStart && st.st_size == 0) {
    // An empty file: the whole of it is no bytes (at an address, as the
    // library wants a pointer even for none).
    static constexpr std::uint8_t None = 0;
    mapped_ = true;
    data_ = &None;
    return true;
  }
  buffer_.resize(ReadSize);
  return true;
}

bool InputSource::Next(std::span<const std::uint8_t>& piece, std::string& error) {
  if (mapped_) {
    piece = given_ ? std::span<const std::uint8_t>{} : Whole();
    given_ = true;
    return true;
  }
  for (;;) {
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("read error: ") + programs::ErrorText(errno);
      return false;
    }
    piece = std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace korva_cli
