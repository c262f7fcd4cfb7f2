// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "wave_file.h"

#include <cstring>

namespace korva_cli {
namespace {

// Builds the 44-byte header that precedes PCM samples in a WAV file and tells whether a stream's
// rate can be stated there. MakeWaveHeader derives every size from the stream's info and passes
// the fields to a Writer in file order. It does no range check itself, so WaveCanHold has to have
// accepted the same info first.
constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint32_t FmtChunkSize = 16;

// Appends little-endian fields at a running offset, so the order of calls is the file layout.
// Nothing checks the end: the calls must add up to WaveHeaderSize.
class Writer {
 public:
  explicit Writer(WaveHeader& out) : out_(out) {}
  void Tag(const char (&tag)[5]) {
    std::memcpy(&out_[at_], tag, 4);
    at_ += 4;
  }
  void U16(std::uint32_t value) { Bytes(value, 2); }
  void U32(std::uint32_t value) { Bytes(value, 4); }

 private:
  void Bytes(std::uint32_t value, int count) {
    for (int k = 0; k < count; ++k) out_[at_++] = static_cast<std::uint8_t>(value >> (8 * k));
  }
  WaveHeader& out_;
  std::size_t at_ = 0;
};

}  // namespace

int BytesPerSample(const korva_info& info) {
  return KORVA_SAMPLE_BYTES(info.bits_per_sample);
}

bool WaveCanHold(const korva_info& info) {
  const auto blockAlign = static_cast<std::uint64_t>(info.channels * BytesPerSample(info));
  return info.sample_rate > 0 &&
         static_cast<std::uint64_t>(info.sample_rate) * blockAlign <= 0xFFFFFFFFu;
}

WaveHeader MakeWaveHeader(const korva_info& info) {
  const auto bytesPerSample = static_cast<std::uint32_t>(BytesPerSample(info));
  const auto channels = static_cast<std::uint32_t>(info.channels);
  const auto rate = static_cast<std::uint32_t>(info.sample_rate);
  const std::uint32_t blockAlign = channels * bytesPerSample;
  const std::uint32_t data = info.data_length;
  // "WAVE", the fmt chunk with its 8-byte head, the data chunk's head, the
  // data and its pad byte. DataLength is at most 2^31 - 1, so this fits.
  const std::uint32_t riffSize = 4 + (8 + FmtChunkSize) + 8 + data + WavePadBytes(data);
  WaveHeader header{};
  Writer w(header);
  w.Tag("RIFF");
  w.U32(riffSize);
  w.Tag("WAVE");
  w.Tag("fmt ");
  w.U32(FmtChunkSize);
  w.U16(FormatPcm);
  w.U16(channels);
  w.U32(rate);
  // The product is taken in 32 bits and would wrap for a rate WaveCanHold refuses.
  w.U32(rate * blockAlign);
  w.U16(blockAlign);
  w.U16(8 * bytesPerSample);
  w.Tag("data");
  w.U32(data);
  return header;
}

}  // namespace korva_cli
