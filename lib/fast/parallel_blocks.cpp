// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "fast/parallel_blocks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/format.h"
#include "common/stream_walk.h"
#include "cpu/spin_pause.h"
#include "cpu/threads.h"
#include "fast/decompress_fast.h"
#include "fast/fast_state.h"

namespace korva::fast {
namespace {

// Walk segments: never more of them than this (DecodeTuning says how long).
constexpr std::size_t MostSegments = 4096;
// Block starts a segment's walk keeps from its beginning, to find where it
// meets the true walk; past them the true walk goes on alone.
constexpr unsigned Early = 4096;

struct Position {
  std::uint64_t bit = 0;
  std::uint64_t produced = 0;
  std::uint64_t blocks = 0;
};

// The 12-bit block header at `bit`. The walk stays MaxBlockBits before the
// input's end, so its three bytes are there.
unsigned HeaderAt(const std::uint8_t* in, std::uint64_t bit) {
  std::uint32_t window;
  std::memcpy(&window, in + (bit >> 3), sizeof window);  // one load, on the walk's path
  if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap32(window);
  return (window << (bit & 7u)) >> (32 - BlockHeaderBits);
}

void Step(const std::uint8_t* in, Position& at) {
  // The walk's loads wait on each other: fetch well ahead of them (the
  // stride varies too much for the processor's own prefetching). The walk
  // stays MaxBlockBits (514 bytes) before the input's end, so the address
  // is inside it or at most a few lines past, which a prefetch may be.
  __builtin_prefetch(in + (at.bit >> 3) + 512);
  const unsigned header = HeaderAt(in, at.bit);
  at.bit += BlockBits(header);
  at.produced += RunLengthOf(header);
  ++at.blocks;
}

constexpr std::uint64_t Bytes7F = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t Bytes80 = 0x8080808080808080ull;

// to[i] = from[i] + c modulo 256, for i below n, 8 bytes a step.
void AddCopyWords(std::uint8_t* to, const std::uint8_t* from, std::size_t n, std::uint8_t c) {
  const std::uint64_t add = 0x0101010101010101ull * c;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, from + i, 8);
    v = ((v & Bytes7F) + (add & Bytes7F)) ^ ((v ^ add) & Bytes80);
    std::memcpy(to + i, &v, 8);
  }
  for (; i < n; ++i) to[i] = static_cast<std::uint8_t>(from[i] + c);
}

// to[i] = from[i] + c modulo 256: a piece from the kernels' buffer to the
// caller's memory. The output is far larger than the caches and not read
// again here, so on x86-64 it is stored past them (no read of the lines
// first), in 16-byte steps between unaligned ends.
void AddCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t n, std::uint8_t c) {
#if defined(__SSE2__)
  const std::size_t head = std::min(n, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
  AddCopyWords(to, from, head, c);
  const __m128i add = _mm_set1_epi8(static_cast<char>(c));
  std::size_t i = head;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi8(v, add));
  }
  _mm_sfence();
  AddCopyWords(to + i, from + i, n - i, c);
#else
  if (c == 0 && to != from) {
    std::memcpy(to, from, n);
    return;
  }
  AddCopyWords(to, from, n, c);
#endif
}

// A walk's block start, relative to where the walk began.
struct Near {
  std::uint32_t bit;
  std::uint32_t produced;
  std::uint32_t blocks;
};

struct Segment {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  Near* early = nullptr;  // the walk's first Early block starts
  unsigned earlyCount = 0;
  Position* cuts = nullptr;  // block starts pieceBytes apart, relative
  std::size_t cutCount = 0;
  std::size_t cutCapacity = 0;
  Position end;  // the first block start at or after `to`, relative
};

struct Piece {
  Position start;         // absolute
  std::uint64_t end = 0;  // produced at its end
};

struct Job {
  BlockSpan span;
  std::uint8_t* out = nullptr;
  BlockRunner runner = nullptr;
  std::uint64_t bitLimit = 0;
  std::uint64_t pieceBytes = 0;

  // The arrays live in DecodeMemory, from call to call.
  Segment* segments = nullptr;
  Near* early = nullptr;
  Position* cuts = nullptr;
  std::size_t segmentCount = 0;
  std::atomic<std::size_t> nextSegment{0};

