// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "common/error_text.h"
#include "file_names.h"

namespace korva_cli {
namespace {

// The temporary files of the run, for the signal handler: a slot is claimed
// (`used`), its name and identity filled in, and only then marked `live`.
// The handler reads live slots only, so it never sees a half-written name.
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

const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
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

int ClaimSlot() {
  for (int k = 0; k < SlotCount; ++k) {
    bool expected = false;
    if (g_slots[k].used.compare_exchange_strong(expected, true)) return k;
  }
  return -1;
}

void ReleaseSlot(int k) {
  g_slots[k].live.store(false, std::memory_order_release);
  g_slots[k].used.store(false, std::memory_order_release);
}

constexpr std::size_t TagLength = 8;

// TagLength characters from [0-9a-z] that differ from call to call and from
// process to process; creation with O_EXCL settles any collision.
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
  for (std::size_t k = 0; k < TagLength; ++k) {
    out[k] = Digits[x % 36];
    x /= 36;
  }
}

class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : CleanupSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Marks a creation under way, or says the process is dying.
class Creation {
 public:
  Creation() {
    g_creating.fetch_add(1);
    dying_ = g_dying.load();
  }
  ~Creation() { g_creating.fetch_sub(1); }
  bool Dying() const { return dying_; }

 private:
  CleanupSignalsBlocked blocked_;
  bool dying_ = false;
};

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + programs::ErrorText(errno);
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
  for (const int s : CleanupSignals) {
    // A signal ignored from the start (nohup, a shell's background job)
    // stays ignored: whoever started the program did not want it stopped.
    if (IgnoredAtStart(s)) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempsAndDie;
    sigemptyset(&action.sa_mask);
    for (const int other : CleanupSignals) sigaddset(&action.sa_mask, other);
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

bool IsNullDevice(const std::string& path) {
  struct stat target {};
  struct stat null {};
  return stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
         stat("/dev/null", &null) == 0 && target.st_rdev == null.st_rdev;
}

bool OutputFile::Create(const std::string& target, const std::string& source, std::string& error) {
  target_ = target;
  if (IsNullDevice(target)) {
    fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = ErrnoText("cannot be written");
      return false;
    }
    direct_ = true;
    return true;
  }
  struct stat in {};
  keepSource_ =
      source != "-" && !source.empty() && stat(source.c_str(), &in) == 0 && S_ISREG(in.st_mode);
  if (keepSource_) {
    // The permission bits only: set-id bits are not for a file this
    // program made.
    sourceMode_ = in.st_mode & 0777;
    sourceOwner_ = in.st_uid;
    sourceGroup_ = in.st_gid;
    sourceTimes_[0] = in.st_atim;
    sourceTimes_[1] = in.st_mtim;
  }
  const std::string directory = DirectoryOf(target);
  // ".korva-" and the tag: the same length whatever the target.
  const std::string prefix = directory + "/.korva-";
  if (prefix.size() + TagLength >= PATH_MAX) {
    error = "cannot create a temporary file in " + directory + ": directory name too long";
    return false;
  }
  slot_ = ClaimSlot();
  if (slot_ < 0) {
    error = "too many files open at once";
    return false;
  }
  TempSlot& slot = g_slots[slot_];
  const Creation creation;
  if (creation.Dying()) {
    error = "interrupted";
    ReleaseSlot(slot_);
    slot_ = -1;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(slot.path, prefix.data(), prefix.size());
    RandomTag(slot.path + prefix.size());
    slot.path[prefix.size() + TagLength] = '\0';
    fd_ = open(slot.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error = ErrnoText(("cannot create a temporary file in " + directory).c_str());
    ReleaseSlot(slot_);
    slot_ = -1;
    return false;
  }
  struct stat st {};
  fstat(fd_, &st);
  slot.device = st.st_dev;
  slot.inode = st.st_ino;
  slot.live.store(true, std::memory_order_release);
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && standardOutput()) EndIfReaderGone(errno);
    if (n <= 0) {
      error = n < 0 ? ErrnoText("write error") : "write error: nothing written";
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutputFile::WriteAt(std::span<const std::uint8_t> bytes, off_t offset, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? ErrnoText("write error") : "write error: nothing written";
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<off_t>(n);
  }
  return true;
}

bool OutputFile::Commit(bool overwrite, std::string& error) {
  if (standardOutput()) return true;
  if (direct_) {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) error = ErrnoText("write error");
    return closed == 0;
  }
  // Owner and group before the mode (a change of owner may clear mode
  // bits) and before the rename, so that the file appears as it stays.
  // Not being allowed is no failure: the file is then the user's, as any
  // file they make.
  if (keepSource_ && fchown(fd_, sourceOwner_, sourceGroup_) != 0) {
    [[maybe_unused]] const int groupOnly = fchown(fd_, static_cast<uid_t>(-1), sourceGroup_);
  }
  if (fchmod(fd_, keepSource_ ? sourceMode_ : g_fileMode) != 0 ||
      (keepSource_ && futimens(fd_, sourceTimes_) != 0)) {
    error = ErrnoText("write error");
    return false;
  }
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = ErrnoText("write error");
    return false;
  }
  const char* temp = g_slots[slot_].path;
  if (!overwrite) {
    // link() never replaces an existing name; file systems without hard
    // links fall back to a check and a rename.
    if (link(temp, target_.c_str()) == 0) {
      unlink(temp);
      ReleaseSlot(slot_);
      slot_ = -1;
      return true;
    }
    if (errno == EEXIST || access(target_.c_str(), F_OK) == 0) {
      error = "exists (-f overwrites it)";
      return false;
    }
  }
  if (rename(temp, target_.c_str()) != 0) {
    error = ErrnoText("cannot rename the finished file into place");
    return false;
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  return true;
}

void OutputFile::Discard() {
  if (standardOutput()) {
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (slot_ >= 0) {
    TempSlot& slot = g_slots[slot_];
    if (slot.live.load()) RemoveIfOurs(slot.path, slot.device, slot.inode);
    ReleaseSlot(slot_);
    slot_ = -1;
  }
}

}  // namespace korva_cli
