// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Runs a decoding core over a file held in memory, with an optional short
// disk (sink capacity) and failing reads, and records everything the core
// lets the world see. The differential test and the fuzzer hold the fast
// core's record against the reference's.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "cpu/byte_order.h"
#include "cpu/dispatch.h"
#include "fast/block_loop.h"
#include "fast/decompress_fast.h"
#include "fast/fast_state.h"
#include "fast/scalar_kernel.h"
#include "reference/decompress.h"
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

// The core under test: the reference (Decompress), or the fast core with a
// block runner (one of the library's kernels, or a test's own build of one).
struct Core {
  std::string name;
  BlockRunner runner = nullptr;  // nullptr: the reference
};

inline Observed Observe(std::span<const std::uint8_t> file, const Conditions& conditions,
                        const Core& core) {
  StreamHeader header;
  if (file.size() >= HeaderSize) header = ParseStreamHeader(file.first<HeaderSize>());
  MemorySource source(file);
  source.FailReadsFrom(conditions.failReadsFrom);
  MemorySink sink(conditions.sinkCapacity);
  ProgressRecorder progress;
  Observed seen;
  static thread_local FastState state;
  seen.failure = core.runner == nullptr ? Decompress(header, source, source.Size(), sink, progress)
                                        : DecompressWithRunner(core.runner, state, header, source,
                                                               source.Size(), sink, progress);
  seen.written = std::move(sink.data);
  seen.progress = std::move(progress.shown);
  return seen;
}

inline Core ReferenceCore() {
  return {"reference", nullptr};
}

// The portable kernel as a host of the other byte order runs it: a word
// loaded or stored in the host's order where the format's was meant shows up
// here on any host.
inline void RunBlocksScalarOtherByteOrder(FastState& s) {
  RunBlocks<ScalarKernel<cpu::ForeignWords>>(s);
}

// The kernels of the build (or of other builds) this processor cannot run,
// by name: the tests and the fuzzer say they skip them.
inline std::vector<std::string> KernelsNotRunHere() {
  std::vector<std::string> names;
  for (const FastKernel kernel : cpu::AllKernels<FastKernel>()) {
    if (!cpu::Runs(kernel)) names.push_back(cpu::Name(kernel));
  }
  return names;
}

// Every kernel of the library that runs here, and the portable one built for
// the other byte order.
inline std::vector<Core> KernelsUnderTest() {
  std::vector<Core> cores;
  for (const FastKernel kernel : cpu::AllKernels<FastKernel>()) {
    if (cpu::Runs(kernel)) cores.push_back({cpu::Name(kernel), RunnerFor(kernel)});
  }
  cores.push_back({"portable, other byte order", &RunBlocksScalarOtherByteOrder});
  return cores;
}

}  // namespace tarvelin::fast
