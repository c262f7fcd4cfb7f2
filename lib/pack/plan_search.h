// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Setting up the forward pass's state (plan_forward.h) at any position, for
// planners that run it in pieces.

#include <cstdint>

#include "cpu/dispatch.h"
#include "pack/plan_forward.h"

namespace korva::pack::plan {

// The forward pass of the kernel that Resolve picks for `kernel`.
ForwardPass ForwardFor(PlanKernel kernel);

// The state at `anchor` as though the data began there: Cost[anchor] is 0
// and no block starts before it. `byte` is the byte at anchor. The pass then
// continues from anchor + 1. Anchor 0 is the start of the data.
void StartSearch(Search& search, std::uint32_t anchor, std::uint8_t byte);

// Every cost the state holds moved by delta. The pass makes the same choices
// from it: they depend on differences of costs only.
void ShiftCosts(Search& search, std::int64_t delta);

// The state renumbered for data from which `distance` positions before
// `from` were taken out, every position from `from` on moving back by that
// much, with its costs moved by delta. distance is a multiple of CostRing,
// so the cost ring's slots stay; the state must not hold any position in
// the stretch taken out.
void MoveBack(Search& search, std::uint32_t from, std::uint32_t distance, std::int64_t delta);

}  // namespace korva::pack::plan
