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
// For a fixed width the usable starts i form a window [lo, j - 1], where lo is
// the larger of j - 512 and the last position whose change does not fit; both
// only move forward with j. Writing the cost as 12 + j(1 + w) + (Cost[i] -
// i(1 + w)), the best start is the minimum of Cost[i] - i(1 + w) over a
// sliding window: a monotonic queue per width gives it in amortised O(1).
//
// Cost never decreases with j (dropping the last byte of the last block of
// any plan for j + 1 gives a plan for j that is no larger), so the best repeat
// start is simply the window's first position and needs no queue.

constexpr unsigned Window = MaxRunLength;  // queue capacity: starts j-512..j-1
constexpr unsigned CostRing = 2 * Window;  // Cost[j-512..j], a power of two
static_assert((Window & (Window - 1)) == 0 && (CostRing & (CostRing - 1)) == 0);

struct MinQueue {
  std::array<std::uint32_t, Window> start;
  std::array<std::int64_t, Window> key;
  std::uint32_t head = 0;  // counters; slots are counter mod Window
  std::uint32_t tail = 0;
};

}  // namespace

std::vector<Block> PlanOptimal(std::span<const std::uint8_t> data, PlanProgress* progress) {
  if (data.size() < 2) return {};
  const auto last = static_cast<std::uint32_t>(data.size() - 1);

  // choice[j]: the block that ends at j on the best path, (RunLength - 1) << 3 | width.
  std::vector<std::uint16_t> choice(std::size_t{last} + 1);
  std::array<std::int64_t, CostRing> cost{};
  std::array<MinQueue, MaxWidth + 1> queues{};  // index 0 unused
  // lastMisfit[w]: the last position whose change does not fit width w (0 for repeats).
  std::array<std::uint32_t, MaxWidth + 1> lastMisfit{};

  for (std::uint32_t j = 1; j <= last; ++j) {
    if (progress != nullptr && j % PlanProgressStep == 0) progress->Planned(j, last);
    const unsigned need = NeededWidth[static_cast<std::uint8_t>(data[j] - data[j - 1])];
    for (unsigned w = 0; w < need; ++w) lastMisfit[w] = j;
    const std::uint32_t windowStart = j > Window ? j - Window : 0;
    const std::uint32_t i = j - 1;
    const std::int64_t costI = cost[i % CostRing];

    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::uint32_t bestStart = 0;
    unsigned bestWidth = 0;
    if (need == 0) {
      bestStart = std::max(windowStart, lastMisfit[0]);
      best = cost[bestStart % CostRing] + BlockHeaderBits;
    }
    for (unsigned w = 1; w <= MaxWidth; ++w) {
      MinQueue& q = queues[w];
      if (w < need) {
        q.head = q.tail;  // no start before j can reach past j at this width
        continue;
      }
      const std::int64_t step = 1 + w;
      const std::int64_t key = costI - std::int64_t{i} * step;
      while (q.tail != q.head && q.key[(q.tail - 1) % Window] >= key) --q.tail;
      q.start[q.tail % Window] = i;
      q.key[q.tail % Window] = key;
      ++q.tail;
      // i itself is always usable here: its change fits and it lies in the window.
      const std::uint32_t lo = std::max(windowStart, lastMisfit[w]);
      while (q.start[q.head % Window] < lo) ++q.head;
      const std::int64_t candidate = q.key[q.head % Window] + BlockHeaderBits + j * step;
      if (candidate < best) {
        best = candidate;
        bestStart = q.start[q.head % Window];
        bestWidth = w;
      }
    }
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
