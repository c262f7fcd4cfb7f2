// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/progress_display.h"

#include <algorithm>
#include <array>

namespace tarvelin_app {
namespace {

using Field = std::array<char, 5>;

// Every field the display can show, "  0.0" to "100.0".
constexpr std::array<Field, 1001> MakeFields() {
  std::array<Field, 1001> fields{};
  for (int tenths = 0; tenths <= 1000; ++tenths) {
    Field f = {' ', ' ', ' ', '.', static_cast<char>('0' + tenths % 10)};
    int whole = tenths / 10;
    int at = 2;
    do {
      f[static_cast<std::size_t>(at--)] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole > 0);
    fields[static_cast<std::size_t>(tenths)] = f;
  }
  return fields;
}
constexpr std::array<Field, 1001> Fields = MakeFields();

// produced / dataLength * 100 rounded to tenths, an exact half upwards. This
// is the floating-point percentage rounded correctly: the quotient of two
// 32-bit counts lies at least 1 / 2^32 of a tenth away from a half unless it
// is one exactly, far more than the rounding error of the double arithmetic,
// and exact halves show the higher tenth.
int ProgressTenths(std::int64_t produced, std::int32_t dataLength) {
  if (dataLength <= 0 || produced <= 0) return 0;
  const std::int64_t tenths = (2000 * produced + dataLength) / (2 * std::int64_t{dataLength});
  return static_cast<int>(std::min<std::int64_t>(tenths, 1000));
}

const Field& FieldOf(std::int64_t produced, std::int32_t dataLength) {
  return Fields[static_cast<std::size_t>(ProgressTenths(produced, dataLength))];
}

}  // namespace

std::string ProgressField(std::int64_t produced, std::int32_t dataLength) {
  const Field& field = FieldOf(produced, dataLength);
  return std::string(field.begin(), field.end());
}

void ProgressDisplay::ShowProgress(std::int64_t produced, std::int32_t dataLength) {
  const Field& field = FieldOf(produced, dataLength);
  std::array<char, 12> text = {' ', ' ', ' ', ' ', ' ', '%', '\b', '\b', '\b', '\b', '\b', '\b'};
  std::copy(field.begin(), field.end(), text.begin());
  console_.Text(std::string_view(text.data(), text.size()));
}

}  // namespace tarvelin_app