  Piece* pieces = nullptr;
  std::uint8_t* last = nullptr;                   // each piece's last byte, from its assumed start
  std::atomic<std::uint8_t>* constant = nullptr;  // what each piece's bytes are off by
  std::atomic<bool>* done = nullptr;
  std::atomic<bool>* final = nullptr;  // the piece's bytes are put right
  std::size_t pieceCapacity = 0;
  std::size_t pieceCount = 0;
  std::atomic<std::size_t> nextPiece{0};
  std::atomic<std::size_t> chained{1};  // pieces whose constant is known
  std::atomic<std::size_t> nextHash{0};

  std::mutex mutex;
  std::condition_variable changed;
  unsigned participants = 1;
  unsigned walked = 0;
  std::atomic<bool> piecesReady{false};
  Position end;  // where the blocks taken end, once piecesReady
};

void Walk(Job& job, Segment& g) {
  Position at;
  at.bit = g.from;
  std::uint64_t lastCut = 0;
  while (at.bit < g.to) {
    if (g.earlyCount < Early) {
      g.early[g.earlyCount++] =
          Near{static_cast<std::uint32_t>(at.bit - g.from), static_cast<std::uint32_t>(at.produced),
               static_cast<std::uint32_t>(at.blocks)};
    }
    if (at.produced - lastCut >= job.pieceBytes && g.cutCount < g.cutCapacity) {
      g.cuts[g.cutCount++] = at;
      lastCut = at.produced;
    }
    Step(job.span.in, at);
  }
  g.end = at;
}

// Whether a block at `at` is taken.
bool Takes(const Job& job, const Position& at) {
  return at.produced < job.span.stop && at.bit < job.bitLimit;
}

// The pieces in the making: each ends where the next starts.
struct PieceList {
  Job& job;
  Position start;

  void CutAt(const Position& at) {
    if (at.produced == start.produced) return;
    if (job.pieceCount == job.pieceCapacity) return;  // a longer piece, then
    Piece& p = job.pieces[job.pieceCount++];
    p.start = start;
    p.end = at.produced;
    start = at;
  }
};

// The true walk from `cur` to the first block start at or after `to` (or to
// the stop), one block after the other, cutting pieces on the way.
void WalkAlone(Job& job, Position& cur, std::uint64_t to, PieceList& list) {
  std::uint64_t lastCut = cur.produced;
  while (cur.bit < to && Takes(job, cur)) {
    if (cur.produced - lastCut >= job.pieceBytes) {
      list.CutAt(cur);
      lastCut = cur.produced;
    }
    Step(job.span.in, cur);
  }
}

// Joins the segments' walks in order into pieces of the true walk; returns
// where the blocks taken end.
Position Join(Job& job) {
  Position cur;
  cur.bit = job.span.bit;
  PieceList list{job, cur};
  for (std::size_t s = 0; s < job.segmentCount && Takes(job, cur); ++s) {
    const Segment& g = job.segments[s];
    // Where the true walk meets this segment's walk, if it does among the
    // block starts kept.
    unsigned j = 0;
    bool met = false;
    while (cur.bit < g.to && Takes(job, cur)) {
      while (j < g.earlyCount && g.from + g.early[j].bit < cur.bit) ++j;
      if (j == g.earlyCount) break;
      if (g.from + g.early[j].bit == cur.bit) {
        met = true;
        break;
      }
      Step(job.span.in, cur);
    }
    if (!met) {
      WalkAlone(job, cur, g.to, list);
      continue;
    }
    // From here the segment's walk is the true one, off by a constant.
    const std::uint64_t produced = cur.produced - g.early[j].produced;
    const std::uint64_t blocks = cur.blocks - g.early[j].blocks;
    Position end = g.end;
    end.produced += produced;
    end.blocks += blocks;
    for (std::size_t k = 0; k < g.cutCount; ++k) {
      Position cut = g.cuts[k];
      if (cut.bit <= cur.bit) continue;
      cut.produced += produced;
      cut.blocks += blocks;
      if (cut.produced >= job.span.stop) break;
      list.CutAt(cut);
      cur = cut;
    }
    if (end.produced < job.span.stop) {
      cur = end;
    } else {
      WalkAlone(job, cur, g.to, list);  // the stop falls inside the segment
    }
  }
  list.CutAt(cur);
  if (job.pieceCount > 0 && job.pieces[job.pieceCount - 1].end != cur.produced) {
    // The last cut was refused (no room): the last piece runs to the end.
    job.pieces[job.pieceCount - 1].end = cur.produced;
  }
  return cur;
}

