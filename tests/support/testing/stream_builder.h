// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Builds compressed files bit by bit for tests: header fields, then blocks
// written the way the format lays them out (most significant bit first, no
// alignment).

#include <cstdint>
#include <span>
#include <vector>

#include "stream/stream_header.h"

namespace korva::testing {

class StreamBuilder {
 public:
  StreamBuilder(std::int32_t dataLength, std::uint8_t firstSample, std::uint8_t formatByte = 0x07,
                std::int32_t sampleRate = 11025) {
    header_.Signature = KorvaSignature;
    header_.SampleRate = sampleRate;
    header_.DataLength = dataLength;
    header_.FormatByte = formatByte;
    header_.FirstSample = firstSample;
  }

  StreamBuilder& Bits(std::uint32_t value, unsigned count) {
    for (unsigned k = count; k-- > 0;) {
      if (bitCount_ % 8 == 0) bytes_.push_back(0);
      if ((value >> k) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bitCount_ % 8));
      ++bitCount_;
    }
    return *this;
  }

  StreamBuilder& Repeat(unsigned runLength) { return Bits(runLength - 1, 9).Bits(0, 3); }

  // A difference block; every difference must lie in the width's range.
  StreamBuilder& Differences(unsigned width, std::span<const int> differences) {
    Bits(static_cast<std::uint32_t>(differences.size() - 1), 9).Bits(width, 3);
    for (const int d : differences) {
      if (d > 0) {
        Bits(1, 1).Bits(static_cast<std::uint32_t>(d - 1), width);
      } else {
        Bits(0, 1).Bits(static_cast<std::uint32_t>(-d), width);
      }
    }
    return *this;
  }
  StreamBuilder& Differences(unsigned width, std::initializer_list<int> differences) {
    return Differences(width, std::span(differences.begin(), differences.size()));
  }

  std::uint64_t BitCount() const { return bitCount_; }
  StreamHeader& Header() { return header_; }

  // Header and stream bytes; the unused bits of the last byte are zero.
  std::vector<std::uint8_t> File() const {
    const auto head = SerializeStreamHeader(header_);
    std::vector<std::uint8_t> file(head.begin(), head.end());
    file.insert(file.end(), bytes_.begin(), bytes_.end());
    return file;
  }

 private:
  StreamHeader header_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t bitCount_ = 0;
};

}  // namespace korva::testing
