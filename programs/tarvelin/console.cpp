// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/console.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "common/platform.h"
#include "tarvelin/exit_status.h"
#include "tarvelin/file_io.h"

namespace tarvelin_app {
namespace {

volatile std::sig_atomic_t breakFlag = 0;

extern "C" void OnBreak(int) {
  breakFlag = 1;
}

constexpr std::int64_t FlushIntervalNs = 50'000'000;
constexpr std::size_t FlushSize = 1 << 16;
constexpr int ClockEvery = 64;

std::int64_t NowNs() {
  return programs::CoarseMonotonicNs();
}

}  // namespace

Console& TheConsole() {
  static Console console;
  return console;
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a key read waiting for input must see the break
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write then falls short (EFBIG) instead of
  // killing the run, and the short write ends it with its message, the
  // partial output deleted.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool BreakRequested() {
  return breakFlag != 0;
}

void Console::Text(std::string_view text) {
  pending_.append(text);
  CheckBreak();
  // The progress display may come a million times a second: the clock is
  // read only every few texts (the output's writes read it too).
  if (++textsSinceClock_ >= ClockEvery || pending_.size() >= FlushSize) {
    textsSinceClock_ = 0;
    MaybeFlush();
  }
}

void Console::MaybeFlush() {
  if (pending_.empty()) return;
  if (pending_.size() >= FlushSize || NowNs() - lastFlushNs_ >= FlushIntervalNs) Flush();
}

void Console::Flush() {
  (void)WriteAll(STDOUT_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(pending_.data()),
                                          pending_.size()));
  pending_.clear();
  lastFlushNs_ = NowNs();
}

void Console::CheckBreak() {
  if (!BreakRequested()) return;
  pending_.append("^C\r\n");
  Flush();
  _exit(ExitBreak);
}

}  // namespace tarvelin_app
