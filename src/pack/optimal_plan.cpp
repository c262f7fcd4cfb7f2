#include "pack/optimal_plan.h"

#include <algorithm>
#include <array>
#include <limits>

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
constexpr std::int64_t Unreachable = std::numeric_limits<std::int64_t>::max() / 4;

struct Entry {
  std::int64_t key;
  std::uint32_t start;
};

struct MinQueue {
  std::array<Entry, Window> entries;
  std::uint32_t head = 0;  // counters; slots are counter mod Window
  std::uint32_t tail = 0;
  std::uint32_t nextStart = 0;  // starts below this are queued or useless

  void Push(std::int64_t key, std::uint32_t start) {
    while (tail != head && entries[(tail - 1) % Window].key >= key) --tail;
    entries[tail % Window] = {key, start};
    ++tail;
  }
};

}  // namespace

std::vector<Block> PlanOptimal(std::span<const std::uint8_t> data, PlanProgress* progress) {
  if (data.size() < 2) return {};
  const auto last = static_cast<std::uint32_t>(data.size() - 1);

  // choice[j]: the block that ends at j on the best path, (RunLength - 1) << 3 | width.
  std::vector<std::uint16_t> choice(std::size_t{last} + 1);
  std::array<std::int64_t, CostRing> cost{};
  std::array<MinQueue, MaxWidth + 1> queues{};  // index 0 unused
  // Each queue's front, kept apart so that the per-position minimum over the
  // widths is a short run of loads and conditional moves.
  std::array<std::int64_t, MaxWidth + 1> frontKey;
  std::array<std::uint32_t, MaxWidth + 1> frontStart{};
  frontKey.fill(Unreachable);
  std::uint32_t lastChange = 0;  // the last position whose change is not 0

  for (std::uint32_t j = 1; j <= last; ++j) {
    if (progress != nullptr && j % PlanProgressStep == 0) progress->Planned(j, last);
    const unsigned need = NeededWidth[static_cast<std::uint8_t>(data[j] - data[j - 1])];
    const std::uint32_t windowStart = j > Window ? j - Window : 0;

    if (need > 0) {
      lastChange = j;
      for (unsigned w = 1; w <= MaxWidth; ++w) {
        const bool misfit = w < need;
        queues[w].head = misfit ? queues[w].tail : queues[w].head;
        queues[w].nextStart = misfit ? j : queues[w].nextStart;
        frontKey[w] = misfit ? Unreachable : frontKey[w];
      }
      MinQueue& q = queues[need];
      const std::int64_t step = 1 + need;
      for (std::uint32_t s = std::max(q.nextStart, windowStart); s < j; ++s) {
        q.Push(cost[s % CostRing] - std::int64_t{s} * step, s);
      }
      q.nextStart = j;
      frontKey[need] = q.entries[q.head % Window].key;
      frontStart[need] = q.entries[q.head % Window].start;
    }

    std::int64_t best = Unreachable;
    unsigned bestWidth = 0;
    if (need == 0) best = cost[std::max(windowStart, lastChange) % CostRing] + BlockHeaderBits;
    for (unsigned w = 1; w <= MaxWidth; ++w) {
      if (frontStart[w] < windowStart && frontKey[w] != Unreachable) [[unlikely]] {
        MinQueue& q = queues[w];
        while (q.head != q.tail && q.entries[q.head % Window].start < windowStart) ++q.head;
        const bool empty = q.head == q.tail;
        frontKey[w] = empty ? Unreachable : q.entries[q.head % Window].key;
        frontStart[w] = q.entries[q.head % Window].start;
      }
      const std::int64_t candidate =
          frontKey[w] + BlockHeaderBits + std::int64_t{j} * std::int64_t{1 + w};
      bestWidth = candidate < best ? w : bestWidth;
      best = candidate < best ? candidate : best;
    }
    const std::uint32_t bestStart =
        bestWidth == 0 ? std::max(windowStart, lastChange) : frontStart[bestWidth];
    cost[j % CostRing] = best;
    choice[j] = static_cast<std::uint16_t>((j - bestStart - 1) << 3 | bestWidth);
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
