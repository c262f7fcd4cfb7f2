// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// libFuzzer target for the streaming encoder: the input's first bytes choose
// the planning threads (1 to 16), the piece size and the read sizes; the
// rest, read as pairs (byte, repeats - 1), is the samples, so that short
// inputs give long runs of equal bytes and streams of many batches. The file
// must be byte for byte the one the whole-input planner gives, whatever the
// threads and reads; a difference aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pack/encode_stream.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace tarvelin::pack;

// Reads of sizes from a small generator seeded by the input.
struct Source {
  const Bytes* data;
  std::size_t at = 0;
  std::uint32_t state;

  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto& self = *static_cast<Source*>(context);
    self.state = self.state * 1103515245u + 12345u;
    const std::size_t limit = (self.state >> 16) % 4 == 0 ? 1 + (self.state >> 20) % 700 : capacity;
    std::size_t n = std::min({capacity, limit, self.data->size() - self.at});
    for (std::size_t k = 0; k < n; ++k) buffer[k] = (*self.data)[self.at + k];
    self.at += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

struct Sink {
  Bytes bytes;
  static bool Write(void* context, const std::uint8_t* data, std::size_t size) {
    auto& self = *static_cast<Sink*>(context);
    self.bytes.insert(self.bytes.end(), data, data + size);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 4) return 0;
  Bytes samples;
  for (std::size_t k = 4; k + 1 < size; k += 2)
    samples.insert(samples.end(), input[k + 1] + 1u, input[k]);
  if (samples.empty()) return 0;
  const SoundFormat format{8000, 8, 1};
  Bytes expected;
  if (PackFile(format, samples, PlanOptimal(samples), expected) != PackFailure::None) std::abort();

  Source source{&samples, 0, input[3]};
  Sink sink;
  EncodeOptions options;
  options.format = format;
  options.threads = 1 + input[0] % 16u;
  options.pieceBytes = 600 + (input[1] | std::uint32_t{input[2]} << 8) % 20000u;
  const EncodeResult result =
      EncodeStream({&source, &Source::Read}, {&sink, &Sink::Write}, options);
  Bytes file(result.header.begin(), result.header.end());
  file.insert(file.end(), sink.bytes.begin(), sink.bytes.end());
  if (result.failure != EncodeFailure::None || file != expected) {
    std::fprintf(stderr, "fuzz_encode: %u threads, pieces of %u: %zu bytes, %zu expected\n",
                 options.threads, options.pieceBytes, file.size(), expected.size());
    std::abort();
  }
  return 0;
}
