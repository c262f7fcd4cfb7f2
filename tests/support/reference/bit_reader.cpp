// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "reference/bit_reader.h"

#include <span>

namespace tarvelin {

// Serves bytes from one window, refilled by a single read from the missed position; the first
// failure sticks, so later calls return 0 without reading.
std::uint8_t GetData(DecoderRecord& r, std::int64_t position) {
  if (r.Failed != Failure::None) return 0;
  if (r.WindowStart <= position && position <= r.WindowEnd) {
    return r.InputWindow[static_cast<std::size_t>(position - r.WindowStart)];
  }
  if (position > r.InputSize) {
    r.Failed = Failure::BlockRead;
    return 0;
  }
  const auto n = static_cast<std::int64_t>(r.Input->ReadAt(position, std::span(r.InputWindow)));
  // A short read is an error only if it also stops before InputSize.
  if (position + n < r.InputSize && n < WindowSize) {
    r.Failed = Failure::BlockRead;
    return 0;
  }
  r.WindowStart = position;
  r.WindowEnd = position + n - 1;
  return r.InputWindow[0];
}

}  // namespace tarvelin
