// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// libFuzzer target for the streaming encoder: the input's first bytes choose
// the planning threads (1 to 16), the piece size and the read sizes; the
// rest, read as pairs (byte, repeats - 1), is the samples, so that short
// inputs give long runs of equal bytes and streams of many batches. The file
// must be byte for byte the one the whole-input planner gives, whatever the
// threads and reads; a difference aborts. Most runs are small (see
// SmallSamples). One in LargeEvery (run_size.h) takes all the samples, up to
// half a megabyte with silences long enough to be cut out of the encoder's
// buffers, on 1 to 16 threads in pieces of up to 20 kilobytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pack/encode_stream.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"
#include "run_size.h"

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

// A small run: at most SmallSamples samples, runs of at most SmallRepeats
// equal ones from each pair (long runs, where the walks from the last
// positions keep apart, cost a meeting-point search its whole allowance), on
// 1 to SmallThreads threads in pieces of 600 to 4695 bytes: one piece or
// several, a batch or more.
constexpr std::size_t SmallSamples = 4096;
constexpr unsigned SmallRepeats = 8;
constexpr unsigned SmallThreads = 4;

tarvelin::fuzz::RunSizes g_runs("fuzz_encode");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 4) return 0;
  const bool large = g_runs.Large(input, size);
  Bytes samples;
  for (std::size_t k = 4; k + 1 < size; k += 2)
    samples.insert(samples.end(), 1u + input[k + 1] % (large ? 256u : SmallRepeats), input[k]);
  if (!large && samples.size() > SmallSamples) samples.resize(SmallSamples);
  if (samples.empty()) return 0;
  const SoundFormat format{8000, 8, 1};
  Bytes expected;
  if (PackFile(format, samples, PlanOptimal(samples), expected) != PackFailure::None) std::abort();

  Source source{&samples, 0, input[3]};
  Sink sink;
  EncodeOptions options;
  options.format = format;
  options.threads = 1 + input[0] % (large ? 16u : SmallThreads);
  options.pieceBytes = 600 + (input[1] | std::uint32_t{input[2]} << 8) % (large ? 20000u : 4096u);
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
