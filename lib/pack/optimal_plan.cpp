#include "pack/optimal_plan.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>

#include "cpu/dispatch.h"
#include "pack/plan_forward.h"

namespace tarvelin::pack {
namespace {

// The search is described in plan_forward.h, its forward pass written there
// once for every kernel; the walk back is here.
using plan::Chunk;
using plan::None;
using plan::Search;
using plan::Slope16;
using plan::Splat;

plan::ForwardPass ForwardFor(PlanKernel kernel) {
  switch (cpu::Resolve(kernel)) {
#if defined(TARVELIN_KERNELS_X86_64)
    case PlanKernel::X86Avx2:
      return &plan::ForwardAvx2;
#endif
    default:
      return &plan::ForwardPortable;
  }
}

// Cost[last], with steps filled in; progress is told between stretches.
std::int64_t ForwardAll(plan::ForwardPass forward, std::span<const std::uint8_t> data,
                        std::uint8_t* steps, PlanProgress* progress) {
  const auto last = static_cast<std::uint32_t>(data.size() - 1);
  auto search = std::make_unique<Search>();
  std::fill(std::begin(search->suffix), std::end(search->suffix), Splat(None));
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
    forward(*search, data.data(), steps, j, end);
    j = end;
    if (progress != nullptr && j <= last) progress->Planned(j, last);
  }
  return search->costPrev;
}

}  // namespace

void plan::ForwardPortable(Search& win, const std::uint8_t* data, std::uint8_t* steps,
                           std::uint32_t from, std::uint32_t to) {
  Forward(win, data, steps, from, to);
}

std::vector<Block> PlanOptimal(std::span<const std::uint8_t> data, PlanProgress* progress) {
  return PlanOptimalWith(PlanKernel::Auto, data, progress);
}

std::vector<Block> PlanOptimalWith(PlanKernel kernel, std::span<const std::uint8_t> data,
                                   PlanProgress* progress) {
  if (data.size() < 2) return {};
  const auto last = static_cast<std::uint32_t>(data.size() - 1);
  std::vector<std::uint8_t> steps(std::size_t{last} + 1);
  const std::int64_t costPrev = ForwardAll(ForwardFor(kernel), data, steps.data(), progress);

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
