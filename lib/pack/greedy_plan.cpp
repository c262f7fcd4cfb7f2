// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/greedy_plan.h"

#include <algorithm>

namespace korva::pack {

std::vector<Block> PlanGreedy(std::span<const std::uint8_t> data) {
  std::vector<Block> plan;
  if (data.size() < 2) return plan;
  const std::size_t end = data.size();  // changes are at positions 1..end-1
  const auto need = [&](std::size_t at) { return WidthFor(data[at - 1], data[at]); };
  const auto zeroRun = [&](std::size_t at) {
    std::size_t run = 0;
    while (at + run < end && run < MaxRunLength && data[at + run] == data[at + run - 1]) ++run;
    return run;
  };

  for (std::size_t at = 1; at < end;) {
    const std::size_t zeros = zeroRun(at);
    // Inside a width-1 block the zeros would cost 2 bits each; on their own,
    // a repeat header and a fresh header for what follows.
    if (zeros > 0 && (zeros * 2 > 2 * BlockHeaderBits || at + zeros == end)) {
      plan.push_back({static_cast<std::uint16_t>(zeros), 0});
      at += zeros;
      continue;
    }
    unsigned width = std::max(1u, need(at));
    std::size_t length = 1;
    while (length < MaxRunLength && at + length < end) {
      const std::size_t next = at + length;
      const unsigned nextWidth = std::max(1u, need(next));
      if (need(next) == 0 && zeroRun(next) * (1 + width) > 2 * BlockHeaderBits) break;
      if (nextWidth > width) {
        if ((nextWidth - width) * length > BlockHeaderBits) break;
        width = nextWidth;
      }
      ++length;
    }
    plan.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint8_t>(width)});
    at += length;
  }
  return plan;
}

}  // namespace korva::pack
