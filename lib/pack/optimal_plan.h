// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cpu/dispatch.h"
#include "pack/block.h"
#include "pack/plan_progress.h"

namespace korva::pack {

// The blocks that code data[1..] in the fewest bits the format allows, in
// time linear in data.size(). Empty for fewer than two bytes. Precondition:
// data.size() <= MaxDataLength (pack_file.h), the most a header can state;
// positions are 32-bit inside. Callers check it first (CheckDataLength) and
// report a clear error.
std::vector<Block> PlanOptimal(std::span<const std::uint8_t> data,
                               PlanProgress* progress = nullptr);

// PlanOptimal with a chosen kernel (cpu/dispatch.h), for tests and
// benchmarks: every kernel gives the same plan. An unavailable kernel falls
// back to the portable one.
std::vector<Block> PlanOptimalWith(PlanKernel kernel, std::span<const std::uint8_t> data,
                                   PlanProgress* progress = nullptr);

}  // namespace korva::pack
