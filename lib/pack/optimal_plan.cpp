// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/optimal_plan.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "cpu/dispatch.h"
#include "pack/plan_forward.h"
#include "pack/plan_search.h"
#include "pack/plan_walk.h"

namespace korva::pack {
namespace {

// The search is described in plan_forward.h, its forward pass written there
// once for every kernel, the walk back in plan_walk.h.
using plan::Search;

// Fills in steps; progress is told between stretches.
void ForwardAll(plan::ForwardPass forward, std::span<const std::uint8_t> data, std::uint8_t* steps,
                PlanProgress* progress) {
  const auto last = static_cast<std::uint32_t>(data.size() - 1);
  auto search = std::make_unique<Search>();
  plan::StartSearch(*search, 0, data[0]);
  // Stretches end where a report is due: at every multiple of the step.
  constexpr auto Step = static_cast<std::uint32_t>(PlanProgressStep);
  for (std::uint32_t j = 1; j <= last;) {
    const std::uint32_t end =
        progress != nullptr ? std::min(last + 1, (j / Step + 1) * Step) : last + 1;
    forward(*search, data.data() + j, steps + j, j, end);
    j = end;
    if (progress != nullptr && j <= last) progress->Planned(j, last);
  }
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
  ForwardAll(plan::ForwardFor(kernel), data, steps.data(), progress);

  // Back from the end, block by block.
  const plan::PlanView view{data.data(), steps.data(), 0};
  std::vector<Block> plan;
  for (std::uint32_t j = last; j > 0;) {
    const std::uint32_t start = plan::BlockStart(view, j);
    plan.push_back(
        {static_cast<std::uint16_t>(j - start), static_cast<std::uint8_t>(view.WidthInto(j))});
    j = start;
  }
  std::reverse(plan.begin(), plan.end());
  return plan;
}

}  // namespace korva::pack
