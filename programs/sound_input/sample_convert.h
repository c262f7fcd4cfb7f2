// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// A source's frames as KORVA's sample bytes: each sample narrowed by the one
// rule (narrowing.h), or, for a mix-down, the channels' mean. korva and the
// web page (which builds this file to WebAssembly) both convert with it, so
// that they write the same bytes for the same source and options.

#include <cstddef>
#include <cstdint>

namespace sound_input {

// The bytes ConvertSamples writes for `frames` frames.
std::size_t ConvertedBytes(std::size_t frames, unsigned sourceChannels, bool mono, bool eightBit);

// Converts `frames` interleaved frames of sourceChannels channels into out
// (ConvertedBytes long): to unsigned 8-bit samples (eightBit) or signed
// 16-bit little-endian ones, all channels mixed down to one with mono.
// eightBitSource says the source's samples are 8-bit, which a mix-down to
// 8 bits rounds as their own levels. Integers come as libsndfile gives them
// (an M-bit sample scaled to 32 bits, v << (32 - M)); floats at full scale 1.0.
void ConvertSamples(const std::int32_t* in, std::size_t frames, unsigned sourceChannels, bool mono,
                    bool eightBit, bool eightBitSource, std::uint8_t* out);
void ConvertSamples(const double* in, std::size_t frames, unsigned sourceChannels, bool mono,
                    bool eightBit, bool eightBitSource, std::uint8_t* out);

}  // namespace sound_input
