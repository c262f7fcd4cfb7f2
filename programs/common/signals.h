// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>
#include <span>

namespace programs {

// The signals after which a program removes what it left half-made before
// it dies of them: an interrupt from the terminal, a polite kill, a hang-up.
inline constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the given signals in the calling thread for its lifetime (and in
// the threads it starts meanwhile, which inherit the mask), then puts the
// thread's mask back as it was.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(std::span<const int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  SignalsBlocked(std::initializer_list<int> signals)
      : SignalsBlocked(std::span<const int>(signals.begin(), signals.size())) {}
  // The cleanup signals.
  SignalsBlocked() : SignalsBlocked(std::span<const int>(CleanupSignals)) {}
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace programs
