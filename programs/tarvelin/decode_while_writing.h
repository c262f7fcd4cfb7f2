// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>

#include "fast/fast_state.h"
#include "tarvelin/engine.h"

namespace tarvelin_app {

class Console;

// DecompressFast with the decoding on a thread of its own, while the calling
// thread writes the output and shows the progress: what `output` and
// `progress` see is exactly what they see from DecompressFast, and the result
// is the same.
//
// The decoder hands whole chunks over in pieces of up to 64 chunks (the
// final piece on its own), which this thread writes in order. A progress
// call is passed on only once the chunks that the literal decoder writes
// before it are through, so a short write shows exactly the calls made
// before the first chunk that did not fully reach the output, then ends the
// run with BlockWrite; the decoder is stopped. A read failure the decoder
// meets is reported only after every chunk before it was written, so a
// write failure before it wins, as in the literal decoder.
//
// Ctrl-C: the decoding thread never takes SIGINT, so a write held up by a
// full pipe is interrupted here; between writes `console` (may be null)
// acts on a pending break and lets its text out, as FileSink does. When the
// thread cannot be started the decoding runs on this thread.
Failure DecodeWhileWriting(fast::FastState& state, const StreamHeader& header, ByteSource& input,
                           std::int64_t inputSize, ByteSink& output, ProgressListener& progress,
                           Console* console);

}  // namespace tarvelin_app
