// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "encode_choices.h"

#include <algorithm>

#include "cpu/threads.h"
#include "pack/pack_file.h"

namespace korva {

// Converts the public format into the packer's own type, for range checks and the header of an
// empty file, and settles the threads; a rate of 0 or below is refused before CheckFormat is
// asked.
bool FormatInRange(const korva_format& format) {
  return format.sample_rate > 0 &&
         tarvelin::pack::CheckFormat(SoundFormatOf(format)) == tarvelin::pack::PackFailure::None;
}

tarvelin::pack::SoundFormat SoundFormatOf(const korva_format& format) {
  tarvelin::pack::SoundFormat sound;
  sound.sampleRate = format.sample_rate;
  sound.bitsPerSample = static_cast<unsigned>(format.bits_per_sample);
  sound.channels = static_cast<unsigned>(format.channels);
  return sound;
}

std::array<std::uint8_t, tarvelin::HeaderSize> EmptyHeader(const korva_format& format) {
  return tarvelin::pack::FileHeader(SoundFormatOf(format), 0, 0);
}

void ChooseThreads(std::uint64_t n, const korva_encode_options& options,
                   tarvelin::pack::EncodeOptions& encode) {
  encode.threads = tarvelin::cpu::ThreadsFor(options.threads);
  if (n == 0) {
    // Tested before the comparison below because 0 is under the threshold too and would otherwise
    // pin an input of unknown length to one thread.
    encode.threadedFrom = tarvelin::cpu::ThreadedFrom;
  } else if (n < tarvelin::cpu::ThreadedFrom) {
    encode.threads = 1;
  }
}

}  // namespace korva
