// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The page's conversion of source samples to KORVA's sample bytes: korva's
// own (programs/sound_input/sample_convert.cpp), so that the page writes
// korva's bytes for the same source and options.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>

#include "sample_convert.h"

// Converts `frames` frames of `channels` channels at `in` (32-bit integers
// scaled to full 32 bits, or doubles when `floats`) into `out`; returns the
// bytes written. All plain ints, for JavaScript to call.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t korva_web_convert(const void* in, int floats,
                                                                std::uint32_t frames,
                                                                std::uint32_t channels, int mono,
                                                                int eight_bit, int eight_bit_source,
                                                                unsigned char* out) {
  if (floats != 0) {
    sound_input::ConvertSamples(static_cast<const double*>(in), frames, channels, mono != 0,
                                eight_bit != 0, eight_bit_source != 0, out);
  } else {
    sound_input::ConvertSamples(static_cast<const std::int32_t*>(in), frames, channels, mono != 0,
                                eight_bit != 0, eight_bit_source != 0, out);
  }
  return static_cast<std::uint32_t>(
      sound_input::ConvertedBytes(frames, channels, mono != 0, eight_bit != 0));
}