// Works out the constants of the pieces that can have theirs now, from any
// thread that finished a piece. Lock-free: two threads may work out the same
// constant (the same value), one of them moves `chained` on. Sequentially
// consistent, so that of a thread that marks a piece done and one that moves
// `chained` to it, one sees the other's step.
void Chain(Job& job) {
  std::size_t k = job.chained.load();
  while (k < job.pieceCount && job.done[k - 1].load()) {
    job.constant[k].store(static_cast<std::uint8_t>(job.last[k - 1] + job.constant[k - 1].load()));
    if (job.chained.compare_exchange_strong(k, k + 1)) ++k;
  }
}

// Waits, without a system call (the wait is short: the pieces before are
// under way on the other threads), until `count` constants are known.
void WaitChained(const Job& job, std::size_t count) {
  for (unsigned spin = 0; job.chained.load() < count; ++spin) {
    if (spin < 4096) {
      cpu::SpinPause();
    } else {
      std::this_thread::yield();
    }
  }
}

void DecodePiece(Job& job, std::size_t index, FastState& s) {
  const Piece& piece = job.pieces[index];
  const BlockSpan& span = job.span;
  // The first piece starts from the true byte; the others from 0.
  std::uint8_t sample = index == 0 ? span.sample : 0;
  std::uint64_t bit = piece.start.bit;
  const std::uint64_t need = piece.end - piece.start.produced;
  std::uint8_t* const to = job.out + piece.start.produced;
  std::uint64_t made = 0;
  std::size_t stored = 0;
  std::uint64_t spilled = 0;  // bytes that went out before the constant was known
  while (made < need) {
    const auto byte = static_cast<std::size_t>(bit >> 3);
    const std::size_t n = std::min(Chunk, span.size - byte);
    const std::uint64_t stop = stored + std::min<std::uint64_t>(need - made, FlushAt - stored);
    LoadSpan(s, span.in + byte, n, static_cast<int>(bit & 7u), static_cast<std::int64_t>(stored), 0,
             sample, static_cast<std::int64_t>(stop));
    if (s.bitPos + MaxBlockBits < 8 * s.end) job.runner(s);
    std::size_t got = static_cast<std::size_t>(s.produced) - stored;
    if (got > 0) {
      bit = 8 * std::uint64_t{byte} + (s.bitPos - 8 * Headroom);
      sample = s.sample;
    } else {
      // Too near the input's end for the kernel's loads.
      got = korva::DecodeBlock(span.in, span.size, bit, sample, s.out + stored, MaxRunLength);
    }
    stored += got;
    made += got;
    if (stored >= FlushAt && made < need) {
      // Longer than the buffer (long repeats): out as it is, put right later.
      std::memcpy(to + made - stored, s.out, stored);
      spilled = made;
      stored = 0;
    }
  }
  job.last[index] = sample;
  job.done[index].store(true);
  Chain(job);
  WaitChained(job, index + 1);
  const std::uint8_t constant = job.constant[index].load();
  AddCopy(to + made - stored, s.out, stored, constant);
  if (spilled > 0) AddCopy(to, to, static_cast<std::size_t>(spilled), constant);
  job.final[index].store(true);
}

// The stretches to hash that the bytes produced hold whole.
std::size_t HashCount(const Job& job) {
  const BlockSpan& span = job.span;
  if (span.hash == nullptr || job.out == nullptr || job.end.produced <= span.hashFrom) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      span.hashCapacity, (job.end.produced - span.hashFrom) / span.hashBytes));
}

// Hashes the stretches in turn, once no piece is left to take: each waits
// for the pieces that hold its bytes, which other threads have taken and
// finish soon (no thread waits on one that waits itself).
void HashStretches(Job& job) {
  const BlockSpan& span = job.span;
  const std::size_t count = HashCount(job);
  for (std::size_t k = job.nextHash++; k < count; k = job.nextHash++) {
    const std::uint64_t from = span.hashFrom + k * span.hashBytes, to = from + span.hashBytes;
    // The first piece that ends after `from`.
    std::size_t lo = 0, hi = job.pieceCount;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (job.pieces[mid].end <= from) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    for (std::size_t p = lo; p < job.pieceCount && job.pieces[p].start.produced < to; ++p) {
      for (unsigned spin = 0; !job.final[p].load(); ++spin) {
        if (spin < 4096) {
          cpu::SpinPause();
        } else {
          std::this_thread::yield();
        }
      }
    }
    span.hashes[k] = span.hash(job.out + from, static_cast<std::size_t>(span.hashBytes));
  }
}

