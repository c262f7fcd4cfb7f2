// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The stretches of digital silence the streaming encoder cuts out of its
// window (why that keeps the stream exact: encode_stream.cpp): where a cut
// may go, and for each cut the repeats of 512 it took, which the walk that
// crosses its place gets back when its blocks go out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pack/encode_window.h"

namespace tarvelin::pack {

struct Stretch {
  std::uint32_t from;
  std::uint32_t length;
};

// The stretch that may be cut out of the run of equal bytes that the window
// holds up to `top`: it keeps its distance from either end of the run and
// from `above`, whose pass's state reads back into the run. None when it
// would be too short to pay for the moving.
std::optional<Stretch> StretchToCut(const Window& window, std::uint32_t top, std::uint32_t above);

// After the block blocks[after] (a repeat of 512 across a place where silence
// was cut out), `count` more of them.
struct ExtraRepeats {
  std::size_t after;
  std::uint32_t count;
};

class SilenceCuts {
 public:
  // Notes the cut of positions from .. from + length - 1 (positions as they
  // were before it); earlier cuts inside it or at either end become part of
  // it, and later ones move down.
  void Add(std::uint32_t from, std::uint32_t length);
  // The cuts at or behind the position up to which the plan has gone out
  // leave only their bits behind.
  void Retire(std::uint32_t committed);
  // The bits of the repeats cut out before position x: its cost in the whole
  // input is Cost[x] plus these.
  std::int64_t BitsBefore(std::uint32_t x) const;
  // The repeats to add after a block from `start` to `end`, the after-th
  // counted so far, for every cut it crosses.
  void Crossed(std::uint32_t start, std::uint32_t end, std::size_t after,
               std::vector<ExtraRepeats>& extras) const;
  std::uint64_t Bytes() const { return bytes_; }  // cut out in all

 private:
  // The first position after a cut not yet retired, and its repeats of 512.
  struct Cut {
    std::uint32_t at;
    std::uint32_t repeats;
  };
  std::vector<Cut> cuts_;
  std::uint64_t bytes_ = 0;
  std::int64_t bitsBehind_ = 0;  // of the cuts retired
};

}  // namespace tarvelin::pack
