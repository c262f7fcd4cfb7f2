// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/block.h"

#include "stream/stream_header.h"

namespace korva::pack {

std::uint64_t PlanBits(std::span<const Block> plan) {
  std::uint64_t bits = 0;
  // Blocks follow one another without alignment, so bits are summed before any rounding.
  for (const Block& block : plan) bits += BlockBits(block);
  return bits;
}

std::uint64_t PlanFileBytes(std::span<const Block> plan) {
  // Rounds up to whole bytes: a lone repeat block's 12 bits give (12 + 7) / 8 = 2.
  return HeaderSize + (PlanBits(plan) + 7) / 8;
}

}  // namespace korva::pack
