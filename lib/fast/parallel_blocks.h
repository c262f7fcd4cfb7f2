// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Whole blocks decoded on several threads at once. Each byte is the one
// before plus a difference modulo 256 (or the same byte, in a repeat block),
// so a stretch of blocks decoded from an assumed start byte differs from the
// truth by one constant: pieces are decoded at once and put right by adding
// it, in order, as the pieces before them finish.
//
// Where the pieces start comes from the block headers. That walk is split
// too: the input is cut into segments by bit position, and a walk started at
// a segment's first bit, which is most likely inside a block, falls into
// step with the true walk after a few blocks. Joining the segments in order
// checks where each walk meets the true one (and walks on alone where it
// does not), so the result never depends on the guess.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cpu/dispatch.h"
#include "cpu/threads.h"
#include "cpu/work_pool.h"
#include "fast/fast_state.h"

namespace tarvelin::fast {

struct BlockSpan {
  const std::uint8_t* in = nullptr;  // the stream's bytes
  std::size_t size = 0;              // no bit at or after 8 * size is read
  std::uint64_t bit = 0;             // where the first block starts
  std::uint8_t sample = 0;           // the byte before the first block's
  // Blocks are taken while fewer than `stop` bytes are produced and the
  // block surely lies in the input (it starts MaxBlockBits before its end).
  std::uint64_t stop = 0;
  // If not 0, no block starting this many bits after `bit` or later is
  // taken: a caller that wants `stop` bytes and knows about how many bits
  // they take keeps the walk from going through all the input.
  std::uint64_t walkBits = 0;
  // If `hash` is set: the stretches out[hashFrom + k * hashBytes ..) of
  // hashBytes each that the bytes produced hold whole (at most hashCapacity)
  // are hashed into hashes[k] by the threads, each as soon as its bytes are
  // final, while they are still in the caches (the samples' checksum).
  std::uint64_t (*hash)(const std::uint8_t* bytes, std::size_t size) = nullptr;
  std::uint64_t* hashes = nullptr;
  std::size_t hashCapacity = 0;
  std::uint64_t hashFrom = 0;
  std::uint64_t hashBytes = 1;
};

struct BlockSpanResult {
  bool noMemory = false;
  std::uint64_t produced = 0;  // bytes written to out[0 .. produced)
  std::uint64_t bit = 0;       // where the first block not taken starts
  std::uint64_t blocks = 0;
  std::uint8_t sample = 0;  // the last byte produced (span.sample if none)
  std::size_t hashed = 0;   // span.hashes[0 .. hashed) are set
};

// Below this many bytes to produce, threads cost more than they save.
inline constexpr std::uint64_t ParallelFrom = cpu::ThreadedFrom;

// The threads a caller's `threads` (0: one per processor this process may
// use) comes to (cpu::ThreadsFor, where threads can start).
unsigned DecodeThreads(int threads);

// Threads, their kernels' buffers and the walk's working memory, kept from
// one DecodeBlocks call to the next (a streaming decoder's pieces), so that
// a call starts no thread and touches no new memory once the first ran.
// Grown as calls need them, never past what the largest call needed;
// everything ends with it. One call at a time.
struct DecodeMemory;
class DecodeWorkers {
 public:
  DecodeWorkers();
  DecodeWorkers(const DecodeWorkers&) = delete;
  DecodeWorkers& operator=(const DecodeWorkers&) = delete;
  ~DecodeWorkers();

  // The threads started so far, the calling one among them.
  unsigned Threads() const { return pool_.Threads(); }

 private:
  friend struct DecodeCall;
  // A decoder's pieces follow each other within microseconds.
  cpu::WorkPool pool_{1, 4096};
  std::unique_ptr<FastState> states_[cpu::MostThreads];
  std::unique_ptr<DecodeMemory> memory_;
};

// Decodes the blocks of `span` into out[0 ..), which must hold stop +
// MaxRunLength bytes, on up to `threads` threads (the calling one among
// them), with the kernel `kernel`. out may be NULL to walk only (produced,
// bit, blocks; sample is then not known and left as span.sample). The
// result is the same for every thread count; a thread that cannot start
// means fewer threads. noMemory: the working buffers could not be had.
// How the work is cut; tests make both small, so that short streams get
// many segments and pieces, and every thread some.
struct DecodeTuning {
  // The least input a walk segment covers: far more than the distance in
  // which a walk from a wrong bit meets the true one (about a thousand
  // blocks, some 100 KB, on real sound).
  std::uint64_t segmentBytes = 1 << 20;
  // Segments for each thread, at most: enough to share the walk out evenly.
  unsigned segmentsPerThread = 4;
  // The output of a piece: the kernels' buffer holds it whole (longer ones,
  // in long repeats, go out in parts and are put right after).
  std::uint64_t pieceBytes = 128 * 1024;
};

// `workers` (NULL: threads and memory for this call alone) holds the
// threads and buffers from call to call.
BlockSpanResult DecodeBlocks(const BlockSpan& span, std::uint8_t* out, unsigned threads,
                             FastKernel kernel = FastKernel::Auto, const DecodeTuning& tuning = {},
                             DecodeWorkers* workers = nullptr);

}  // namespace tarvelin::fast
