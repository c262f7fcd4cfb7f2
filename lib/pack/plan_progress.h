// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>

namespace korva::pack {

// Told now and then how many of `total` bytes a planner has looked at.
class PlanProgress {
 public:
  virtual void Planned(std::uint64_t done, std::uint64_t total) = 0;

 protected:
  ~PlanProgress() = default;
};

inline constexpr std::uint64_t PlanProgressStep = 1u << 20;

}  // namespace korva::pack
