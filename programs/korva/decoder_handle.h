// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <memory>

#include "korva.h"

namespace korva_cli {

struct DecoderFree {
  void operator()(korva_decoder* d) const { korva_decoder_free(d); }
};
// A streaming decoder, freed with its handle. Where korva_decoder_new_with
// gives none, memory ran out: the caller throws std::bad_alloc, which ends
// that file's work like any other allocation failure.
using DecoderHandle = std::unique_ptr<korva_decoder, DecoderFree>;

}  // namespace korva_cli
