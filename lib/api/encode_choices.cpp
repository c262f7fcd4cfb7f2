// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "encode_choices.h"

#include <algorithm>

#include "cpu/threads.h"
#include "pack/pack_file.h"

namespace korva {

bool FormatInRange(const korva_format& format) {
  return format.sample_rate > 0 &&
         korva::pack::CheckFormat(SoundFormatOf(format)) == korva::pack::PackFailure::None;
}

korva::pack::SoundFormat SoundFormatOf(const korva_format& format) {
  korva::pack::SoundFormat sound;
  sound.sampleRate = format.sample_rate;
  sound.bitsPerSample = static_cast<unsigned>(format.bits_per_sample);
  sound.channels = static_cast<unsigned>(format.channels);
  return sound;
}

std::array<std::uint8_t, korva::HeaderSize> EmptyHeader(const korva_format& format) {
  return korva::pack::FileHeader(SoundFormatOf(format), 0, 0);
}

void ChooseThreads(std::uint64_t n, const korva_encode_options& options,
                   korva::pack::EncodeOptions& encode) {
  encode.threads = korva::cpu::ThreadsFor(options.threads);
  if (n == 0) {
    encode.threadedFrom = korva::cpu::ThreadedFrom;
  } else if (n < korva::cpu::ThreadedFrom) {
    encode.threads = 1;
  }
}

}  // namespace korva
