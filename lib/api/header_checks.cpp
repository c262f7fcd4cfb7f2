// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "api/header_checks.h"

#include <algorithm>
#include <span>

namespace korva {

using korva::HeaderSize;
using korva::KorvaSignature;

// The public header states the same facts for the library's callers.
static_assert(HeaderSize == KORVA_HEADER_SIZE);
static_assert(KorvaSignature.size() == KORVA_SIGNATURE_SIZE);
// The literal's array also holds its terminating zero, hence the one extra.
static_assert(sizeof(KORVA_SIGNATURE) == KORVA_SIGNATURE_SIZE + 1);
static_assert(std::equal(KorvaSignature.begin(), KorvaSignature.end(), KORVA_SIGNATURE));

int CheckHeader(const std::uint8_t* file, std::size_t size, korva::StreamHeader* header) {
  // Zero bytes match trivially and count as a short header, as does a bare "KOR"; "KXR" is already
  // a wrong signature.
  const std::size_t present = std::min(size, KorvaSignature.size());
  if (!std::equal(file, file + present, KorvaSignature.begin())) return KORVA_ERR_SIGNATURE;
  if (size < HeaderSize) return KORVA_ERR_SHORT_HEADER;
  // The span has a fixed extent, so the size test must come first.
  const korva::StreamHeader parsed =
      korva::ParseStreamHeader(std::span<const std::uint8_t, HeaderSize>(file, HeaderSize));
  if (korva::FormatVersion(parsed) != 0) return KORVA_ERR_VERSION;
  if (parsed.DataLength < 0) return KORVA_ERR_LENGTH;
  // Written only on success; a failed check leaves the caller's header as it was.
  if (header != nullptr) *header = parsed;
  return KORVA_OK;
}

korva_info InfoOf(const korva::StreamHeader& header) {
  korva_info info{};
  info.sample_rate = header.SampleRate;
  // Expects a header that CheckHeader accepted: a negative DataLength would turn into a huge
  // count.
  info.data_length = static_cast<std::uint32_t>(header.DataLength);
  info.bits_per_sample = static_cast<int>(korva::BitsMinusOne(header)) + 1;
  info.channels = korva::StereoFlag(header) ? 2 : 1;
  info.first_sample = header.FirstSample;
  return info;
}

}  // namespace korva
