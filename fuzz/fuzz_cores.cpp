// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// libFuzzer target: the differential comparison. Arbitrary bytes as a
// compressed file (see fuzz_case.h), decoded in memory by the literal core
// and by every fast kernel the CPU can run (and the portable one built for
// the other byte order). Any difference in the bytes written, the progress
// calls or the failure aborts. Then, for one case in eight, the threaded
// block decoder, with a thread count (1 to 16) and walk segments of a few
// bytes to a few hundred that the input chooses, against the same decoder on
// one thread with one segment and against the literal core's bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fast/parallel_blocks.h"
#include "fuzz_case.h"

namespace {

using tarvelin::fast::Conditions;
using tarvelin::fast::Core;
using tarvelin::fast::Observe;
using tarvelin::fast::Observed;

void Report(const char* what, const Conditions& c, const Core& core, const Observed& reference,
            const Observed& fast) {
  std::fprintf(stderr,
               "difference in %s (kernel %s, capacity %zu, reads failing from %lld): "
               "failure %d/%d, %zu/%zu bytes, %zu/%zu progress calls\n",
               what, core.name.c_str(), c.sinkCapacity, static_cast<long long>(c.failReadsFrom),
               static_cast<int>(reference.failure), static_cast<int>(fast.failure),
               reference.written.size(), fast.written.size(), reference.progress.size(),
               fast.progress.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < tarvelin::HeaderSize) return 0;
  static const std::vector<Core> kernels = [] {
    for (const std::string& name : tarvelin::fast::KernelsNotRunHere()) {
      std::fprintf(stderr,
                   "fuzz_cores: kernel %s skipped: not built for this processor, or it "
                   "cannot run it\n",
                   name.c_str());
    }
    return tarvelin::fast::KernelsUnderTest();
  }();
  const tarvelin::fuzz::Case c = tarvelin::fuzz::ReadCase(std::span(data, size));
  const Observed reference = Observe(c.file, c.conditions, tarvelin::fast::ReferenceCore());
  for (const Core& kernel : kernels) {
    const Observed fast = Observe(c.file, c.conditions, kernel);
    if (fast == reference) continue;
    if (fast.failure != reference.failure) Report("failure", c.conditions, kernel, reference, fast);
    if (fast.written != reference.written) Report("output", c.conditions, kernel, reference, fast);
    if (fast.progress != reference.progress)
      Report("progress", c.conditions, kernel, reference, fast);
    std::abort();
  }

  const tarvelin::StreamHeader header =
      tarvelin::ParseStreamHeader(std::span(c.file).first<tarvelin::HeaderSize>());
  // Its buffers are made at each call, which costs more than the kernels'
  // comparison of these small cases: one case in eight, so that the kernels
  // keep their pace.
  if (header.DataLength < 2 || data[size / 6] % 8 != 0) return 0;
  tarvelin::fast::BlockSpan span;
  span.in = c.file.data();
  span.size = c.file.size();
  span.bit = 8 * tarvelin::HeaderSize;
  span.sample = header.FirstSample;
  span.stop = static_cast<std::uint64_t>(header.DataLength) - 1;
  // Starting threads costs more still: one of those cases in four gets 2 to
  // 16 of them, the others walk and decode their many segments and pieces
  // on one.
  const unsigned threads = data[size / 2] % 4 == 0 ? 2 + data[size / 5] % 15 : 1;
  const std::size_t segment = 16 + (data[size / 3] + 256u * data[size / 4]) % 600;
  static std::vector<std::uint8_t> one, many;
  one.assign(span.stop + tarvelin::MaxRunLength, 0);
  many.assign(one.size(), 0);
  tarvelin::fast::DecodeTuning whole;
  whole.segmentBytes = 1 << 30;
  tarvelin::fast::DecodeTuning small;  // segments and pieces for every thread
  small.segmentBytes = segment;
  small.segmentsPerThread = 16;
  small.pieceBytes = 64 + segment / 2;
  // Half of them on workers kept from case to case, whatever the count.
  static tarvelin::fast::DecodeWorkers kept;
  const auto want = DecodeBlocks(span, one.data(), 1, tarvelin::FastKernel::Auto, whole);
  const auto got = DecodeBlocks(span, many.data(), threads, tarvelin::FastKernel::Auto, small,
                                data[size / 7] % 2 == 0 ? &kept : nullptr);
  if (got.produced != want.produced || got.bit != want.bit || got.blocks != want.blocks ||
      got.sample != want.sample || one != many) {
    std::fprintf(stderr, "threaded decoder: %u threads, segments of %zu: %llu/%llu bytes\n",
                 threads, segment, static_cast<unsigned long long>(want.produced),
                 static_cast<unsigned long long>(got.produced));
    std::abort();
  }
  // The literal core's bytes, as far as it wrote them (whole chunks when a
  // write falls short).
  const std::size_t common = std::min<std::size_t>(reference.written.size() - 1, want.produced);
  if (reference.written.size() > 1 &&
      !std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(common),
                  reference.written.begin() + 1)) {
    std::fprintf(stderr, "threaded decoder against the literal core\n");
    std::abort();
  }
  return 0;
}
