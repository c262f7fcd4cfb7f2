#pragma once

#include <memory>
#include <new>

#include "korva.h"

namespace korva_cli {

struct DecoderFree {
  void operator()(korva_decoder* d) const { korva_decoder_free(d); }
};
using DecoderHandle = std::unique_ptr<korva_decoder, DecoderFree>;

// A new streaming decoder; std::bad_alloc when memory runs out, which ends
// that file's work like any other allocation failure.
inline DecoderHandle NewDecoder() {
  DecoderHandle decoder(korva_decoder_new());
  if (!decoder) throw std::bad_alloc();
  return decoder;
}

}  // namespace korva_cli
