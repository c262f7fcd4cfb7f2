// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korva_cli {

// One line on standard error, rewritten in place while a batch runs: files
// done of the total, bytes, rate and time left. Shown only when standard
// error is a terminal, and only once the work has gone on for a moment.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::size_t files, std::uint64_t bytes);
  ~ProgressLine() { Clear(); }
  void Update(std::size_t filesDone, std::uint64_t bytesDone);
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  std::size_t files_;
  std::uint64_t bytes_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
};

// The line's text, cut to `width` columns.
std::string ProgressText(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                         std::uint64_t bytes, double seconds, unsigned width);

}  // namespace korva_cli
