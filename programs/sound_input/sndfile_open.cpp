// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sndfile_open.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// libsndfile leaves some of its small allocations on open unchecked (the
// list of a WAV's chunks among them): one that fails is a crash, not an
// error. Memory is looked for first, in the pieces such allocations take,
// from the arena this thread allocates from; freed again just before the
// open, it is there for them unless another thread takes it meanwhile. This
// makes the crash rare, not impossible; without the memory the file is out
// of memory at once.
void* volatile g_seen;  // the pieces escape, so that no compiler drops them

bool RoomToOpen() {
  constexpr std::size_t Pieces = 7;
  constexpr std::size_t PieceBytes = 16 << 10;  // under malloc's own-mapping size
  void* room[Pieces] = {};
  bool had = true;
  for (void*& piece : room) {
    piece = std::malloc(PieceBytes);
    g_seen = piece;
    had = had && piece != nullptr;
  }
  for (void* piece : room) std::free(piece);
  return had;
}

}  // namespace

SNDFILE* OpenSndfile(int fd, int mode, SF_INFO& info, OpenFailure& failure) {
  const std::lock_guard<std::mutex> hold(OpenLock());
  if (!RoomToOpen()) {
    close(fd);  // libsndfile's to close, which it never saw
    failure.reason = programs::ErrorText(ENOMEM);
    failure.outOfMemory = true;
    return nullptr;
  }
  SNDFILE* handle = sf_open_fd(fd, mode, &info, SF_TRUE);
  if (handle == nullptr) {
    failure.reason = sf_strerror(nullptr);
    failure.outOfMemory = ForWantOfMemory(sf_error(nullptr), failure.reason);
  }
  return handle;
}

}  // namespace sound_input
