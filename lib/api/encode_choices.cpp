// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "encode_choices.h"

#include <algorithm>

#include "cpu/processors.h"

namespace korva {

constexpr unsigned MostThreads = 16;

bool FormatInRange(const korva_format& format) {
  return format.sample_rate > 0 && format.bits_per_sample >= 1 && format.bits_per_sample <= 16 &&
         (format.channels == 1 || format.channels == 2);
}

tarvelin::pack::SoundFormat SoundFormatOf(const korva_format& format) {
  tarvelin::pack::SoundFormat sound;
  sound.sampleRate = format.sample_rate;
  sound.bitsPerSample = static_cast<unsigned>(format.bits_per_sample);
  sound.channels = static_cast<unsigned>(format.channels);
  return sound;
}

std::array<std::uint8_t, tarvelin::HeaderSize> EmptyHeader(const korva_format& format) {
  tarvelin::StreamHeader header;
  header.Signature = tarvelin::KorvaSignature;
  header.SampleRate = format.sample_rate;
  header.FormatByte =
      static_cast<std::uint8_t>((format.bits_per_sample - 1) | (format.channels == 2 ? 0x10 : 0));
  return tarvelin::SerializeStreamHeader(header);
}

void ChooseThreads(std::uint64_t n, const korva_encode_options& options,
                   tarvelin::pack::EncodeOptions& encode) {
  encode.threads = tarvelin::cpu::ThreadsWanted(options.threads, MostThreads);
  if (n == 0) {
    encode.threadedFrom = ThreadedInput;
  } else if (n < ThreadedInput) {
    encode.threads = 1;
  }
}

}  // namespace korva
