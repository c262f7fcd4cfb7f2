// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The optimal planner's forward pass, written once and built by each of its
// kernels (optimal_plan.cpp, the portable one; plan_forward_avx2.cpp, with
// AVX2), which cpu/dispatch.h chooses between. Everything but the state the
// kernels share has internal linkage and uses no library templates: a kernel
// built for a wider instruction set must not lend its copies of shared inline
// functions to the portable one.
//
// Shortest path over the positions 0..n-1 of the data, position j meaning
// "bytes 0..j are decoded". A block from i to j (1 <= j - i <= 512) costs
//   repeat:         12                    if every change in (i, j] is 0
//   width w (1-7):  12 + (j - i)(1 + w)   if every change in (i, j] fits w
// and Cost[j] = min over blocks into j of Cost[i] + block cost.
//
// Cost never decreases with j: dropping the last byte of the last block of a
// plan for j + 1 leaves a plan for j that is no larger. So the best repeat
// into j starts as early as it can.
//
// For width w, write a block's cost as 12 + j(1 + w) + Key(i), with Key(i) =
// Cost[i] - i(1 + w); the best start is the one with the least Key among the
// starts from Reset (the last position whose change needs more than w) and
// from j - 512 up to j - 1. Without the 512 limit that is a running minimum,
// restarted at every reset. The limit is met by cutting the starts into
// chunks of 512: the window is the tail of the previous chunk plus the head
// of the current one. The head's minimum is kept as a running minimum; when a
// chunk is complete, the minimum of each of its suffixes is worked out once
// (starts before the reset left out), so the tail's minimum is one load. The
// seven widths sit in the lanes of one vector, so a step is a dozen vector
// operations and a few scalar ones, without branches.
//
// Only the cost step and the winning width are kept per position; the start
// of each block on the path is found afterwards by walking back from its end
// to a start whose cost plus the block's is the end's cost. The walk covers
// each block once, so it is linear too.

#include <cstdint>
#include <cstring>

#include "pack/block.h"

