// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "reference/decompress.h"

#include <span>

#include "reference/bit_reader.h"

namespace tarvelin {
namespace {

// Weighted sum of `count` bits, first bit heaviest, using a table indexed
// from 1 (PowerTable for the 9-bit run length, MaskTable for the rest).
template <typename Table>
unsigned ReadField(DecoderRecord& r, const Table& weights, unsigned count) {
  unsigned value = 0;
  for (unsigned k = count; k >= 1; --k) {
    if (GetBit(r)) value += weights[k];
  }
  return value;
}

// A full buffer is written when one more byte arrives, never when it fills,
// so the buffer is never empty and the final write is never of 0 bytes.
bool Store(DecoderRecord& r, ByteSink& output, std::uint8_t value) {
  ++r.BufferIndex;
  if (r.BufferIndex == WindowSize) {
    const std::span chunk(r.OutputBuffer.data(), static_cast<std::size_t>(WindowSize));
    if (output.Write(chunk) != chunk.size()) return false;
    r.BufferIndex = 0;
  }
  r.OutputBuffer[static_cast<std::size_t>(r.BufferIndex)] = value;
  return true;
}

}  // namespace

Failure Decompress(const StreamHeader& header, ByteSource& input, std::int64_t inputSize,
                   ByteSink& output, ProgressListener& progress) {
  DecoderRecord r;
  r.Input = &input;
  r.InputSize = inputSize;
  r.WindowStart = 0;
  r.WindowEnd = 0;
  r.BytePos = static_cast<std::int64_t>(HeaderSize);
  r.CurrentSample = header.FirstSample;
  r.Produced = 1;
  r.BitsLeft = 8;
  r.BufferIndex = 0;
  r.OutputBuffer[0] = r.CurrentSample;
  // Made even when no block follows.
  r.CurrentByte = GetData(r, r.BytePos);
  if (r.Failed != Failure::None) return r.Failed;

  while (r.Produced < header.DataLength) {
    const unsigned RunLength = ReadField(r, PowerTable, 9) + 1;
    const unsigned DeltaWidth = ReadField(r, MaskTable, 3);
    if (r.Failed != Failure::None) return r.Failed;
    if (DeltaWidth == ProgressWidth) progress.ShowProgress(r.Produced, header.DataLength);

    if (DeltaWidth > 0) {
      for (unsigned i = 0; i < RunLength; ++i) {
        const bool sign = GetBit(r);
        const unsigned magnitude = ReadField(r, MaskTable, DeltaWidth);
        if (r.Failed != Failure::None) return r.Failed;
        const int difference =
            sign ? static_cast<int>(magnitude) + 1 : -static_cast<int>(magnitude);
        r.CurrentSample = static_cast<std::uint8_t>(r.CurrentSample + difference);
        if (!Store(r, output, r.CurrentSample)) return Failure::BlockWrite;
        ++r.Produced;
      }
    } else {
      r.Produced += RunLength;
      for (unsigned i = 0; i < RunLength; ++i) {
        if (!Store(r, output, r.CurrentSample)) return Failure::BlockWrite;
      }
    }
  }

  const std::span rest(r.OutputBuffer.data(), static_cast<std::size_t>(r.BufferIndex) + 1);
  if (output.Write(rest) != rest.size()) return Failure::BlockWrite;
  return Failure::None;
}

}  // namespace tarvelin
