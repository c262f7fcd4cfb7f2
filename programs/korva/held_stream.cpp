#include "held_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korva_cli {
namespace {

// strerror is not thread-safe; either strerror_r is.
[[maybe_unused]] std::string ErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] std::string ErrorText(const char* text, const char*) {
  return text;
}
std::string SystemError(int code) {
  char buffer[128] = "";
  return ErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

}  // namespace

HeldStream::HeldStream() {
  const char* dir = std::getenv("TMPDIR");
  fd_ = open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
}

HeldStream::~HeldStream() {
  if (fd_ >= 0) close(fd_);
}

bool HeldStream::Add(std::span<const std::uint8_t> bytes, std::string& error) {
  if (fd_ < 0) {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    return true;
  }
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot keep the packed stream in a temporary file: " +
              SystemError(n < 0 ? errno : ENOSPC);
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool HeldStream::CopyTo(OutputFile& file, std::string& error) {
  if (fd_ < 0) return file.Write(memory_, error);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < size_;) {
    const ssize_t n = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot read the packed stream back: " + SystemError(n < 0 ? errno : EIO);
      return false;
    }
    if (!file.Write(std::span(buffer.data(), static_cast<std::size_t>(n)), error)) return false;
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace korva_cli
