// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pack/block.h"

namespace tarvelin::pack {

// The earlier linear planner (one monotonic queue per width): an independent
// exact search to hold PlanOptimal against on inputs too long for the
// quadratic one.
std::vector<Block> PlanOptimalReference(std::span<const std::uint8_t> data);

}  // namespace tarvelin::pack
