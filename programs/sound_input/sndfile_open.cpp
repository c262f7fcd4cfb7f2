#include "sndfile_open.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/error_text.h"

namespace sound_input {
namespace {

std::mutex& OpenLock() {
  static std::mutex lock;
  return lock;
}

// libsndfile states a failed allocation of its own by an error whose number
// it does not publish, so its text tells; one of the system's shows as the
// system's text. libFLAC's decoder fails to be made or started only for
// want of memory (it has read no byte of the stream yet).
bool ForWantOfMemory(int code, const std::string& reason) {
  const char* text = sf_error_number(code);
  if (text == nullptr) return false;
  return std::strstr(text, "malloc") != nullptr ||
         std::strstr(text, "creating flac decoder") != nullptr ||
         std::strstr(text, "initialization of the flac decoder") != nullptr ||
         reason.find(programs::ErrorText(ENOMEM)) != std::string::npos;
}

}  // namespace

SNDFILE* OpenSndfile(int fd, int mode, SF_INFO& info, bool closeFd, OpenFailure& failure) {
  const std::lock_guard<std::mutex> hold(OpenLock());
  SNDFILE* handle = sf_open_fd(fd, mode, &info, closeFd ? SF_TRUE : SF_FALSE);
  if (handle == nullptr) {
    failure.reason = sf_strerror(nullptr);
    failure.outOfMemory = ForWantOfMemory(sf_error(nullptr), failure.reason);
  }
  return handle;
}

}  // namespace sound_input
