#pragma once

// Runs a decoding core over a file held in memory, with an optional short
// disk (sink capacity) and failing reads, and records everything the core
// lets the world see. The differential test and the fuzzer hold the fast
// core's record against the reference's.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fast/decompress_fast.h"
#include "stream/decompress.h"
#include "stream/memory_io.h"

namespace tarvelin::fast {

struct Conditions {
  std::size_t sinkCapacity = std::numeric_limits<std::size_t>::max();
  std::int64_t failReadsFrom = std::numeric_limits<std::int64_t>::max();
};

struct Observed {
  Failure failure = Failure::None;
  std::vector<std::uint8_t> written;   // every byte the sink took
  std::vector<std::int64_t> progress;  // every ShowProgress call, in order
  bool operator==(const Observed&) const = default;
};

// Every fast kernel this CPU can run; each must match the reference.
inline std::vector<FastKernel> KernelsToCompare() {
  std::vector<FastKernel> kernels;
  for (const FastKernel kernel : {FastKernel::Portable, FastKernel::X86Bmi2, FastKernel::X86Avx2}) {
    if (FastKernelAvailable(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

// Runs the reference when `reference` is true, else the fast core with `kernel`.
inline Observed Observe(std::span<const std::uint8_t> file, const Conditions& conditions,
                        bool reference, FastKernel kernel = FastKernel::Auto) {
  StreamHeader header;
  if (file.size() >= HeaderSize) header = ParseStreamHeader(file.first<HeaderSize>());
  MemorySource source(file);
  source.FailReadsFrom(conditions.failReadsFrom);
  MemorySink sink(conditions.sinkCapacity);
  ProgressRecorder progress;
  Observed seen;
  static thread_local FastState state;
  seen.failure =
      reference ? Decompress(header, source, source.Size(), sink, progress)
                : DecompressFastWith(kernel, state, header, source, source.Size(), sink, progress);
  seen.written = std::move(sink.data);
  seen.progress = std::move(progress.shown);
  return seen;
}

}  // namespace tarvelin::fast
