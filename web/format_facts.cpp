// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The statuses and the format's sizes the page's worker works with, given
// from their homes (korva.h and the library's format facts), so that none
// of them is written again in JavaScript.
#include <emscripten.h>

#include <cstdint>

#include "korva.h"
#include "common/format.h"

extern "C" {

EMSCRIPTEN_KEEPALIVE int korva_web_status_more() {
  return KORVA_MORE;
}

EMSCRIPTEN_KEEPALIVE int korva_web_status_no_memory() {
  return KORVA_ERR_NO_MEMORY;
}

EMSCRIPTEN_KEEPALIVE int korva_web_header_size() {
  return KORVA_HEADER_SIZE;
}

EMSCRIPTEN_KEEPALIVE int korva_web_sample_bytes(int bits_per_sample) {
  return KORVA_SAMPLE_BYTES(bits_per_sample);
}

// No file of `file_size` bytes decodes to more sample bytes than this: the
// most repeats of one block for every block header its stream can hold,
// and the first sample. A header that claims more is a damaged file. A
// double, as JavaScript's file sizes are (exact far beyond any file's).
EMSCRIPTEN_KEEPALIVE double korva_web_most_sample_bytes(double file_size) {
  const double streamBytes = file_size > KORVA_HEADER_SIZE ? file_size - KORVA_HEADER_SIZE : 0;
  const auto blocks = static_cast<std::uint64_t>(streamBytes) * 8 / korva::BlockHeaderBits;
  return static_cast<double>(blocks * korva::MaxRunLength + 1);
}

}  // extern "C"
