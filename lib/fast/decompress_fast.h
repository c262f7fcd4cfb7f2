// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>

#include "common/export.h"
#include "cpu/dispatch.h"
#include "fast/fast_state.h"
#include "stream/byte_io.h"
#include "stream/failure.h"
#include "stream/stream_header.h"

namespace tarvelin {

// The decoding core the program runs. Same contract and same observable
// behaviour as Decompress (tests/support/reference), which stays the reference:
// the same output bytes, the same ShowProgress calls, the same failure after
// the same bytes were written and shown, for every input and every short read
// or short write. It reads the same 16001-byte windows at the same positions;
// it writes several whole 16001-byte chunks at a time, and when such a write
// falls short it ends as the reference would at the first chunk that did not
// make it, holding back progress calls until the chunks before them are
// confirmed. Its buffers (about 340 KB) are the caller's `state`, which the
// call initialises; keep it off the stack (static or heap), one per thread
// that decodes at a time.
KORVA_PROGRAM_API Failure DecompressFast(fast::FastState& state, const StreamHeader& header,
                                         ByteSource& input, std::int64_t inputSize,
                                         ByteSink& output, ProgressListener& progress);

// The code decoders behind DecompressFast (FastKernel, cpu/dispatch.h): Auto
// takes the best one the processor runs well, the portable one otherwise.
bool FastKernelAvailable(FastKernel kernel);
const char* FastKernelName(FastKernel kernel);

// DecompressFast with a chosen kernel, for tests, benchmarks and the fuzzer.
// An unavailable kernel falls back to the portable one.
Failure DecompressFastWith(FastKernel kernel, fast::FastState& state, const StreamHeader& header,
                           ByteSource& input, std::int64_t inputSize, ByteSink& output,
                           ProgressListener& progress);

namespace fast {
// The block runner of a kernel (the portable one if it cannot run here).
BlockRunner RunnerFor(FastKernel kernel);

// DecompressFast around any block runner, for the kernels' own tests.
Failure DecompressWithRunner(BlockRunner runBlocks, FastState& state, const StreamHeader& header,
                             ByteSource& input, std::int64_t inputSize, ByteSink& output,
                             ProgressListener& progress);
}  // namespace fast

}  // namespace tarvelin
