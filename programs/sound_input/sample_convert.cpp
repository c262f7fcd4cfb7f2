// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sample_convert.h"

#include <algorithm>

#include "narrowing.h"

namespace sound_input {
namespace {

template <bool EightBit>
std::uint8_t* Put(std::uint8_t* out, int level) {
  if constexpr (EightBit) {
    *out++ = Unsigned8(level);
  } else {
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(level));
    *out++ = static_cast<std::uint8_t>(bits);
    *out++ = static_cast<std::uint8_t>(bits >> 8);
  }
  return out;
}

// -m: the channels' mean at 16 bits, halves away from zero. An 8-bit result
// of an 8-bit source is the mean of its levels, halves up; of a wider one,
// the 16-bit mean narrowed by the rule.
// `sum` is that of the channels' samples narrowed to 16 bits.
int Mix(long sum, unsigned channels, bool eightBitOut, bool eightBitSource) {
  // round(|sum| / channels), halves up, with the sign put back.
  const long twice = 2 * static_cast<long>(channels);
  const long magnitude = (2 * (sum < 0 ? -sum : sum) + static_cast<long>(channels)) / twice;
  const int mean = static_cast<int>(sum < 0 ? -magnitude : magnitude);
  if (!eightBitOut) return mean;
  if (eightBitSource) return std::clamp((mean + 128) >> 8, -128, 127);
  return NarrowInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(mean) << 16), 8);
}

template <bool EightBit, typename Sample, typename NarrowFn>
void ConvertTo(const Sample* in, std::size_t frames, unsigned sourceChannels, bool mono,
               bool eightBitSource, NarrowFn narrow, std::uint8_t* out) {
  if (!mono || sourceChannels == 1) {
    const std::size_t samples = frames * sourceChannels;
    for (std::size_t k = 0; k < samples; ++k)
      out = Put<EightBit>(out, narrow(in[k], EightBit ? 8 : 16));
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const Sample* frame = in + f * sourceChannels;
    long sum = 0;
    for (unsigned c = 0; c < sourceChannels; ++c) sum += narrow(frame[c], 16);
    out = Put<EightBit>(out, Mix(sum, sourceChannels, EightBit, eightBitSource));
  }
}

template <typename Sample, typename NarrowFn>
void Convert(const Sample* in, std::size_t frames, unsigned sourceChannels, bool mono,
             bool eightBit, bool eightBitSource, NarrowFn narrow, std::uint8_t* out) {
  if (eightBit) {
    ConvertTo<true>(in, frames, sourceChannels, mono, eightBitSource, narrow, out);
  } else {
    ConvertTo<false>(in, frames, sourceChannels, mono, eightBitSource, narrow, out);
  }
}

}  // namespace

std::size_t ConvertedBytes(std::size_t frames, unsigned sourceChannels, bool mono, bool eightBit) {
  return frames * (mono ? 1 : sourceChannels) * (eightBit ? 1 : 2);
}

void ConvertSamples(const std::int32_t* in, std::size_t frames, unsigned sourceChannels, bool mono,
                    bool eightBit, bool eightBitSource, std::uint8_t* out) {
  Convert(
      in, frames, sourceChannels, mono, eightBit, eightBitSource,
      [](std::int32_t v, int bits) { return NarrowInt(v, bits); }, out);
}

void ConvertSamples(const double* in, std::size_t frames, unsigned sourceChannels, bool mono,
                    bool eightBit, bool eightBitSource, std::uint8_t* out) {
  Convert(
      in, frames, sourceChannels, mono, eightBit, eightBitSource,
      [](double x, int bits) { return NarrowFloat(x, bits); }, out);
}

}  // namespace sound_input
