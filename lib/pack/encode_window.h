// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The input as the streaming encoder holds it: the bytes from the oldest one
// a walk back may still read to the newest one read, with the forward pass's
// step into each, at their positions in the input (once silence is cut out,
// in the input without it). While a batch is planned the next one is read
// into a second buffer, which Compact joins to the first afterwards.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/encode_stream.h"
#include "pack/plan_walk.h"

namespace tarvelin::pack {

class Window {
 public:
  explicit Window(const EncodeSource& source) : source_(source) {}

  // Positions Held() .. End() - 1 are held; the steps below Planned() are
  // right (position 0 has none).
  std::uint32_t Held() const { return held_; }
  std::uint32_t End() const { return end_; }
  std::uint32_t Planned() const { return planned_; }
  void MarkPlanned(std::uint32_t to) { planned_ = to; }
  bool Ended() const { return ended_; }           // the source has given its last byte
  std::uint64_t Taken() const { return taken_; }  // bytes the source gave, cut ones too
  std::uint64_t MostHeld() const { return mostHeld_; }

  const std::uint8_t* DataAt(std::uint32_t x) const { return &data_[x - origin_]; }
  std::uint8_t* StepsAt(std::uint32_t x) { return &steps_[x - origin_]; }
  plan::PlanView View() const { return {data_.data(), steps_.data(), origin_}; }

  // Reads up to `want` bytes (fewer only at the end) as the positions from
  // End() on.
  EncodeFailure Fill(std::size_t want);
  // The same into the second buffer, which RoomAhead has made room in:
  // ReadAhead moves no buffer and touches none of the held bytes or steps,
  // so the planning threads may read and write those meanwhile.
  void RoomAhead(std::size_t want);
  EncodeFailure ReadAhead(std::size_t want);
  // Drops the positions before `keep` (never any from Planned() on) and
  // moves what was read ahead after the rest.
  void Compact(std::uint32_t keep);
  // Takes positions from .. from + length - 1 out, renumbering the later
  // ones; with their steps when they are planned.
  void CutOut(std::uint32_t from, std::uint32_t length, bool planned);

 private:
  EncodeFailure Read(std::uint8_t* into, std::size_t want);

  const EncodeSource& source_;
  // Position x at x - origin_ in data_ and steps_ (origin_ <= held_).
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> steps_;
  std::uint32_t origin_ = 0;
  std::uint32_t held_ = 0;
  std::vector<std::uint8_t> spare_;
  std::size_t ahead_ = 0;  // bytes read ahead into spare_, at AheadRoom
  std::uint32_t end_ = 0;
  bool ended_ = false;
  std::uint32_t planned_ = 1;
  std::uint64_t taken_ = 0;
  std::uint64_t mostHeld_ = 0;
};

}  // namespace tarvelin::pack