void WalkSegments(Job& job) {
  for (std::size_t s = job.nextSegment++; s < job.segmentCount; s = job.nextSegment++) {
    Walk(job, job.segments[s]);
  }
}

// Takes pieces in order until none is left.
void DecodePieces(Job& job, FastState& state) {
  for (std::size_t p = job.nextPiece++; p < job.pieceCount; p = job.nextPiece++) {
    DecodePiece(job, p, state);
  }
}

// One of the threads at work, the calling one among them: walks; the last
// to finish its walks joins them into pieces while the others wait; then all
// decode the pieces.
void TakePart(Job& job, FastState* state) {
  WalkSegments(job);
  bool joins = false;
  {
    const std::lock_guard<std::mutex> lock(job.mutex);
    joins = ++job.walked == job.participants;
  }
  if (joins) {
    job.end = Join(job);
    {
      const std::lock_guard<std::mutex> lock(job.mutex);
      job.piecesReady.store(true);
    }
    job.changed.notify_all();
  } else {
    // The join is short: watch for it a while before sleeping.
    for (unsigned spin = 0; spin < 8192 && !job.piecesReady.load(); ++spin) cpu::SpinPause();
    std::unique_lock<std::mutex> lock(job.mutex);
    job.changed.wait(lock, [&] { return job.piecesReady.load(); });
  }
  if (job.out != nullptr) {
    DecodePieces(job, *state);
    HashStretches(job);
  }
}

// An array kept from call to call, made anew only when a call needs more.
template <typename T>
struct Room {
  std::unique_ptr<T[]> data;
  std::size_t capacity = 0;

  T* Take(std::size_t n) {
    if (n > capacity) {
      data.reset();
      capacity = 0;
      data.reset(new (std::nothrow) T[n]);
      if (data) capacity = n;
    }
    return data.get();
  }
};

}  // namespace

struct DecodeMemory {
  Room<Segment> segments;
  Room<Near> early;
  Room<Position> cuts;
  Room<Piece> pieces;
  Room<std::uint8_t> last;
  Room<std::atomic<std::uint8_t>> constant;
  Room<std::atomic<bool>> done;
  Room<std::atomic<bool>> final;
};

DecodeWorkers::DecodeWorkers() = default;
DecodeWorkers::~DecodeWorkers() = default;

// What DecodeBlocks needs of its workers.
struct DecodeCall {
  static cpu::WorkPool& Pool(DecodeWorkers& w) { return w.pool_; }
  static std::unique_ptr<FastState>& State(DecodeWorkers& w, unsigned k) { return w.states_[k]; }
  static DecodeMemory* Memory(DecodeWorkers& w) {
    if (!w.memory_) w.memory_.reset(new (std::nothrow) DecodeMemory);
    return w.memory_.get();
  }
};

unsigned DecodeThreads(int threads) {
  if (!cpu::CanStartThreads) return 1;
  return cpu::ThreadsFor(threads);
}

