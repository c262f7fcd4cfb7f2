#include "run/progress_display.h"

#include <array>
#include <cmath>

namespace tarvelin {
namespace {

// p rounded to tenths. t = p * 10 is rounded once more; fma gives the exact
// error of that product, which decides a t that came out exactly half-way.
// Elsewhere floor(t + 0.5) is already the correctly rounded value.
int RoundToTenths(double p) {
  const double t = p * 10.0;
  const double error = std::fma(p, 10.0, -t);
  const double below = std::floor(t);
  if (t - below == 0.5) return static_cast<int>(error >= 0 ? below + 1 : below);
  return static_cast<int>(std::floor(t + 0.5));
}

// Five characters, right-aligned: "  0.5", " 75.0", "100.0".
std::array<char, 5> FieldOf(std::int64_t produced, std::int32_t dataLength) {
  // The quotient first, then the product, as the percentage was always computed.
  const double p = static_cast<double>(produced) / static_cast<double>(dataLength) * 100.0;
  int tenths = RoundToTenths(p);
  std::array<char, 5> field = {' ', ' ', ' ', '.', ' '};
  field[4] = static_cast<char>('0' + tenths % 10);
  tenths /= 10;
  std::size_t at = 2;
  do {
    field[at] = static_cast<char>('0' + tenths % 10);
    tenths /= 10;
  } while (tenths > 0 && at-- > 0);
  return field;
}

}  // namespace

std::string ProgressField(std::int64_t produced, std::int32_t dataLength) {
  const auto field = FieldOf(produced, dataLength);
  return std::string(field.begin(), field.end());
}

void ProgressDisplay::ShowProgress(std::int64_t produced, std::int32_t dataLength) {
  const auto field = FieldOf(produced, dataLength);
  std::array<char, 12> text = {' ', ' ', ' ', ' ', ' ', '%', '\b', '\b', '\b', '\b', '\b', '\b'};
  std::copy(field.begin(), field.end(), text.begin());
  console_.Text(std::string_view(text.data(), text.size()));
}

}  // namespace tarvelin
