// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/plan_search.h"

#include <algorithm>
#include <iterator>

namespace korva::pack {

plan::ForwardPass plan::ForwardFor(PlanKernel kernel) {
  switch (cpu::Resolve(kernel)) {
#if defined(TARVELIN_KERNELS_X86_64)
    case PlanKernel::X86Avx2:
      return &plan::ForwardAvx2;
#endif
    default:
      return &plan::ForwardPortable;
  }
}

void plan::StartSearch(Search& search, std::uint32_t anchor, std::uint8_t byte) {
  // The anchor's chunk is the one it lies in. Its starts are all empty, as
  // are the previous chunk's; `reset` at the anchor keeps the starts before
  // it out of the next chunk's suffix minima, and the last change at the
  // anchor keeps repeats from reaching over it. The lanes are relative to
  // `base`, whose value is free.
  std::fill(std::begin(search.suffix), std::end(search.suffix), Splat(None));
  std::fill(std::begin(search.cost), std::end(search.cost), std::int64_t{0});
  search.chunkStart = anchor - anchor % Chunk;
  search.head = Splat(None);
  search.tailFloor = Splat(None);
  search.reset = Splat(static_cast<std::int32_t>(anchor));
  search.add =
      16 * BlockHeaderBits + static_cast<std::int32_t>(anchor + 1 - search.chunkStart) * Slope16;
  search.base = 0;
  search.lastChange = anchor;
  search.costPrev = 0;
  search.previous = byte;
}

void plan::ShiftCosts(Search& search, std::int64_t delta) {
  for (std::int64_t& c : search.cost) c += delta;
  search.base += delta;
  search.costPrev += delta;
}

void plan::MoveBack(Search& search, std::uint32_t from, std::uint32_t distance,
                    std::int64_t delta) {
  ShiftCosts(search, delta);
  search.chunkStart -= distance;
  if (search.lastChange >= from) search.lastChange -= distance;
  const auto at = static_cast<std::int32_t>(from);
  const auto by = static_cast<std::int32_t>(distance);
  for (int w = 0; w < 8; ++w) {
    if (search.reset[w] >= at) search.reset[w] -= by;
  }
}

}  // namespace korva::pack
