// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Every libsndfile open of the programs goes through here, reading or
// writing: libsndfile keeps the reason an open failed in one place for the
// whole process, so opens are made one at a time and each failure takes its
// own reason with it.

#include <sndfile.h>

#include <string>

namespace sound_input {

struct OpenFailure {
  std::string reason;        // libsndfile's words
  bool outOfMemory = false;  // an allocation failed: the file may open later
};

// sf_open_fd; fd is libsndfile's from here on, whatever happens. (Told to
// leave it open, libsndfile still closes it on some failures, a FLAC output
// whose rate it refuses among them: a caller that keeps its descriptor
// passes a duplicate.)
SNDFILE* OpenSndfile(int fd, int mode, SF_INFO& info, OpenFailure& failure);

}  // namespace sound_input
