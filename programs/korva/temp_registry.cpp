// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "temp_registry.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

namespace korva_cli {
namespace {

// A slot is claimed (`used`), its name and identity filled in, and only then
// marked `live`.
struct TempSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  dev_t device = 0;
  ino_t inode = 0;
  char path[PATH_MAX] = {};
};
constexpr int SlotCount = 260;  // one per worker thread and then some
TempSlot g_slots[SlotCount];
std::atomic<bool> g_progressShown{false};
// A creation is a name in a slot, then open(): the handler must not sweep
// the slots while one is halfway, or the file made just after the sweep
// would stay. So it marks the process as dying and waits for the creations
// under way (on other threads: creating blocks the signals in its own); a
// creation that starts after that mark gives up.
std::atomic<int> g_creating{0};
std::atomic<bool> g_dying{false};
mode_t g_fileMode = 0644;
// SIGPIPE was ignored when the program started: a reader that goes away is
// then a write error like any other, as whoever ignored it asked.
bool g_pipeIgnoredAtStart = false;

constexpr char ClearLine[] = "\r\033[K";

// Removes a name only while it is still the file this run made.
void RemoveIfOurs(const char* path, dev_t device, ino_t inode) {
  struct stat st {};
  if (lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode) unlink(path);
}

// Async-signal-safe, as the signal handler needs it.
void RemoveEveryTemp() {
  g_dying.store(true);
  while (g_creating.load() > 0) {
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  for (TempSlot& slot : g_slots) {
    if (slot.live.load(std::memory_order_acquire)) {
      RemoveIfOurs(slot.path, slot.device, slot.inode);
    }
  }
  if (g_progressShown.load()) {
    [[maybe_unused]] const auto n = write(STDERR_FILENO, ClearLine, sizeof ClearLine - 1);
  }
}

void RemoveTempsAndDie(int signal) {
  RemoveEveryTemp();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// An exception that nothing caught (memory running out outside any file's
// work, say) ends the program, still without leaving a temporary file.
[[noreturn]] void RemoveTempsAndStop() {
  RemoveEveryTemp();
  static constexpr char Message[] = "korva: stopped: out of memory or an internal failure\n";
  [[maybe_unused]] const auto n = write(STDERR_FILENO, Message, sizeof Message - 1);
  _exit(1);
}

// TempTagLength characters from [0-9a-z].
void RandomTag(char* out) {
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x =
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
      (static_cast<std::uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15u);
  // splitmix64's finaliser spreads every input bit over the result.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::size_t k = 0; k < TempTagLength; ++k) {
    out[k] = Digits[x % 36];
    x /= 36;
  }
}

bool IgnoredAtStart(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void PrepareSignalsAndFiles() {
  const mode_t mask = umask(0);
  umask(mask);
  g_fileMode = 0666 & ~mask;
  for (const int s : programs::CleanupSignals) {
    // A signal ignored from the start (nohup, a shell's background job)
    // stays ignored: whoever started the program did not want it stopped.
    if (IgnoredAtStart(s)) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempsAndDie;
    sigemptyset(&action.sa_mask);
    for (const int other : programs::CleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
  // Writes to a closed pipe fail with EPIPE rather than kill the program
  // halfway through: a closed standard error loses messages only, and a
  // closed standard output ends the program through EndIfReaderGone.
  g_pipeIgnoredAtStart = IgnoredAtStart(SIGPIPE);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  std::set_terminate(RemoveTempsAndStop);
}

void EndIfReaderGone(int error) {
  if (error != EPIPE || g_pipeIgnoredAtStart) return;
  RemoveEveryTemp();
  signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  _exit(1);  // not reached: SIGPIPE ends the process
}

void SetProgressLineShown(bool shown) {
  g_progressShown.store(shown);
}

mode_t FinishedFileMode() {
  return g_fileMode;
}

bool TempSlotLease::Claim() {
  for (int k = 0; k < SlotCount; ++k) {
    bool expected = false;
    if (g_slots[k].used.compare_exchange_strong(expected, true)) {
      index_ = k;
      return true;
    }
  }
  return false;
}

const char* TempSlotLease::NewName(const std::string& prefix) {
  char* path = g_slots[index_].path;
  std::memcpy(path, prefix.data(), prefix.size());
  RandomTag(path + prefix.size());
  path[prefix.size() + TempTagLength] = '\0';
  return path;
}

const char* TempSlotLease::Name() const {
  return g_slots[index_].path;
}

void TempSlotLease::MarkLive(dev_t device, ino_t inode) {
  TempSlot& slot = g_slots[index_];
  slot.device = device;
  slot.inode = inode;
  slot.live.store(true, std::memory_order_release);
}

void TempSlotLease::RemoveFile() {
  const TempSlot& slot = g_slots[index_];
  if (slot.live.load()) RemoveIfOurs(slot.path, slot.device, slot.inode);
}

void TempSlotLease::Release() {
  if (index_ < 0) return;
  g_slots[index_].live.store(false, std::memory_order_release);
  g_slots[index_].used.store(false, std::memory_order_release);
  index_ = -1;
}

TempCreation::TempCreation() {
  g_creating.fetch_add(1);
  dying_ = g_dying.load();
}

TempCreation::~TempCreation() {
  g_creating.fetch_sub(1);
}

}  // namespace korva_cli
