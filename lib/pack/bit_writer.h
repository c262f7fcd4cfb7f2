// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <vector>

namespace korva::pack {

// Appends bit fields to a byte vector, most significant bit first, with no
// alignment between fields; Finish pads the last byte with zero bits.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // value holds `count` bits, count 1 to 32.
  void Put(std::uint32_t value, unsigned count) {
    pending_ = pending_ << count | value;
    pendingBits_ += count;
    if (pendingBits_ >= 32) {
      pendingBits_ -= 32;
      const auto word = static_cast<std::uint32_t>(pending_ >> pendingBits_);
      out_.push_back(static_cast<std::uint8_t>(word >> 24));
      out_.push_back(static_cast<std::uint8_t>(word >> 16));
      out_.push_back(static_cast<std::uint8_t>(word >> 8));
      out_.push_back(static_cast<std::uint8_t>(word));
    }
  }

  void Finish() {
    while (pendingBits_ >= 8) {
      pendingBits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(pending_ >> pendingBits_));
    }
    if (pendingBits_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(pending_ << (8 - pendingBits_)));
      pendingBits_ = 0;
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t pending_ = 0;  // bits above pendingBits_ are stale
  unsigned pendingBits_ = 0;   // below 32 between calls
};

}  // namespace korva::pack
