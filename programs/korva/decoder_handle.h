// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "input_source.h"
#include "korva.h"

namespace korva_cli {

struct DecoderFree {
  void operator()(korva_decoder* d) const { korva_decoder_free(d); }
};
using DecoderHandle = std::unique_ptr<korva_decoder, DecoderFree>;

// A new streaming decoder; std::bad_alloc when memory runs out, which ends
// that file's work like any other allocation failure.
inline DecoderHandle NewDecoder(const Options& options) {
  const korva_decode_options decoding{ThreadsForOneFile(options)};
  DecoderHandle decoder(korva_decoder_new_with(&decoding));
  if (!decoder) throw std::bad_alloc();
  return decoder;
}

// The input in pieces for the streaming decoder: a held file whole, a
// pipe's reads gathered into pieces of a megabyte or more (up to the end of
// the input), which the decoder takes on its threads.
class GatheredInput {
 public:
  explicit GatheredInput(InputSource& input) : input_(input) {}

  // As InputSource::Next; the piece stays valid until the next call.
  bool Next(std::span<const std::uint8_t>& piece, std::string& problem) {
    if (input_.Held()) return input_.Next(piece, problem);
    std::span<const std::uint8_t> read;
    if (!input_.Next(read, problem)) return false;
    if (read.empty() || read.size() >= Gather) {  // a file's large read as it is
      piece = read;
      return true;
    }
    gathered_.assign(read.begin(), read.end());
    do {
      if (!input_.Next(read, problem)) return false;
      gathered_.insert(gathered_.end(), read.begin(), read.end());
    } while (!read.empty() && gathered_.size() < Gather);
    piece = gathered_;
    return true;
  }

 private:
  static constexpr std::size_t Gather = 1 << 20;
  InputSource& input_;
  std::vector<std::uint8_t> gathered_;
};

}  // namespace korva_cli
