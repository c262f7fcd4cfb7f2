// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "audio_input.h"

#include "korva.h"

namespace korva_cli {

// Turns the status of a read into one line for the user. Most of the variable text is the result's
// detail; the channel count and the sample width come from the sound.
std::string Describe(const sound_input::ReadResult& result, const sound_input::Sound& sound) {
  using sound_input::ReadStatus;
  // There is no default label, so a compiler can warn when a new status has no text here.
  switch (result.status) {
    case ReadStatus::Ok:
      return "read";
    case ReadStatus::Unopenable:
      return "cannot open: " + result.detail;
    case ReadStatus::IsDirectory:
      return "is a directory (-r walks directories)";
    case ReadStatus::NotAudio:
      return "not a sound file that can be read (" + result.detail + ")";
    // The read has failed, yet the sound is consulted here and for TooLong: sourceChannels and the
    // format must be filled in by then.
    case ReadStatus::TooManyChannels:
      return "has " + std::to_string(sound.sourceChannels) +
             " channels; KORVA holds one or two (-m mixes them down to one)";
    case ReadStatus::BadRate:
      return "has no usable sampling rate";
    case ReadStatus::ReadError:
      return "read error: " + result.detail;
    case ReadStatus::CutShort:
      return "cut short: " + result.detail;
    case ReadStatus::NoSamples:
      return "holds no samples; a KORVA file holds at least one byte";
    // The limit is the largest value of the header's signed 32-bit DataLength.
    case ReadStatus::TooLong:
      // -8 helps only where it narrows.
      return std::string("too long: a KORVA file holds at most 2147483647 bytes of samples") +
             (KORVA_SAMPLE_BYTES(sound.format.bits_per_sample) == 2 ? " (-8 halves them)" : "");
    case ReadStatus::NoSpool:
      return "cannot keep the stream in a temporary file to read it: " + result.detail;
    case ReadStatus::NoMemory:
      return result.detail.empty() ? "out of memory" : "out of memory (" + result.detail + ")";
  }
  // Reached only with a value that none of the cases names.
  return "unknown failure";
}

}  // namespace korva_cli
