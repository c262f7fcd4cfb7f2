#include "sound_stream.h"

#include <algorithm>
#include <cstring>

namespace korvabench {

SoundStream::~SoundStream() {
  if (handle_ != nullptr) sf_close(handle_);
}

bool SoundStream::Open(const std::string& path, std::string& error) {
  SF_INFO info{};
  handle_ = sf_open(path.c_str(), SFM_READ, &info);
  if (handle_ == nullptr) {
    error = sf_strerror(nullptr);
    return false;
  }
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const int endian = info.format & SF_FORMAT_ENDMASK;
  const bool eightBit = subtype == SF_FORMAT_PCM_U8;
  if (major != SF_FORMAT_WAV || (!eightBit && subtype != SF_FORMAT_PCM_16) ||
      (endian != SF_ENDIAN_FILE && endian != SF_ENDIAN_LITTLE) || info.channels < 1 ||
      info.channels > 2) {
    error = "not a WAV of 8-bit or 16-bit samples in one or two channels";
    return false;
  }
  format_ = {info.samplerate, eightBit ? 8u : 16u, static_cast<unsigned>(info.channels)};
  frameBytes_ = static_cast<std::size_t>(info.channels) * (eightBit ? 1 : 2);
  bytes_ = static_cast<std::uint64_t>(info.frames) * frameBytes_;
  return true;
}

std::ptrdiff_t SoundStream::Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& self = *static_cast<SoundStream*>(context);
  if (self.pendingBytes_ > 0) {  // the rest of a frame split by a short buffer
    const std::size_t n = std::min(capacity, self.pendingBytes_);
    std::memcpy(buffer, self.pending_ + self.pendingAt_, n);
    self.pendingAt_ += n;
    self.pendingBytes_ -= n;
    return static_cast<std::ptrdiff_t>(n);
  }
  // libsndfile reads whole frames; a buffer too small for one gets part of one.
  const std::size_t whole = capacity - capacity % self.frameBytes_;
  if (whole == 0) {
    const sf_count_t n =
        sf_read_raw(self.handle_, self.pending_, static_cast<sf_count_t>(self.frameBytes_));
    if (n <= 0) return sf_error(self.handle_) == SF_ERR_NO_ERROR ? 0 : -1;
    self.pendingAt_ = 0;
    self.pendingBytes_ = static_cast<std::size_t>(n);
    return Read(context, buffer, capacity);
  }
  const sf_count_t n = sf_read_raw(self.handle_, buffer, static_cast<sf_count_t>(whole));
  if (n < 0 || (n == 0 && sf_error(self.handle_) != SF_ERR_NO_ERROR)) return -1;
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace korvabench
