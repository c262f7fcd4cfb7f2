// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvelin::cpu {

// A fixed set of threads that run the numbered jobs of one batch at a time;
// the thread that calls Run works on the batch too.
class WorkPool {
 public:
  // Starts threads - 1 helpers (see Grow).
  // awakeSpins: how long a helper looks for the next batch before it sleeps
  // (pauses of a spin loop): batches that follow each other closely (a
  // decoder's pieces) then find the helpers awake. 0, for batches far
  // apart, sleeps at once and leaves the processor to other work.
  explicit WorkPool(unsigned threads, unsigned awakeSpins = 0);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool();

  // Starts helpers until there are threads - 1, or fewer when the system or
  // the memory refuses one: the work is then shared by the threads that did
  // start, and nothing fails. Not while a batch runs.
  void Grow(unsigned threads);

  unsigned Threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // job(index) for every index below count, each once; returns when all ran.
  // A job must not throw.
  template <typename Job>
  void Run(unsigned count, Job& job) {
    StartJobs(count, &Call<Job>, &job, Threads());
    Work();
    Finish();
  }

  // The same on the helpers alone (there must be some), returning at once so
  // that the calling thread can do other work meanwhile; Finish waits for
  // the jobs to end.
  template <typename Job>
  void Begin(unsigned count, Job& job) {
    StartJobs(count, &Call<Job>, &job, Threads() - 1);
  }
  void Finish();

 private:
  using JobFunction = void (*)(void* context, unsigned index);
  template <typename Job>
  static void Call(void* context, unsigned index) {
    (*static_cast<Job*>(context))(index);
  }
  void StartJobs(unsigned count, JobFunction function, void* context, unsigned workers);
  void Work();
  void Help(std::uint64_t seen);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  // Counts batches; a helper works once on each. Changed under the mutex,
  // read without it by a helper that waits a little before it sleeps.
  std::atomic<std::uint64_t> batch_{0};
  std::atomic<bool> stopping_{false};
  const unsigned awakeSpins_;
  JobFunction function_ = nullptr;
  void* context_ = nullptr;
  unsigned count_ = 0;
  unsigned next_ = 0;     // the next job to hand out
  unsigned running_ = 0;  // threads still inside the batch
};

}  // namespace tarvelin::cpu
