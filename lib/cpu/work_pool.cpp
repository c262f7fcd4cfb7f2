// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/work_pool.h"

#include <exception>

#include "cpu/spin_pause.h"
#include "cpu/threads.h"

namespace korva::cpu {

WorkPool::WorkPool(unsigned threads, unsigned awakeSpins) : awakeSpins_(awakeSpins) {
  Grow(threads);
}

void WorkPool::Grow(unsigned threads) {
  if (!CanStartThreads || threads <= Threads()) return;
  // Room first, so that adding a started thread cannot fail. A helper
  // started now has seen every batch so far.
  try {
    helpers_.reserve(threads - 1);
  } catch (const std::exception&) {
    return;
  }
  const std::uint64_t seen = batch_;
  while (Threads() < threads) {
    try {
      helpers_.emplace_back([this, seen] { Help(seen); });
    } catch (const std::exception&) {
      // std::system_error when the system refuses the thread, std::bad_alloc
      // when its state cannot be allocated.
      break;
    }
  }
}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void WorkPool::StartJobs(unsigned count, JobFunction function, void* context, unsigned workers) {
  {
    const std::lock_guard lock(mutex_);
    function_ = function;
    context_ = context;
    count_ = count;
    next_ = 0;
    running_ = workers;
    ++batch_;
  }
  started_.notify_all();
}

void WorkPool::Finish() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
}

void WorkPool::Work() {
  std::unique_lock lock(mutex_);
  while (next_ < count_) {
    const unsigned index = next_++;
    lock.unlock();
    function_(context_, index);
    lock.lock();
  }
  if (--running_ == 0) finished_.notify_all();
}

void WorkPool::Help(std::uint64_t seen) {
  for (;;) {
    for (unsigned spin = 0; spin < awakeSpins_ && batch_.load() == seen && !stopping_.load();
         ++spin) {
      SpinPause();
    }
    {
      std::unique_lock lock(mutex_);
      started_.wait(lock, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) return;
      seen = batch_;
    }
    Work();
  }
}

}  // namespace korva::cpu
