// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The optimal planner's forward pass built with AVX2: the eight lanes of a
// step fit one register. Called only after a CPU check.

#include "pack/plan_forward.h"

namespace korva::pack {

void plan::ForwardAvx2(Search& win, const std::uint8_t* data, std::uint8_t* steps,
                       std::uint32_t from, std::uint32_t to) {
  Forward(win, data, steps, from, to);
}

}  // namespace korva::pack
