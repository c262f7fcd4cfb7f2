/*
 * Writes the output under a temporary name beside the target and gives it the target's name at the
 * end. Create, Write and Commit are called in that order; Discard, also run by the destructor,
 * removes whatever Commit has not put in place. The temporary name is held twice, in temp_ for the
 * object and in g_tempPath for the signal handler, and both change while the cleanup signals are
 * blocked. Since g_tempPath holds one name, only one OutputFile may be in use at a time.
 */
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace korvapack {
namespace {

// The one temporary file of the run, for the signal handler. It is set and
// cleared only with the cleanup signals blocked.
char g_tempPath[PATH_MAX + 1] = {};

const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Uses only calls that are allowed in a signal handler. The signal is blocked while its handler
// runs, so the raised one waits until the return and then ends the program by the default action;
// the parent sees a death by that signal.
void RemoveTempAndDie(int signal) {
  if (g_tempPath[0] != '\0') unlink(g_tempPath);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// Blocks the cleanup signals for a scope and then puts the former mask back, at which point a
// signal that came meanwhile is delivered.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : CleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// umask can be read only by setting it, hence the second call to restore it. A mask of 022 gives
// 0644.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void InstallCleanupHandlers() {
  for (const int s : CleanupSignals) {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    // Keeps a second cleanup signal from interrupting the handler halfway.
    for (const int other : CleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
}

bool OutputFile::Create(const std::string& target, std::string& error) {
  target_ = target;
  // In the target's own directory, because link and rename do not work across file systems.
  std::string name = DirectoryOf(target) + "/." + BaseOf(target) + ".XXXXXX";
  // Together with the terminator, a name of PATH_MAX characters just fills g_tempPath.
  if (name.size() > PATH_MAX) {
    error = "name too long";
    return false;
  }
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // Held from before the file exists until its name is recorded; a signal in between would leave a
  // file the handler does not know of.
  const SignalsBlocked blocked;
  fd_ = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error =
        std::string("cannot create a file in ") + DirectoryOf(target) + ": " + std::strerror(errno);
    return false;
  }
  temp_ = buffer.data();
  std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("write error: ") + (n < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutputFile::Commit(bool overwrite, std::string& error) {
  // mkostemp makes the file private to its owner; this gives it the mode of an ordinarily created
  // file. The fsync puts the data on disk before the name appears.
  if (fchmod(fd_, CreationMode()) != 0 || fsync(fd_) != 0) {
    error = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  const int closed = close(fd_);
  // Cleared even when close failed, so that Discard does not close the descriptor again.
  fd_ = -1;
  if (closed != 0) {
    error = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  const SignalsBlocked blocked;
  bool placed = false;
  if (!overwrite) {
    // link() never replaces an existing name; file systems without hard
    // links fall back to a check and a rename.
    if (link(temp_.c_str(), target_.c_str()) == 0) {
      placed = true;
    } else if (errno == EEXIST) {
      error = "exists (-f overwrites it)";
      return false;
    } else if (access(target_.c_str(), F_OK) == 0) {
      error = "exists (-f overwrites it)";
      return false;
    }
  }
  if (placed) {
    // After link the file has two names, and the temporary one goes.
    unlink(temp_.c_str());
  } else if (rename(temp_.c_str(), target_.c_str()) != 0) {
    error = std::string("cannot rename the finished file into place: ") + std::strerror(errno);
    return false;
  }
  // With no name left, Discard and the handler have nothing to remove.
  temp_.clear();
  g_tempPath[0] = '\0';
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    const SignalsBlocked blocked;
    unlink(temp_.c_str());
    temp_.clear();
    g_tempPath[0] = '\0';
  }
}

}  // namespace korvapack