namespace korva::pack::plan {

constexpr std::uint32_t Chunk = MaxRunLength;
constexpr std::uint32_t CostRing = 2 * Chunk;
static_assert((CostRing & (CostRing - 1)) == 0);

// The eight lanes (lane w for width w, lane 0 always empty) of one step, as
// 32-bit numbers relative to the current chunk: a start s is held as
// 16 (Cost[s] - Base - (s - ChunkStart)(1 + w)) + w, Base being the cost at
// the chunk's first start; over two chunks that stays within +-2^18. The
// alignment is spelled out: without AVX some compilers would give the type
// less, and every kernel must lay out Search alike.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef std::int32_t Lanes8 __attribute__((vector_size(32), aligned(32)));
static_assert(sizeof(Lanes8) == 32 && alignof(Lanes8) == 32);

// Everything the forward pass carries from one position to the next.
struct Search {
  // suffix[k]: lane w the least of the starts from k on in the previous chunk
  // that width w may use; suffix[Chunk] is empty.
  Lanes8 suffix[Chunk + 1];
  std::int64_t cost[CostRing];
  Lanes8 head;       // the current chunk's starts since the last reset
  Lanes8 tailFloor;  // Any where the previous chunk's starts are usable
  Lanes8 reset;      // per width the last position whose change needs more
  Lanes8 add;        // 16 (12 + (j - chunkStart)(1 + w))
  std::uint32_t chunkStart;
  std::int64_t base;  // Cost[chunkStart]
  std::uint32_t lastChange;
  std::int64_t costPrev;
  std::uint8_t previous;
};

// The forward pass over positions from..to - 1: data[k] is the byte at
// position from + k, and steps[k] gets the step into it,
// (Cost[j] - Cost[j - 1]) << 3 | the width of the best block into j. Both
// point into the caller's buffers at position from, so that no pointer ever
// leaves them. One per kernel; each but the portable one exists only in
// builds for its architecture.
using ForwardPass = void (*)(Search& win, const std::uint8_t* data, std::uint8_t* steps,
                             std::uint32_t from, std::uint32_t to);
void ForwardPortable(Search& win, const std::uint8_t* data, std::uint8_t* steps, std::uint32_t from,
                     std::uint32_t to);
void ForwardAvx2(Search& win, const std::uint8_t* data, std::uint8_t* steps, std::uint32_t from,
                 std::uint32_t to);

namespace {

constexpr std::int32_t None = std::int32_t{1} << 30;  // an empty lane, still room to add a block
constexpr std::int32_t Any = -None;                   // a floor that lets everything through

// Candidates are packed as cost << 4 | what, what being 0 for a repeat, w for
// a start of width w's window before j - 1 and 8 + w for a block of width w
// from j - 1: the least packed value gives the least cost, and among equal
// costs the same block as a search that tried them in that order.
constexpr std::int64_t Packed(std::int64_t cost, unsigned what) {
  return cost * 16 + what;
}

// The helpers below pass 32-byte vectors by value. They are always inlined
// (also without optimisation): a call from the AVX2 build of the loop to a
// helper built without it would disagree on how such vectors are passed.
[[gnu::always_inline]] inline Lanes8 Min(Lanes8 a, Lanes8 b) {
  return a < b ? a : b;
}
[[gnu::always_inline]] inline Lanes8 Max(Lanes8 a, Lanes8 b) {
  return a > b ? a : b;
}
[[gnu::always_inline]] inline Lanes8 Splat(std::int32_t x) {
  return Lanes8{} + x;
}
// The lanes swapped in pairs of 4, 2 and 1 (g++ and clang spell it apart).
#if defined(__clang__)
#define TARVELIN_SWAP_LANES(v, a, b, c, d, e, f, g, h) \
  __builtin_shufflevector(v, v, a, b, c, d, e, f, g, h)
#else
#define TARVELIN_SWAP_LANES(v, a, b, c, d, e, f, g, h) \
  __builtin_shuffle(v, Lanes8{a, b, c, d, e, f, g, h})
#endif
[[gnu::always_inline]] inline std::int32_t Least(Lanes8 v) {
  v = Min(v, TARVELIN_SWAP_LANES(v, 4, 5, 6, 7, 0, 1, 2, 3));
  v = Min(v, TARVELIN_SWAP_LANES(v, 2, 3, 0, 1, 6, 7, 4, 5));
  v = Min(v, TARVELIN_SWAP_LANES(v, 1, 0, 3, 2, 5, 4, 7, 6));
  return v[0];
}
#undef TARVELIN_SWAP_LANES

constexpr Lanes8 LaneWidth{0, 1, 2, 3, 4, 5, 6, 7};
constexpr Lanes8 Slope16 = 16 * (LaneWidth + 1);  // 16 (1 + w)

// Floor[need]: lanes below `need` (and lane 0) empty, the others untouched,
// as a lane-wise maximum.
struct FloorTable {
  alignas(32) std::int32_t lanes[MaxWidth + 1][8];
};
constexpr FloorTable Floors = [] {
  FloorTable table{};
  for (unsigned need = 0; need <= MaxWidth; ++need) {
    for (unsigned w = 0; w <= MaxWidth; ++w) table.lanes[need][w] = w == 0 || w < need ? None : Any;
  }
  return table;
}();
[[gnu::always_inline]] inline Lanes8 Floor(unsigned need) {
  Lanes8 v;
  std::memcpy(&v, Floors.lanes[need], sizeof v);
  return v;
}

// NeededWidth as a plain array, so that the loop reads it without a call.
struct WidthTable {
  std::uint8_t width[256];
};
constexpr WidthTable Needs = [] {
  WidthTable table{};
  for (unsigned change = 0; change < 256; ++change) table.width[change] = NeededWidth[change];
  return table;
}();

inline std::uint32_t Larger(std::uint32_t a, std::uint32_t b) {
  return a > b ? a : b;
}
inline std::int64_t Smaller(std::int64_t a, std::int64_t b) {
  return a < b ? a : b;
}

// The state is copied into locals so that the vectors stay in registers.
inline void Forward(Search& win, const std::uint8_t* data, std::uint8_t* steps, std::uint32_t from,
                    std::uint32_t to) {
  Lanes8 head = win.head;
  Lanes8 tailFloor = win.tailFloor;
  Lanes8 reset = win.reset;
  Lanes8 add = win.add;
  std::uint32_t chunkStart = win.chunkStart;
  std::int64_t base = win.base;
  std::uint32_t lastChange = win.lastChange;
  std::int64_t costPrev = win.costPrev;
  std::uint8_t previous = win.previous;
  for (std::uint32_t j = from; j < to; ++j) {
    const std::uint32_t i = j - 1;
    if (i % Chunk == 0 && i > 0) [[unlikely]] {
      // Starts i - 512 .. i - 1 are complete: their suffix minima, relative
      // to the chunk that starts at i.
      base = costPrev;
      chunkStart = i;
      // Walking back from the last start: `offset` is 16 (i - s)(1 + w) + w,
      // `at` is s in every lane.
      Lanes8 offset = Slope16 + LaneWidth;
      Lanes8 at = Splat(static_cast<std::int32_t>(i - 1));
      for (std::uint32_t k = Chunk; k-- > 0;) {
        const auto c = static_cast<std::int32_t>(win.cost[(i - Chunk + k) % CostRing] - base);
        const Lanes8 key = 16 * c + offset;
        win.suffix[k] = Min(win.suffix[k + 1], at >= reset ? key : Splat(None));
        offset += Slope16;
        at -= 1;
      }
      head = Splat(None);
      tailFloor = reset < Splat(static_cast<std::int32_t>(i)) ? Splat(Any) : Splat(None);
      add = 16 * BlockHeaderBits + Slope16;
    }
    const std::uint8_t current = data[j - from];
    const unsigned need = Needs.width[static_cast<std::uint8_t>(current - previous)];
    previous = current;
    const std::uint32_t k = j - chunkStart;

    // Starts before i; i itself is best at width `need`, added below.
    const Lanes8 old = Min(head, Max(win.suffix[k], tailFloor));
    const Lanes8 floor = Floor(need);
    std::int64_t best = Least(Max(old + add, floor)) + 16 * base;
    // Both of these without a branch: whether a change is 0 is hard to
    // foresee in sound.
    const std::uint32_t windowStart = j > Chunk ? j - Chunk : 0;
    const std::uint32_t repeatStart = Larger(windowStart, lastChange);
    const std::int64_t repeatFrom = repeatStart == i ? costPrev : win.cost[repeatStart % CostRing];
    const std::int64_t repeat = Packed(repeatFrom + BlockHeaderBits, 0);
    const std::int64_t fresh = Packed(costPrev + BlockHeaderBits + 1 + need, 8 + need);
    best = Smaller(best, need == 0 ? repeat : fresh);
    lastChange = need == 0 ? lastChange : j;
    const std::int64_t cost = best >> 4;
    steps[j - from] = static_cast<std::uint8_t>((cost - costPrev) << 3 | (best & 7));

    // Start i joins the widths that its change fits; the others restart.
    // (add - 16 * 12 - Slope16 is 16 (i - ChunkStart)(1 + w).)
    const Lanes8 key = Splat(static_cast<std::int32_t>(16 * (costPrev - base))) + LaneWidth +
                       (16 * BlockHeaderBits + Slope16) - add;
    head = Max(Min(head, key), floor);
    tailFloor = Max(tailFloor, floor);
    reset = floor == Splat(None) ? Splat(static_cast<std::int32_t>(j)) : reset;
    add += Slope16;
    costPrev = cost;
    win.cost[j % CostRing] = cost;
  }
  win.head = head;
  win.tailFloor = tailFloor;
  win.reset = reset;
  win.add = add;
  win.chunkStart = chunkStart;
  win.base = base;
  win.lastChange = lastChange;
  win.costPrev = costPrev;
  win.previous = previous;
}

}  // namespace
}  // namespace korva::pack::plan
