#include "pack/optimal_plan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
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

constexpr std::uint32_t Chunk = MaxRunLength;
constexpr std::uint32_t CostRing = 2 * Chunk;
static_assert((CostRing & (CostRing - 1)) == 0);

// Candidates are packed as cost << 4 | what, what being 0 for a repeat, w for
// a start of width w's window before j - 1 and 8 + w for a block of width w
// from j - 1: the least packed value gives the least cost, and among equal
// costs the same block as a search that tried them in that order.
constexpr std::int64_t Packed(std::int64_t cost, unsigned what) {
  return cost * 16 + what;
}

// The eight lanes (lane w for width w, lane 0 always empty) of one step, as
// 32-bit numbers relative to the current chunk: a start s is held as
// 16 (Cost[s] - Base - (s - ChunkStart)(1 + w)) + w, Base being the cost at
// the chunk's first start; over two chunks that stays within +-2^18.
// The helpers below pass 32-byte vectors by value. They are always inlined
// (also without optimisation): a call from the AVX2 build of the loop to a
// helper built without it would disagree on how such vectors are passed.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef std::int32_t Lanes8 __attribute__((vector_size(32)));
constexpr std::int32_t None = std::int32_t{1} << 30;  // an empty lane, still room to add a block
constexpr std::int32_t Any = -None;                   // a floor that lets everything through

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
alignas(32) constexpr std::array<std::array<std::int32_t, 8>, MaxWidth + 1> FloorTable = [] {
  std::array<std::array<std::int32_t, 8>, MaxWidth + 1> table{};
  for (unsigned need = 0; need <= MaxWidth; ++need) {
    for (unsigned w = 0; w <= MaxWidth; ++w) table[need][w] = w == 0 || w < need ? None : Any;
  }
  return table;
}();
[[gnu::always_inline]] inline Lanes8 Floor(unsigned need) {
  Lanes8 v;
  std::memcpy(&v, FloorTable[need].data(), sizeof v);
  return v;
}

// Everything the forward pass carries from one position to the next.
struct Search {
  // suffix[k]: lane w the least of the starts from k on in the previous chunk
  // that width w may use; suffix[Chunk] is empty.
  std::array<Lanes8, Chunk + 1> suffix;
  std::array<std::int64_t, CostRing> cost{};
  Lanes8 head;       // the current chunk's starts since the last reset
  Lanes8 tailFloor;  // Any where the previous chunk's starts are usable
  Lanes8 reset;      // per width the last position whose change needs more
  Lanes8 add;        // 16 (12 + (j - chunkStart)(1 + w))
  std::uint32_t chunkStart = 0;
  std::int64_t base = 0;  // Cost[chunkStart]
  std::uint32_t lastChange = 0;
  std::int64_t costPrev = 0;
  std::uint8_t previous = 0;
};

// The forward pass over positions from..to - 1: steps[j] gets
// (Cost[j] - Cost[j - 1]) << 3 | the width of the best block into j. Built
// with and without AVX2, the better one chosen when the program starts. The
// state is copied into locals so that the vectors stay in registers.
#if defined(__EMSCRIPTEN__)
#define TARVELIN_FORWARD_CLONES
#else
#define TARVELIN_FORWARD_CLONES __attribute__((target_clones("avx2", "default")))
#endif
TARVELIN_FORWARD_CLONES void Forward(Search& win, const std::uint8_t* data, std::uint8_t* steps,
                                     std::uint32_t from, std::uint32_t to) {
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
    const std::uint8_t current = data[j];
    const unsigned need = NeededWidth[static_cast<std::uint8_t>(current - previous)];
    previous = current;
    const std::uint32_t k = j - chunkStart;

    // Starts before i; i itself is best at width `need`, added below.
    const Lanes8 old = Min(head, Max(win.suffix[k], tailFloor));
    const Lanes8 floor = Floor(need);
    std::int64_t best = Least(Max(old + add, floor)) + 16 * base;
    // Both of these without a branch: whether a change is 0 is hard to
    // foresee in sound.
    const std::uint32_t windowStart = j > Chunk ? j - Chunk : 0;
    const std::uint32_t repeatStart = std::max(windowStart, lastChange);
    const std::int64_t repeatFrom = repeatStart == i ? costPrev : win.cost[repeatStart % CostRing];
    const std::int64_t repeat = Packed(repeatFrom + BlockHeaderBits, 0);
    const std::int64_t fresh = Packed(costPrev + BlockHeaderBits + 1 + need, 8 + need);
    best = std::min(best, need == 0 ? repeat : fresh);
    lastChange = need == 0 ? lastChange : j;
    const std::int64_t cost = best >> 4;
    steps[j] = static_cast<std::uint8_t>((cost - costPrev) << 3 | (best & 7));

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

// Cost[last], with steps filled in; progress is told between stretches.
std::int64_t ForwardAll(std::span<const std::uint8_t> data, std::uint8_t* steps,
                        PlanProgress* progress) {
  const auto last = static_cast<std::uint32_t>(data.size() - 1);
  auto search = std::make_unique<Search>();
  search->suffix.fill(Splat(None));
  search->head = Splat(None);
  search->tailFloor = Splat(None);
  search->reset = Splat(0);
  search->add = 16 * BlockHeaderBits + Slope16;
  search->previous = data[0];
  // Stretches end where a report is due: at every multiple of the step.
  constexpr auto Step = static_cast<std::uint32_t>(PlanProgressStep);
  for (std::uint32_t j = 1; j <= last;) {
    const std::uint32_t end =
        progress != nullptr ? std::min(last + 1, (j / Step + 1) * Step) : last + 1;
    Forward(*search, data.data(), steps, j, end);
    j = end;
    if (progress != nullptr && j <= last) progress->Planned(j, last);
  }
  return search->costPrev;
}

}  // namespace

std::vector<Block> PlanOptimal(std::span<const std::uint8_t> data, PlanProgress* progress) {
  if (data.size() < 2) return {};
  const auto last = static_cast<std::uint32_t>(data.size() - 1);
  std::vector<std::uint8_t> steps(std::size_t{last} + 1);
  const std::int64_t costPrev = ForwardAll(data, steps.data(), progress);

  // Back from the end: each block's start is the latest one (the earliest for
  // a repeat) that the block may reach and whose cost plus the block's is the
  // cost at its end.
  std::vector<Block> plan;
  std::int64_t endCost = costPrev;
  for (std::uint32_t j = last; j > 0;) {
    const unsigned width = steps[j] & 7u;
    const std::uint32_t lowest = j > Chunk ? j - Chunk : 0;
    std::int64_t c = endCost;
    std::uint32_t start = j;
    std::int64_t startCost = 0;
    for (std::uint32_t s = j; s-- > lowest;) {
      c -= steps[s + 1] >> 3;
      const unsigned need = WidthFor(data[s], data[s + 1]);
      if (width == 0 ? need != 0 : need > width) break;
      const std::int64_t block =
          BlockHeaderBits + (width == 0 ? 0 : std::int64_t{j - s} * (1 + width));
      if (c + block == endCost) {
        start = s;
        startCost = c;
        if (width != 0) break;
      }
    }
    plan.push_back({static_cast<std::uint16_t>(j - start), static_cast<std::uint8_t>(width)});
    endCost = startCost;
    j = start;
  }
  std::reverse(plan.begin(), plan.end());
  return plan;
}

}  // namespace tarvelin::pack
