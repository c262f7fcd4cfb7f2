// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/encode_window.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvelin::pack {
namespace {

// The batch read ahead goes into a second buffer after this much room, into
// which the bytes still held go when the batch ends: the buffers then
// change places, and only those bytes are copied, not the batch.
constexpr std::size_t AheadRoom = std::size_t{1} << 17;

// Grows v to n bytes, by at least a quarter of its room but not by doubling
// it: the buffers hold a batch and what is unsettled, and twice that would
// be memory for nothing.
void GrowTo(std::vector<std::uint8_t>& v, std::size_t n) {
  if (v.size() >= n) return;
  if (v.capacity() < n) v.reserve(std::max(n, v.capacity() + v.capacity() / 4));
  v.resize(n);
}

}  // namespace

EncodeFailure Window::Read(std::uint8_t* into, std::size_t want) {
  std::size_t got = 0;
  while (got < want && !ended_) {
    const std::ptrdiff_t n = source_.read(source_.context, into + got, want - got);
    if (n < 0) return EncodeFailure::ReadFailed;
    if (n == 0) ended_ = true;
    got += static_cast<std::size_t>(n);
    if (taken_ + got > MaxDataLength) return EncodeFailure::TooLong;
  }
  end_ += static_cast<std::uint32_t>(got);
  taken_ += got;
  mostHeld_ = std::max<std::uint64_t>(mostHeld_, end_ - held_);
  return EncodeFailure::None;
}

EncodeFailure Window::Fill(std::size_t want) {
  GrowTo(data_, end_ - origin_ + want);
  GrowTo(steps_, data_.size());
  return Read(&data_[end_ - origin_], want);
}

void Window::RoomAhead(std::size_t want) {
  GrowTo(spare_, AheadRoom + want);
}

EncodeFailure Window::ReadAhead(std::size_t want) {
  const std::uint32_t before = end_;
  const EncodeFailure failure = want == 0 ? EncodeFailure::None : Read(&spare_[AheadRoom], want);
  ahead_ = end_ - before;
  return failure;
}

void Window::Compact(std::uint32_t keep) {
  keep = std::max(held_, keep);
  const std::size_t tail = planned_ - keep;  // the bytes still held before the read-ahead
  if (ahead_ > 0 && tail <= AheadRoom && keep >= AheadRoom - tail) {
    std::memcpy(&spare_[AheadRoom - tail], DataAt(keep), tail);
    const auto origin = static_cast<std::uint32_t>(keep - (AheadRoom - tail));
    GrowTo(steps_, AheadRoom + ahead_);
    std::memmove(&steps_[keep - origin], &steps_[keep - origin_], tail);
    std::swap(data_, spare_);
    origin_ = origin;
    held_ = keep;
    ahead_ = 0;
    return;
  }
  if (keep > held_) {
    const std::size_t drop = keep - origin_;
    std::memmove(data_.data(), data_.data() + drop, tail);
    std::memmove(steps_.data(), steps_.data() + drop, tail);
    origin_ = keep;
    held_ = keep;
  }
  if (ahead_ > 0) {  // no room before it: the read-ahead is copied
    GrowTo(data_, tail + (keep - origin_) + ahead_);
    GrowTo(steps_, data_.size());
    std::memcpy(&data_[planned_ - origin_], &spare_[AheadRoom], ahead_);
    ahead_ = 0;
  }
}

void Window::CutOut(std::uint32_t from, std::uint32_t length, bool planned) {
  const std::uint32_t after = from + length;
  std::memmove(&data_[from - origin_], &data_[after - origin_], end_ - after);
  end_ -= length;
  if (planned) {
    std::memmove(&steps_[from - origin_], &steps_[after - origin_], planned_ - after);
    planned_ -= length;
  }
}

}  // namespace tarvelin::pack
