// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "testing/optimal_plan_reference.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

namespace tarvelin::pack {
namespace {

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
// Cost[i] - i(1 + w); the best start is the one with the least Key. The
// starts worth looking at form a window:
//  - from the last position whose change needs more than w (a block cannot
//    reach over it), and from j - 512;
//  - up to (excluding) the last position p whose change needs w or more. A
//    block that starts at or after p holds only changes that a smaller width
//    (or a repeat) codes too, at a lower cost from a start that the smaller
//    width's own window holds, so width w need not offer it.
// Both ends only move forward. The right end moves only when a change needing
// exactly w arrives: then the starts since the previous such change join the
// window in one go; a change needing more empties it. A monotonic queue keeps
// the window's least Key at its front, so every position is queued at most
// once per width and each step costs amortised O(1); the many widths that a
// change leaves untouched cost one comparison each.

constexpr std::uint32_t Window = MaxRunLength;  // starts j-512..j-1
constexpr std::uint32_t CostRing = 2 * Window;  // Cost[j-1023..j], a power of two
static_assert((Window & (Window - 1)) == 0 && (CostRing & (CostRing - 1)) == 0);
// Far above any real cost, and still room to add to it and shift it by 4 bits.
constexpr std::int64_t Unreachable = std::int64_t{1} << 56;
constexpr std::uint32_t Empty = std::numeric_limits<std::uint32_t>::max();  // front of no queue

// Candidates are packed as cost << 4 | what, what being 0 for a repeat, w for
// the front of width w's queue and 8 + w for a block of width w from j - 1:
// the least packed value then gives both the least cost and its block.
constexpr std::int64_t Packed(std::int64_t cost, unsigned what) {
  return cost * 16 + what;
}
constexpr std::int64_t NoCandidate = Packed(Unreachable, 0);

// One monotonic queue per width, index 0 unused. Keys increase from the head
// to the tail, so the head holds the least.
struct Queues {
  std::array<std::array<std::int64_t, Window>, MaxWidth + 1> key;
  std::array<std::array<std::uint32_t, Window>, MaxWidth + 1> start;
  std::array<std::uint32_t, MaxWidth + 1> head{};  // counters; slots are counter mod Window
  std::array<std::uint32_t, MaxWidth + 1> tail{};
  std::array<std::uint32_t, MaxWidth + 1> nextStart{};  // starts below are queued or useless
};

}  // namespace

std::vector<Block> PlanOptimalReference(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return {};
  const auto last = static_cast<std::uint32_t>(data.size() - 1);

  // choice[j]: the block that ends at j on the best path, (RunLength - 1) << 3 | width.
  std::vector<std::uint16_t> choice(std::size_t{last} + 1);
  std::array<std::int64_t, CostRing> cost{};
  auto queues = std::make_unique<Queues>();
  Queues& q = *queues;
  // Each queue's front, kept apart so that the minimum over the widths at each
  // position is a short run of loads, adds and conditional moves:
  // frontPacked[w] = Packed(Key + 12, w), so that adding Packed(j(1 + w), 0)
  // gives the packed candidate.
  std::array<std::int64_t, MaxWidth + 1> frontPacked;
  std::array<std::uint32_t, MaxWidth + 1> frontStart;
  frontPacked.fill(NoCandidate);
  frontStart.fill(Empty);
  // At most the earliest front start: when the window passes it, some front
  // may have left the window. Fronts only move forward, so a stale value just
  // costs one needless look.
  std::uint32_t earliestFront = Empty;
  const auto setFront = [&](unsigned w) {
    const bool empty = q.head[w] == q.tail[w];
    const std::uint32_t slot = q.head[w] % Window;
    frontPacked[w] = empty ? NoCandidate : Packed(q.key[w][slot] + BlockHeaderBits, w);
    frontStart[w] = empty ? Empty : q.start[w][slot];
    earliestFront = std::min(earliestFront, frontStart[w]);
  };
  std::uint32_t lastChange = 0;  // the last position whose change is not 0
  std::array<std::int64_t, Window> survivorKey;
  std::array<std::uint32_t, Window> survivorStart;

  // Cost[j - 1] stays in a register: every position's cost depends on the one
  // before (a block of one byte from j - 1 is always possible), and that chain
  // is kept to a few instructions; the rest of a step depends on older costs
  // only and overlaps with the neighbouring steps.
  std::int64_t costPrev = 0;
  std::uint8_t previous = data[0];
  for (std::uint32_t j = 1; j <= last; ++j) {
    const std::uint8_t current = data[j];
    const unsigned need = NeededWidth[static_cast<std::uint8_t>(current - previous)];
    previous = current;
    const std::uint32_t windowStart = j > Window ? j - Window : 0;
    const std::uint32_t i = j - 1;
    const std::int64_t jPacked = Packed(j, 0);

    if (earliestFront < windowStart) [[unlikely]] {
      earliestFront = Empty;
      for (unsigned w = 1; w <= MaxWidth; ++w) {
        while (q.head[w] != q.tail[w] && q.start[w][q.head[w] % Window] < windowStart) {
          ++q.head[w];
        }
        setFront(w);
      }
    }

    // The starts from `from` to i - 1 join width need's window now, and i
    // itself after them. Walking them newest first, a start stays in the
    // queue only if its key is below the keys of all later ones, i included;
    // those survivors are found without a branch, and the queue is merged
    // with them once the step is decided.
    const std::int64_t step = 1 + need;
    const std::int64_t freshKey = costPrev - std::int64_t{i} * step;
    std::int64_t lowest = freshKey;  // the least key from the start looked at on
    std::uint32_t survivors = 0;
    if (need > 0) {
      // No start before j can reach past j at a width below need.
#pragma GCC unroll 8
      for (unsigned w = 1; w <= MaxWidth; ++w) {
        const bool misfit = w < need;
        q.head[w] = misfit ? q.tail[w] : q.head[w];
        q.nextStart[w] = misfit ? j : q.nextStart[w];
        frontPacked[w] = misfit ? NoCandidate : frontPacked[w];
        frontStart[w] = misfit ? Empty : frontStart[w];
      }
      const std::uint32_t from = std::max(q.nextStart[need], windowStart);
      q.nextStart[need] = j;
      std::int64_t joinedLeast = NoCandidate;  // the least of the joining starts but i
      std::uint32_t joinedLeastStart = Empty;
      for (std::uint32_t s = i; s-- > from;) {
        const std::int64_t key = cost[s % CostRing] - std::int64_t{s} * step;
        survivorKey[survivors] = key;
        survivorStart[survivors] = s;
        survivors += key < lowest ? 1u : 0u;
        lowest = std::min(lowest, key);
        const bool least = key <= joinedLeast;
        joinedLeast = least ? key : joinedLeast;
        joinedLeastStart = least ? s : joinedLeastStart;
      }
      if (joinedLeastStart != Empty) {
        const std::int64_t packed = Packed(joinedLeast + BlockHeaderBits, need);
        const bool better = packed <= frontPacked[need];
        frontPacked[need] = better ? packed : frontPacked[need];
        frontStart[need] = better ? joinedLeastStart : frontStart[need];
      }
    }

    std::int64_t best = NoCandidate;
#pragma GCC unroll 8
    for (unsigned w = 1; w <= MaxWidth; ++w) {
      best = std::min(best, frontPacked[w] + jPacked * (1 + w));
    }
    std::uint32_t repeatStart = 0;
    if (need == 0) {
      repeatStart = std::max(windowStart, lastChange);
      const std::int64_t from = repeatStart == i ? costPrev : cost[repeatStart % CostRing];
      best = std::min(best, Packed(from + BlockHeaderBits, 0));
    } else {
      best = std::min(best, Packed(costPrev + BlockHeaderBits + 1 + need, 8 + need));
    }
    const auto what = static_cast<unsigned>(best & 15);
    const unsigned width = what & 7u;
    const std::uint32_t start = what == 0 ? repeatStart : what >= 8 ? i : frontStart[width];
    choice[j] = static_cast<std::uint16_t>((j - start - 1) << 3 | width);

    if (need > 0) {
      // The merge: queued keys not below the least joining key leave, then
      // the survivors (oldest first) and i join.
      lastChange = j;
      std::uint32_t t = q.tail[need];
      const std::uint32_t h = q.head[need];
      while (t != h && q.key[need][(t - 1) % Window] >= lowest) --t;
      for (std::uint32_t k = survivors; k-- > 0; ++t) {
        q.key[need][t % Window] = survivorKey[k];
        q.start[need][t % Window] = survivorStart[k];
      }
      q.key[need][t % Window] = freshKey;
      q.start[need][t % Window] = i;
      q.tail[need] = t + 1;
      setFront(need);
    }
    costPrev = best >> 4;
    cost[j % CostRing] = costPrev;
  }

  std::vector<Block> plan;
  for (std::uint32_t j = last; j > 0;) {
    const Block block{static_cast<std::uint16_t>((choice[j] >> 3) + 1),
                      static_cast<std::uint8_t>(choice[j] & 7u)};
    plan.push_back(block);
    j -= block.runLength;
  }
  std::reverse(plan.begin(), plan.end());
  return plan;
}

}  // namespace tarvelin::pack
