#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korva_cli {

// A KORVA file to read: a regular file is mapped whole (so it can be checked
// before a byte is written), anything else (standard input, a pipe, a
// device) is read in pieces.
class InputSource {
 public:
  InputSource() = default;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  ~InputSource();

  // "-" is standard input. On failure returns false and sets error.
  bool Open(const std::string& name, bool force, std::string& error);
  // The whole file, when it is mapped.
  bool Mapped() const { return mapped_; }
  std::span<const std::uint8_t> Whole() const { return {data_, size_}; }
  // The next piece of input: the whole mapped file once, or what one read
  // gives; empty at the end. False on a read error.
  bool Next(std::span<const std::uint8_t>& piece, std::string& error);

 private:
  int fd_ = -1;
  bool ownFd_ = false;
  bool mapped_ = false;
  bool given_ = false;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace korva_cli