BlockSpanResult DecodeBlocks(const BlockSpan& span, std::uint8_t* out, unsigned threads,
                             FastKernel kernel, const DecodeTuning& tuning,
                             DecodeWorkers* workers) {
  BlockSpanResult result;
  result.bit = span.bit;
  result.sample = span.sample;
  if (8 * std::uint64_t{span.size} < MaxBlockBits + span.bit + 1 || span.stop == 0) return result;

  std::unique_ptr<DecodeWorkers> own;
  if (workers == nullptr) {
    own.reset(new (std::nothrow) DecodeWorkers);
    if (!own) {
      result.noMemory = true;
      return result;
    }
    workers = own.get();
  }
  DecodeMemory* const memory = DecodeCall::Memory(*workers);
  if (memory == nullptr) {
    result.noMemory = true;
    return result;
  }

  Job job;
  job.span = span;
  job.out = out;
  job.runner = RunnerFor(kernel);
  job.bitLimit = 8 * std::uint64_t{span.size} - MaxBlockBits;
  job.pieceBytes = std::max<std::uint64_t>(tuning.pieceBytes, 1);
  if (span.walkBits > 0) job.bitLimit = std::min(job.bitLimit, span.bit + span.walkBits);
  const std::uint64_t bits = job.bitLimit - span.bit;
  // Segments short enough for every thread to walk some, long enough to
  // meet the true walk early in each (and below 2^32 bits: Near).
  const std::uint64_t segments =
      std::max(bits / (8 * std::max<std::uint64_t>(tuning.segmentBytes, 1)), std::uint64_t{1});
  job.segmentCount = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      std::min<std::uint64_t>(segments,
                              std::uint64_t{tuning.segmentsPerThread} * std::max(threads, 1u)),
      std::max<std::uint64_t>(1, bits >> 31), MostSegments));
  const std::uint64_t segmentBits = bits / job.segmentCount;
  // Cuts are pieceBytes apart on the true walk: at most stop / pieceBytes of
  // them, and one more where each segment begins.
  job.pieceCapacity =
      static_cast<std::size_t>(span.stop / job.pieceBytes) + 2 * job.segmentCount + 2;
  const std::size_t cutsPerSegment = 4 * job.pieceCapacity / job.segmentCount + 8;
  job.segments = memory->segments.Take(job.segmentCount);
  job.early = memory->early.Take(job.segmentCount * Early);
  job.cuts = memory->cuts.Take(job.segmentCount * cutsPerSegment);
  job.pieces = memory->pieces.Take(job.pieceCapacity);
  job.last = memory->last.Take(job.pieceCapacity);
  job.constant = memory->constant.Take(job.pieceCapacity);
  job.done = memory->done.Take(job.pieceCapacity);
  job.final = memory->final.Take(job.pieceCapacity);
  std::unique_ptr<FastState>& first = DecodeCall::State(*workers, 0);
  if (out != nullptr && !first) first.reset(new (std::nothrow) FastState);
  if (job.segments == nullptr || job.early == nullptr || job.cuts == nullptr ||
      job.pieces == nullptr || job.last == nullptr || job.constant == nullptr ||
      job.done == nullptr || job.final == nullptr || (out != nullptr && !first)) {
    result.noMemory = true;
    return result;
  }
  for (std::size_t s = 0; s < job.segmentCount; ++s) {
    Segment& g = job.segments[s];
    g = Segment{};
    g.from = span.bit + s * segmentBits;
    g.to = s + 1 == job.segmentCount ? job.bitLimit : span.bit + (s + 1) * segmentBits;
    g.early = job.early + s * Early;
    g.cuts = job.cuts + s * cutsPerSegment;
    g.cutCapacity = cutsPerSegment;
  }
  for (std::size_t p = 0; p < job.pieceCapacity; ++p) {
    job.done[p].store(false);
    job.final[p].store(false);
  }
  job.constant[0].store(0);

  // A few pieces for each thread at least. Threads that cannot start (no
  // memory, a limit on threads), or have no memory for their buffers, leave
  // the work to the others.
  const std::uint64_t useful = span.stop / (4 * job.pieceBytes) + 1;
  unsigned wanted = static_cast<unsigned>(
      std::min<std::uint64_t>(std::min(std::max(threads, 1u), cpu::MostThreads), useful));
  if (!cpu::CanStartThreads) wanted = 1;
  cpu::WorkPool& pool = DecodeCall::Pool(*workers);
  pool.Grow(wanted);
  unsigned participants = std::min(wanted, pool.Threads());
  for (unsigned k = 1; out != nullptr && k < participants; ++k) {
    std::unique_ptr<FastState>& state = DecodeCall::State(*workers, k);
    if (!state) state.reset(new (std::nothrow) FastState);
    if (!state) participants = k;
  }
  job.participants = participants;
  auto part = [&](unsigned k) { TakePart(job, DecodeCall::State(*workers, k).get()); };
  if (participants > 1) {
    pool.Run(participants, part);
  } else {
    part(0);
  }

  result.produced = job.end.produced;
  result.bit = job.end.bit;
  result.blocks = job.end.blocks;
  if (out != nullptr && job.pieceCount > 0) {
    const std::size_t lastPiece = job.pieceCount - 1;
    result.sample = static_cast<std::uint8_t>(job.last[lastPiece] + job.constant[lastPiece].load());
  }
  result.hashed = HashCount(job);
  return result;
}

}  // namespace korva::fast
