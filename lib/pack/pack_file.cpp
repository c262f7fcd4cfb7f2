// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/pack_file.h"

#include "pack/bit_writer.h"
#include "stream/stream_header.h"

namespace tarvelin::pack {

// Packs sample bytes and a ready-made plan of blocks into a file held in memory. PackFile first
// refuses input that the header cannot state or that the plan does not exactly cover. It then
// writes the header, which holds the first byte, and appends a bit stream coding the later bytes
// as differences from their predecessors.
PackFailure CheckDataLength(std::uint64_t dataLength) {
  if (dataLength == 0) return PackFailure::NoData;
  if (dataLength > MaxDataLength) return PackFailure::TooLong;
  return PackFailure::None;
}

PackFailure CheckFormat(const SoundFormat& format) {
  if (format.bitsPerSample < 1 || format.bitsPerSample > 16) return PackFailure::BadFormat;
  if (format.channels < 1 || format.channels > 2) return PackFailure::BadFormat;
  return PackFailure::None;
}

std::array<std::uint8_t, HeaderSize> FileHeader(const SoundFormat& format, std::uint32_t dataLength,
                                                std::uint8_t first) {
  StreamHeader header;
  header.Signature = KorvaSignature;
  header.SampleRate = format.sampleRate;
  header.DataLength = static_cast<std::int32_t>(dataLength);
  header.FormatByte = MakeFormatByte(format.bitsPerSample, format.channels == 2);
  header.FirstSample = first;
  return SerializeStreamHeader(header);
}

void WriteStream(std::span<const std::uint8_t> data, std::span<const Block> plan,
                 std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + static_cast<std::size_t>((PlanBits(plan) + 7) / 8));
  BitWriter writer(out);
  std::size_t at = 1;  // the next byte to code
  for (const Block& block : plan) {
    // The run is stored less one, so that 512 still fits the nine bits above the width: run 3 at
    // width 2 gives 2 << 3 | 2 = 18.
    writer.Put((block.runLength - 1u) << 3 | block.width, BlockHeaderBits);
    if (block.width == 0) {
      at += block.runLength;
      continue;
    }
    const unsigned codeBits = 1u + block.width;
    // The sign bit sits just above the magnitude bits: at width 2, +4 becomes 4 | 3 = 7 and -3
    // becomes 3. The plan must give a width that holds each difference.
    const std::uint32_t sign = 1u << block.width;
    for (const std::size_t end = at + block.runLength; at < end; ++at) {
      const int d = DifferenceOf(data[at - 1], data[at]);
      // +d is sign 1 with magnitude d - 1; -d (and 0) is sign 0 with magnitude d.
      const auto code =
          d > 0 ? sign | static_cast<std::uint32_t>(d - 1) : static_cast<std::uint32_t>(-d);
      writer.Put(code, codeBits);
    }
  }
  writer.Finish();
}

PackFailure PackFile(const SoundFormat& format, std::span<const std::uint8_t> data,
                     std::span<const Block> plan, std::vector<std::uint8_t>& file) {
  // This check comes before the others because with no data, data.size() - 1 would wrap and
  // data[0] would not exist.
  if (const PackFailure f = CheckDataLength(data.size()); f != PackFailure::None) return f;
  if (const PackFailure f = CheckFormat(format); f != PackFailure::None) return f;
  std::uint64_t covered = 0;
  for (const Block& block : plan) covered += block.runLength;
  if (covered != data.size() - 1) return PackFailure::PlanMismatch;

  const auto head = FileHeader(format, static_cast<std::uint32_t>(data.size()), data[0]);
  // Nothing touches file until every check has passed, so a refused call leaves it as it was.
  file.assign(head.begin(), head.end());
  WriteStream(data, plan, file);
  return PackFailure::None;
}

}  // namespace tarvelin::pack
