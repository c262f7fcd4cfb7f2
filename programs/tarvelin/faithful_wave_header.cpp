// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/faithful_wave_header.h"

#include <span>
#include <string_view>

namespace tarvelin_app {
namespace {

// Turns a stream header into the 44 header bytes and the description line. MakeFaithfulWaveHeader
// works out the fields, SerializeFaithfulWaveHeader lays them out at fixed offsets, and
// WriteFaithfulWaveHeader shows the line before it writes the bytes. Put stores numbers low byte
// first whatever the host's byte order: 22050 (0x5622) becomes 22 56 00 00.
template <typename T>
void Put(std::span<std::uint8_t> at, T value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void PutText(std::span<std::uint8_t> at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) at[i] = static_cast<std::uint8_t>(text[i]);
}

// P / 8 to the nearest integer, an exact half away from zero.
std::int32_t DivideBy8Rounded(std::int32_t p) {
  // Widened so that neither adding 4 nor negating INT32_MIN overflows: 44100 gives 44104 / 8 =
  // 5513, and -12 gives -(16 / 8) = -2.
  const std::int64_t wide = p;
  return static_cast<std::int32_t>(wide >= 0 ? (wide + 4) / 8 : -((-wide + 4) / 8));
}

}  // namespace

FaithfulWaveHeader MakeFaithfulWaveHeader(const StreamHeader& stream) {
  const std::uint16_t n = StereoFlag(stream) ? 2 : 1;
  const auto b = static_cast<std::uint16_t>(BitsMinusOne(stream) + 1);
  FaithfulWaveHeader h;
  // The cast comes before the addition, so a large sum wraps as unsigned instead of overflowing a
  // signed value.
  h.RiffSize = static_cast<std::uint32_t>(stream.DataLength) + 37u;
  h.Channels = n;
  h.SampleRate = static_cast<std::uint32_t>(stream.SampleRate);
  // The product wraps in 32 bits for large rates and may come out negative.
  const auto p = static_cast<std::int32_t>(n * static_cast<std::uint32_t>(stream.SampleRate) * b);
  // At rate 2147483647 in 16 bit stereo the product wraps to -32, so this field becomes -4.
  h.ByteRate = DivideBy8Rounded(p);
  // Rounded to the nearest byte, so narrow mono samples can give 0: 3 bits make 7 / 8 = 0, 4 bits
  // make 8 / 8 = 1.
  h.BlockAlign = static_cast<std::uint16_t>((n * b + 4) / 8);
  h.BitsPerSample = b;
  h.DataSize = static_cast<std::uint32_t>(stream.DataLength);
  return h;
}

std::array<std::uint8_t, FaithfulWaveHeaderSize> SerializeFaithfulWaveHeader(
    const FaithfulWaveHeader& h) {
  std::array<std::uint8_t, FaithfulWaveHeaderSize> bytes{};
  const std::span b(bytes);
  PutText(b.subspan(0), "RIFF");
  Put(b.subspan(4), h.RiffSize);
  PutText(b.subspan(8), "WAVEfmt ");
  Put(b.subspan(16), std::uint32_t{16});
  Put(b.subspan(20), std::uint16_t{1});
  Put(b.subspan(22), h.Channels);
  Put(b.subspan(24), h.SampleRate);
  Put(b.subspan(28), h.ByteRate);
  Put(b.subspan(32), h.BlockAlign);
  Put(b.subspan(34), h.BitsPerSample);
  PutText(b.subspan(36), "data");
  Put(b.subspan(40), h.DataSize);
  return bytes;
}

std::string DescriptionLine(const StreamHeader& stream) {
  // Both words take six characters, so n * 6 - 6 starts at 0 for mono and 6 for stereo; the
  // padding leaves two spaces after "Mono".
  constexpr std::string_view channelWords = "Mono  Stereo";
  const std::size_t n = StereoFlag(stream) ? 2 : 1;
  return "Sampling rate=" + std::to_string(stream.SampleRate) + " in " +
         std::to_string(BitsMinusOne(stream) + 1) + " bit " +
         std::string(channelWords.substr(n * 6 - 6, 6)) + "\r\n";
}

void WriteFaithfulWaveHeader(const StreamHeader& stream, ByteSink& output, TextSink& console) {
  console.Text(DescriptionLine(stream));
  const auto bytes = SerializeFaithfulWaveHeader(MakeFaithfulWaveHeader(stream));
  (void)output.Write(bytes);
}

}  // namespace tarvelin_app
