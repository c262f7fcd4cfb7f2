// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <string>

#include "tarvelin/engine.h"

namespace tarvelin_app {

// The percentage as the display shows it: five characters, right-aligned,
// one decimal. A value exactly half-way between two tenths shows the higher
// one (6.25 shows "  6.3"), where printf would round to even.
std::string ProgressField(std::int64_t produced, std::int32_t dataLength);

// Field, "%", then six backspaces, so the next display overwrites it in place.
class ProgressDisplay final : public ProgressListener {
 public:
  explicit ProgressDisplay(TextSink& console) : console_(console) {}
  void ShowProgress(std::int64_t produced, std::int32_t dataLength) override;

 private:
  TextSink& console_;
};

}  // namespace tarvelin_app
