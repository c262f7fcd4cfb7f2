// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "common/posix_io.h"
#include "temp_registry.h"

namespace korva_cli {
namespace {

// Redraws one status line on standard error: a carriage return goes back to its start, the new
// text covers the old, and an erase sequence removes any remains. Update limits its own rate, so
// callers may call it as often as they like. It sets shown_, without which Clear writes nothing,
// so no escape sequences reach an output that is not a terminal.
constexpr double ShowAfterSeconds = 0.5;

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

unsigned TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WriteAll(const std::string& text) {
  programs::WriteAll(STDERR_FILENO, text);
}

}  // namespace

std::string ProgressText(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                         std::uint64_t bytes, double seconds, unsigned width) {
  char head[96];
  std::snprintf(head, sizeof head, "korva: %zu/%zu files, %s", filesDone, files,
                Megabytes(bytesDone).c_str());
  std::string text = head;
  if (bytes > 0) {
    text += '/';
    text += Megabytes(bytes);
  }
  text += " MB";
  // The average since the start, which the time left assumes will hold: 50 of 200 MB after 5
  // seconds give 10.0 MB/s and 0:15 left.
  const double rate = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
  if (rate > 0) {
    char figures[64];
    std::snprintf(figures, sizeof figures, ", %.1f MB/s", rate / 1e6);
    text += figures;
    // Keeps the unsigned subtraction from wrapping when more bytes are done than expected.
    if (bytes > bytesDone) {
      const auto left = static_cast<unsigned long>(static_cast<double>(bytes - bytesDone) / rate);
      std::snprintf(figures, sizeof figures, ", %lu:%02lu left", left / 60, left % 60);
      text += figures;
    }
  }
  // Leaves the last column free: a wrapped line would put its start out of the carriage return's
  // reach.
  if (width > 1 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

ProgressLine::ProgressLine(bool enabled, std::size_t files, std::uint64_t bytes)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1), files_(files), bytes_(bytes) {}

void ProgressLine::Update(std::size_t filesDone, std::uint64_t bytesDone) {
  if (!enabled_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const Clock::time_point now = Clock::now();
  // The first drawing after a Clear does not wait out the 100 ms.
  if (seconds < ShowAfterSeconds || (shown_ && now - drawn_ < std::chrono::milliseconds(100))) {
    return;
  }
  drawn_ = now;
  std::string line(1, '\r');
  line += ProgressText(filesDone, files_, bytesDone, bytes_, seconds, TerminalWidth());
  line += "\033[K";
  WriteAll(line);
  shown_ = true;
  SetProgressLineShown(true);
}

void ProgressLine::Clear() {
  if (!shown_) return;
  WriteAll("\r\033[K");
  shown_ = false;
  SetProgressLineShown(false);
}

}  // namespace korva_cli
