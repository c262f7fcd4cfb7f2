// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/silence_cuts.h"

#include <algorithm>

#include "pack/plan_forward.h"

namespace tarvelin::pack {
namespace {

// Silence is cut out in multiples of the pass's cost ring (so that its
// slots stay where they are), and only from ShortestCut on: a shorter cut
// costs more moving than it saves. A cut stays CutMargin from either end of
// the run and from the last position planned: the pass's state there reads
// 1536 positions back.
constexpr std::uint32_t CutUnit = plan::CostRing;
constexpr std::uint32_t ShortestCut = 1u << 16;
constexpr std::uint32_t CutMargin = 2 * plan::CostRing;

}  // namespace

std::optional<Stretch> StretchToCut(const Window& window, std::uint32_t top, std::uint32_t above) {
  if (top < window.Held() + ShortestCut + 2 * CutMargin) return std::nullopt;
  std::uint32_t run = top;  // bytes run .. top are equal
  const std::uint8_t value = *window.DataAt(top);
  while (run > window.Held() && *window.DataAt(run - 1) == value) --run;
  const std::uint32_t from = std::max(run, above) + CutMargin;
  const std::uint32_t high = top - CutMargin;  // the cut ends at or below it
  const std::uint32_t length = high >= from ? (high - from) / CutUnit * CutUnit : 0;
  if (length < ShortestCut) return std::nullopt;
  return Stretch{from, length};
}

void SilenceCuts::Add(std::uint32_t from, std::uint32_t length) {
  const std::uint32_t after = from + length;
  bytes_ += length;
  std::uint32_t repeats = length / MaxRunLength;
  auto first = cuts_.begin();
  while (first != cuts_.end() && first->at < from) ++first;
  auto last = first;
  for (; last != cuts_.end() && last->at <= after; ++last) repeats += last->repeats;
  for (auto later = last; later != cuts_.end(); ++later) later->at -= length;
  cuts_.insert(cuts_.erase(first, last), {from, repeats});
}

void SilenceCuts::Retire(std::uint32_t committed) {
  while (!cuts_.empty() && cuts_.front().at <= committed) {
    bitsBehind_ += std::int64_t{BlockHeaderBits} * cuts_.front().repeats;
    cuts_.erase(cuts_.begin());
  }
}

std::int64_t SilenceCuts::BitsBefore(std::uint32_t x) const {
  std::int64_t bits = bitsBehind_;
  for (const Cut& cut : cuts_) {
    if (cut.at <= x) bits += std::int64_t{BlockHeaderBits} * cut.repeats;
  }
  return bits;
}

void SilenceCuts::Crossed(std::uint32_t start, std::uint32_t end, std::size_t after,
                          std::vector<ExtraRepeats>& extras) const {
  for (const Cut& cut : cuts_) {
    if (start < cut.at && cut.at <= end) extras.push_back({after, cut.repeats});
  }
}

}  // namespace tarvelin::pack
