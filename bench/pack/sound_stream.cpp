// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sound_stream.h"

#include "audio_input.h"

namespace korva::bench {

bool SoundStream::Open(const std::string& path, std::string& error) {
  // Needed only during the call: the format is copied from it below, and on failure it helps
  // Describe word the reason.
  sound_input::Sound sound;
  const sound_input::ReadResult result = reader_.Open(path, {}, sound);
  if (result.status != sound_input::ReadStatus::Ok) {
    error = korva_cli::Describe(result, sound);
    return false;
  }
  // Zero stands for an unknown length. Callers size buffers and compute speeds from Bytes(), so
  // such a file is refused here.
  if (reader_.KnownBytes() == 0) {
    error = "its length is not known beforehand";
    return false;
  }
  format_ = {sound.format.sample_rate, static_cast<unsigned>(sound.format.bits_per_sample),
             static_cast<unsigned>(sound.format.channels)};
  return true;
}

// The context is the `this` that Source() stored, so the SoundStream must outlive the source and
// not move. An error becomes -1; otherwise the byte count is returned.
std::ptrdiff_t SoundStream::Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& self = *static_cast<SoundStream*>(context);
  std::size_t got = 0;
  const sound_input::ReadResult result = self.reader_.Read(buffer, capacity, got);
  return result.status == sound_input::ReadStatus::Ok ? static_cast<std::ptrdiff_t>(got) : -1;
}

}  // namespace korva::bench
