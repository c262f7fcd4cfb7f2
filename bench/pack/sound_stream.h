#pragma once

// Sample bytes of a sound file as a stream, for EncodeStream: the bytes of a
// WAV data chunk of unsigned 8-bit or signed 16-bit little-endian samples are
// passed on as they are read, without a conversion per sample.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/encode_stream.h"
#include "pack/pack_file.h"

namespace korvabench {

class SoundStream {
 public:
  SoundStream() = default;
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;
  ~SoundStream();

  // False, with a reason, unless the file is such a WAV.
  bool Open(const std::string& path, std::string& error);
  const tarvelin::pack::SoundFormat& Format() const { return format_; }
  std::uint64_t Bytes() const { return bytes_; }
  tarvelin::pack::EncodeSource Source() { return {this, &Read}; }

 private:
  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t capacity);

  SNDFILE* handle_ = nullptr;
  tarvelin::pack::SoundFormat format_;
  std::uint64_t bytes_ = 0;
  std::size_t frameBytes_ = 1;
  std::uint8_t pending_[4] = {};
  std::size_t pendingAt_ = 0;
  std::size_t pendingBytes_ = 0;
};

}  // namespace korvabench
