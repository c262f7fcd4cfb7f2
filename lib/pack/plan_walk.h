// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The walk back over the forward pass's steps (plan_forward.h) that turns
// them into blocks. Walking from the last position through BlockStart gives
// the plan; since a position's start depends only on the data up to it, the
// same walk from any later position runs through the same blocks once it
// meets the first walk.

#include <cstdint>

#include "pack/block.h"

namespace tarvelin::pack::plan {

// Bytes and steps from `origin` on, both indexed by position.
struct PlanView {
  const std::uint8_t* data;   // data[x - origin] is byte x
  const std::uint8_t* steps;  // steps[x - origin] is the forward pass's step into x
  std::uint32_t origin;

  std::uint8_t Byte(std::uint32_t x) const { return data[x - origin]; }
  std::uint8_t Step(std::uint32_t x) const { return steps[x - origin]; }
  unsigned WidthInto(std::uint32_t x) const { return Step(x) & 7u; }
  unsigned CostStep(std::uint32_t x) const { return Step(x) >> 3; }
};

// The start of the last block of the best path into j (whose width the step
// into j names): the latest start (the earliest for a repeat) that the block
// may reach and whose cost plus the block's is Cost[j]. Reads the view from
// j - 512 on.
inline std::uint32_t BlockStart(const PlanView& view, std::uint32_t j) {
  const unsigned width = view.WidthInto(j);
  const std::uint32_t lowest = j > MaxRunLength ? j - MaxRunLength : 0;
  std::int64_t below = 0;  // Cost[j] - Cost[s]
  std::uint32_t start = j;
  for (std::uint32_t s = j; s-- > lowest;) {
    below += view.CostStep(s + 1);
    const unsigned need = WidthFor(view.Byte(s), view.Byte(s + 1));
    if (width == 0 ? need != 0 : need > width) break;
    const std::int64_t block = BlockHeaderBits + std::int64_t{j - s} * tarvelin::CodeBits(width);
    if (block == below) {
      start = s;
      if (width != 0) break;
    }
  }
  return start;
}

}  // namespace tarvelin::pack::plan
