// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// RunBatch's second try of a file that ran out of memory, on worker threads
// and where no worker thread can start.

#include "batch.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korva_cli {
namespace {

std::atomic<int> g_calls{0};
std::atomic<int> g_aloneCalls{0};

// Runs out of memory unless it plans on one thread, as a large file may.
Outcome FitsOnOneThread(const Task& task, const Options& options, Meter&) {
  ++g_calls;
  Outcome outcome;
  if (options.planThreads != 1) {
    outcome.status = OutputFailed;
    outcome.err = task.input + ": out of memory\n";
    outcome.outOfMemory = true;
    return outcome;
  }
  ++g_aloneCalls;
  outcome.out = task.input;
  return outcome;
}

// While it lives, no thread can start: the default stack asked of every new
// thread is more than the address space holds.
class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
#ifdef __GLIBC__
    pthread_attr_t huge;
    active_ = pthread_getattr_default_np(&old_) == 0 && pthread_attr_init(&huge) == 0;
    if (!active_) return;
    active_ = pthread_attr_setstacksize(&huge, std::numeric_limits<std::size_t>::max() / 2) == 0 &&
              pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
#endif
  }
  ~ThreadsCannotStart() {
#ifdef __GLIBC__
    if (active_) pthread_setattr_default_np(&old_);
    pthread_attr_destroy(&old_);
#endif
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;
  bool active() const {
    return active_;
  }

 private:
  bool active_ = false;
#ifdef __GLIBC__
  pthread_attr_t old_{};
#endif
};

TEST(RunBatch, FileShortOfMemoryIsTriedAgainOnOnePlanningThread) {
  const std::vector<Task> tasks = {{"a", "a.kor", 0}, {"b", "b.kor", 0}, {"c", "c.kor", 0}};
  Options options;
  options.quiet = true;
  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "on worker threads" : "no worker thread can start");
    for (const unsigned jobs : {1u, 3u}) {
      SCOPED_TRACE(jobs);
      options.jobs = jobs;
      g_calls = 0;
      g_aloneCalls = 0;
      std::vector<std::string> handed;
      int status = -1;
      {
        std::optional<ThreadsCannotStart> blocked;
        if (!threads) {
          blocked.emplace();
          if (!blocked->active()) GTEST_SKIP() << "no way here to keep threads from starting";
        }
        status = RunBatch(tasks, options, &FitsOnOneThread,
                          [&](Outcome& outcome) { handed.push_back(outcome.out + outcome.err); });
      }
      EXPECT_EQ(status, Success);
      EXPECT_EQ(handed, (std::vector<std::string>{"a", "b", "c"}));
      EXPECT_EQ(g_calls, 6);
      EXPECT_EQ(g_aloneCalls, 3);
    }
  }
}

}  // namespace
}  // namespace korva_cli
