// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pcm_header.h"

#include <cmath>
#include <cstring>

namespace sound_input {
namespace {

// Recognises WAV, RF64, AIFF and AIFF-C from the first bytes of a file and decides whether the
// samples are plain 8-bit or 16-bit PCM that can be read directly. ScanPcmHeader picks the
// container, and ScanWave or ScanAiff then walks the chunks until the one with the samples.
// NeedMore means the prefix ended too early; no position is kept between calls, so a retry needs a
// longer prefix that again starts at the file's first byte. NotNative may still come with
// dataFound set and the samples' place filled in.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint64_t Le64(const std::uint8_t* p) {
  return Le32(p) | (std::uint64_t{Le32(p + 4)} << 32);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}
std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
bool Is(const std::uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

// The rest of WAVE_FORMAT_EXTENSIBLE's PCM sub-format GUID after its tag.
constexpr std::uint8_t PcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Fmt {
  bool seen = false;
  bool native = false;
  int rate = 0, channels = 0, bits = 0;
  std::size_t align = 0;  // bytes per frame (per block, for packed codings)
};

// Sizes that stand for "up to the end" in a header written to a stream:
// the largest whole number of frames in `limit` bytes.
constexpr std::uint64_t WavePlaceholder = 0x7FFFF000;
constexpr std::uint64_t AiffPlaceholder = 0x7F000000;

// With 6-byte frames the limit 0x7FFFF000 (2147479552) becomes 2147479548, and only that exact
// size matches. A zero unit is ruled out before the division.
bool IsPlaceholder(std::uint64_t stated, std::size_t unit, std::uint64_t limit) {
  return unit != 0 && stated == limit / unit * unit;
}

// The caller must have all `size` bytes at p. A chunk too short for the basic fields comes back
// seen but not native, with align 0.
Fmt ReadFmt(const std::uint8_t* p, std::uint32_t size) {
  Fmt fmt;
  fmt.seen = true;
  if (size < 16) return fmt;
  const std::uint16_t tag = Le16(p);
  fmt.channels = Le16(p + 2);
  const std::uint32_t rate = Le32(p + 4);
  const std::uint16_t align = Le16(p + 12);
  fmt.bits = Le16(p + 14);
  fmt.align = align;
  bool pcm = tag == 1;
  // The extensible form keeps its real tag at byte 24 and the rest of the GUID up to byte 40,
  // hence the size test. Fewer valid bits than the container holds, such as 12 in 16, is not
  // native.
  if (tag == 0xFFFE && size >= 40) {
    const std::uint16_t valid = Le16(p + 18);
    pcm = Le16(p + 24) == 1 && std::memcmp(p + 26, PcmGuidTail, 14) == 0 &&
          (valid == 0 || valid == fmt.bits);
  }
  // The alignment must match exactly, 4 for 16-bit stereo, so padded frames are refused. The
  // rate's upper bound keeps it within int.
  fmt.native = pcm && (fmt.bits == 8 || fmt.bits == 16) && fmt.channels >= 1 && rate >= 1 &&
               rate <= 0x7FFFFFFF && align == fmt.channels * fmt.bits / 8;
  fmt.rate = static_cast<int>(rate);
  return fmt;
}

HeaderScan ScanWave(std::span<const std::uint8_t> in, bool rf64, PcmHeader& header) {
  std::size_t at = 12;
  Fmt fmt;
  std::uint64_t bigData = 0;
  bool haveBig = false;
  for (;;) {
    if (in.size() < at + 8) return HeaderScan::NeedMore;
    const std::uint8_t* chunk = in.data() + at;
    const std::uint32_t size = Le32(chunk + 4);
    if (Is(chunk, "data")) {
      std::uint64_t stated = size;
      // All ones in RF64 means that the real 64-bit size is in the ds64 chunk.
      if (rf64 && size == 0xFFFFFFFF) {
        if (!haveBig) return HeaderScan::NotNative;
        stated = bigData;
      }
      header.dataFound = true;
      header.dataOffset = at + 8;
      header.dataUnit = fmt.align > 0 ? fmt.align : 1;
      const bool placeholder = !rf64 && IsPlaceholder(stated, header.dataUnit, WavePlaceholder);
      // Zero, all ones and the placeholder all leave the length unstated, and dataBytes is then 0.
      // RF64 is exempt from the last two, as its size may truly be that large.
      header.lengthStated = stated != 0 && (rf64 || stated != 0xFFFFFFFF) && !placeholder;
      header.dataBytes = header.lengthStated ? stated : 0;
      // Tested only after the data fields are set, so that the caller learns where the samples are
      // even when the layout is not native.
      if (!fmt.native) return HeaderScan::NotNative;  // no fmt yet, or not ours
      header.coding = fmt.bits == 8 ? SampleCoding::Unsigned8 : SampleCoding::Signed16Little;
      header.sampleRate = fmt.rate;
      header.channels = fmt.channels;
      header.bits = fmt.bits;
      return HeaderScan::Found;
    }
    // Anything but these before the samples is passed over.
    const bool wanted = Is(chunk, "fmt ") || (rf64 && Is(chunk, "ds64"));
    if (wanted) {
      // Only these chunks must be in the prefix whole, since their bodies are read; for others the
      // 8-byte head is enough.
      if (in.size() < at + 8 + size) return HeaderScan::NeedMore;
      if (Is(chunk, "fmt ")) {
        if (fmt.seen) return HeaderScan::NotNative;
        fmt = ReadFmt(chunk + 8, size);
      } else {
        if (size < 24 || at != 12) return HeaderScan::NotNative;
        bigData = Le64(chunk + 16);
        haveBig = true;
      }
    } else if (rf64 && !haveBig) {
      return HeaderScan::NotNative;  // an RF64 file opens with its ds64 chunk
    }
    // Chunks are padded to even length: a 5-byte body moves on by 14. The new offset may lie past
    // the prefix, which the loop's first test catches.
    at += 8 + std::size_t{size} + (size & 1);
  }
}

// AIFF's sampling rate, an 80-bit extended float; only whole rates are taken.
bool ExtendedRate(const std::uint8_t* p, int& rate) {
  // For 44100 the exponent is 15 and the mantissa starts with 0xAC44, so 48 bits are dropped and
  // 0xAC44 is the rate.
  const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383;
  std::uint64_t mantissa = 0;
  for (int k = 0; k < 8; ++k) mantissa = mantissa << 8 | p[2 + k];
  // An exponent of at most 30 keeps the rate within int and the shift below 64 bits.
  if ((p[0] & 0x80) != 0 || exponent < 0 || exponent > 30) return false;
  const int drop = 63 - exponent;
  if ((mantissa & ((std::uint64_t{1} << drop) - 1)) != 0) return false;
  rate = static_cast<int>(mantissa >> drop);
  return rate >= 1;
}

// AIFF, and AIFF-C (always left to libsndfile, but its samples' chunk is
// found too).
HeaderScan ScanAiff(std::span<const std::uint8_t> in, bool aifc, PcmHeader& header) {
  std::size_t at = 12;
  bool comm = false;
  bool native = !aifc;
  std::uint32_t frames = 0;
  std::size_t unit = 1;
  for (;;) {
    if (in.size() < at + 8) return HeaderScan::NeedMore;
    const std::uint8_t* chunk = in.data() + at;
    const std::uint32_t size = Be32(chunk + 4);
    if (Is(chunk, "COMM")) {
      if (comm || size < 18) return HeaderScan::NotNative;
      if (in.size() < at + 26) return HeaderScan::NeedMore;
      header.channels = Be16(chunk + 8);
      frames = Be32(chunk + 10);
      header.bits = Be16(chunk + 14);
      // AIFF-C's coding name follows the 18 common bytes, so four more are needed before it is
      // compared.
      if (aifc && size >= 22 && in.size() < at + 30) return HeaderScan::NeedMore;
      // AIFF-C's uncompressed codings count whole frames too.
      const bool plain =
          !aifc || (size >= 22 && (Is(chunk + 26, "NONE") || Is(chunk + 26, "twos")));
      if (plain && header.bits >= 1 && header.bits <= 32) {
        // Widths round up to whole bytes: 24-bit stereo gives 6, 12-bit mono gives 2. Other
        // codings keep a unit of 1.
        unit = static_cast<std::size_t>(header.channels) *
               static_cast<std::size_t>((header.bits + 7) / 8);
        if (unit == 0) unit = 1;
      }
      // ExtendedRate comes last, so sampleRate is written only when the rest of the layout fits.
      native = native && size == 18 && (header.bits == 8 || header.bits == 16) &&
               header.channels >= 1 && ExtendedRate(chunk + 16, header.sampleRate);
      if (native)
        header.coding = header.bits == 8 ? SampleCoding::Signed8 : SampleCoding::Signed16Big;
      comm = true;
    } else if (Is(chunk, "SSND")) {
      if (!comm || size < 8) return HeaderScan::NotNative;
      if (in.size() < at + 16) return HeaderScan::NeedMore;
      const std::uint32_t offset = Be32(chunk + 8);
      // Together with the size test above, this keeps the subtraction below from wrapping.
      if (offset > size - 8) return HeaderScan::NotNative;
      const std::uint64_t stated = std::uint64_t{size} - 8 - offset;
      header.dataFound = true;
      header.dataOffset = at + 16 + std::uint64_t{offset};
      header.dataUnit = unit;
      header.lengthStated = !IsPlaceholder(stated, unit, AiffPlaceholder);
      header.dataBytes = header.lengthStated ? stated : 0;
      // Read directly: only the plain layout, no offset, and the frame count
      // that fills it.
      const std::uint64_t bytes = std::uint64_t{frames} * unit;
      // 1000 frames of 4 bytes need a stated length of exactly 4000, that is a chunk size of 4008.
      if (!native || offset != 0 || Be32(chunk + 12) != 0 || bytes != stated || bytes == 0) {
        return HeaderScan::NotNative;
      }
      return HeaderScan::Found;
    }
    at += 8 + std::size_t{size} + (size & 1);
  }
}

}  // namespace

HeaderScan ScanPcmHeader(std::span<const std::uint8_t> prefix, PcmHeader& header) {
  if (prefix.size() < 12) return HeaderScan::NeedMore;
  const std::uint8_t* p = prefix.data();
  if ((Is(p, "RIFF") || Is(p, "RF64")) && Is(p + 8, "WAVE")) {
    return ScanWave(prefix, Is(p, "RF64"), header);
  }
  if (Is(p, "FORM") && (Is(p + 8, "AIFF") || Is(p + 8, "AIFC"))) {
    return ScanAiff(prefix, Is(p + 8, "AIFC"), header);
  }
  return HeaderScan::NotNative;
}

}  // namespace sound_input
