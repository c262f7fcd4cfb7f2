/*
 * Draws the percentage line for reading and packing. Show redraws only when the whole percentage
 * changes, and Clear wipes the line if one was drawn.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace korvapack {

namespace {
constexpr std::uint64_t LargeInput = 16u << 20;
}

ProgressLine::ProgressLine(std::uint64_t inputBytes)
    : enabled_(inputBytes >= LargeInput && isatty(STDERR_FILENO) == 1) {}

void ProgressLine::Stage(const char* name) {
  stage_ = name;
  // No percentage equals -1, so a new stage's first figure is drawn even if it repeats the last
  // one.
  lastPercent_ = -1;
}

void ProgressLine::Show(std::uint64_t done, std::uint64_t total) {
  if (!enabled_ || total == 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  std::fprintf(stderr, "\rkorvapack: %s %3d%%", stage_, percent);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace korvapack
