// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pack/block.h"

namespace korva::pack {

// A one-pass plan for comparison with the optimal one: a run of unchanged
// bytes becomes a repeat block when that saves bits right away; otherwise a
// difference block grows while widening it costs less than a new block's
// header. Never smaller than PlanOptimal.
std::vector<Block> PlanGreedy(std::span<const std::uint8_t> data);

}  // namespace korva::pack
