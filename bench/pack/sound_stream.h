// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// A sound file's sample bytes as an EncodeSource, read by the one sample
// reader korva uses (sound_reader.h): WAV, RF64 and AIFF of 8 or 16 bits
// straight into the encoder's buffer, anything else through libsndfile.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/encode_stream.h"
#include "pack/pack_file.h"
#include "sound_reader.h"

namespace korva::bench {

class SoundStream {
 public:
  // False, with a reason, unless the file can be read and states its length.
  bool Open(const std::string& path, std::string& error);
  const korva::pack::SoundFormat& Format() const { return format_; }
  std::uint64_t Bytes() const { return reader_.KnownBytes(); }
  korva::pack::EncodeSource Source() { return {this, &Read}; }

 private:
  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t capacity);

  sound_input::SoundReader reader_;
  korva::pack::SoundFormat format_;
};

}  // namespace korva::bench
