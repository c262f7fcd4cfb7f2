#include "run/progress_display.h"

#include <cmath>
#include <cstdio>

namespace tarvelin {

std::string ProgressField(std::int64_t produced, std::int32_t dataLength) {
  // The quotient first, then the product, as the percentage was always computed.
  const double p = static_cast<double>(produced) / static_cast<double>(dataLength) * 100.0;
  double shown = p;
  const double tenths = p * 10.0;
  const bool productIsExact = std::fma(p, 10.0, -tenths) == 0.0;
  if (productIsExact && tenths - std::floor(tenths) == 0.5) shown = (std::floor(tenths) + 1) / 10;
  char field[32];
  std::snprintf(field, sizeof field, "%5.1f", shown);
  return field;
}

void ProgressDisplay::ShowProgress(std::int64_t produced, std::int32_t dataLength) {
  console_.Text(ProgressField(produced, dataLength) + "%\b\b\b\b\b\b");
}

}  // namespace tarvelin
