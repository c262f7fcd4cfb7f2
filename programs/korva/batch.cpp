// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "batch.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "common/signals.h"
#include "progress_line.h"

namespace korva_cli {
namespace {

constexpr auto RedrawEvery = std::chrono::milliseconds(200);

Outcome Guarded(Work work, const Task& task, const Options& options, Meter& meter) {
  try {
    return work(task, options, meter);
  } catch (const std::bad_alloc&) {
    Outcome outcome;
    ReportOutOfMemory(outcome, ShownName(task.input));
    return outcome;
  } catch (const std::exception& e) {
    Outcome outcome;
    Report(outcome, ShownName(task.input), e.what(), OutputFailed);
    return outcome;
  }
}

enum class Settled : std::uint8_t { Pending, Done, PutOff };

struct Shared {
  explicit Shared(std::size_t tasks)
      : outcomes(tasks), settled(tasks, Settled::Pending), outputMade(tasks, 0) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable settledChanged;  // for tasks waiting on an earlier one
  std::vector<std::optional<Outcome>> outcomes;
  std::vector<Settled> settled;
  // The task's output exists, made by it or by an earlier input (it was
  // skipped for that one).
  std::vector<char> outputMade;
  std::size_t next = 0;            // the next task to take
  std::size_t done = 0;            // files done, for the progress line
  std::size_t workers = 0;         // worker threads not yet finished
  std::size_t launched = 0;        // worker threads ever started
  std::vector<std::size_t> again;  // put off, to be tried once more alone
};

// What the earlier task with the same output means for this one, once it
// is settled: run, skip, or put off with it.
enum class After : std::uint8_t { Run, Skip, PutOff };

After WaitForTheSameOutput(Shared& shared, const Task& task, std::unique_lock<std::mutex>& lock) {
  const std::size_t j = task.sameOutputAs;
  if (j == NoTask) return After::Run;
  shared.settledChanged.wait(lock, [&] { return shared.settled[j] != Settled::Pending; });
  if (shared.settled[j] == Settled::PutOff) return After::PutOff;
  return shared.outputMade[j] != 0 ? After::Skip : After::Run;
}

// A task's outcome, without its work when it is a note or is skipped.
Outcome Perform(Work work, const Task& task, const Options& options, Meter& meter, After after,
                bool alone) {
  if (!task.note.empty()) {
    Outcome outcome;
    outcome.err = task.note;
    outcome.status = task.noteStatus;
    return outcome;
  }
  if (after == After::Skip) return SkippedForAnEarlierInput(task);
  if (!alone) return Guarded(work, task, options, meter);
  Options single = options;
  single.planThreads = 1;
  return Guarded(work, task, single, meter);
}

// Under the lock: the task's outcome is final.
void Settle(Shared& shared, const Task& task, std::size_t k, Outcome outcome, After after) {
  shared.outputMade[k] =
      after == After::Skip || (task.note.empty() && outcome.status == Success) ? 1 : 0;
  shared.settled[k] = Settled::Done;
  shared.outcomes[k] = std::move(outcome);
  if (task.note.empty()) ++shared.done;
}

// A file that ran out of memory beside other worker threads (busy with
// files or only starting: their stacks too take address space), or with
// several planning threads, may well fit alone on one thread: it is put off
// and tried once more so, once every worker thread has ended, before it
// counts as failed.
bool WorthAnotherTry(const Outcome& outcome, bool besideOthers, const Options& options) {
  return outcome.outOfMemory && (besideOthers || options.planThreads != 1);
}

// Runs the tasks one at a time, in order, on the calling thread: the batch
// without worker threads, or the tasks put off, once every worker has ended.
void RunInTurn(Shared& shared, const std::vector<Task>& tasks,
               const std::vector<std::size_t>& which, const Options& options, Work work,
               Meter& meter, bool alone) {
  for (const std::size_t k : which) {
    std::unique_lock lock(shared.mutex);
    const After after = WaitForTheSameOutput(shared, tasks[k], lock);  // settled already
    lock.unlock();
    Outcome outcome = Perform(work, tasks[k], options, meter, after, alone);
    if (!alone && after == After::Run && WorthAnotherTry(outcome, false, options)) {
      outcome = Perform(work, tasks[k], options, meter, after, true);
    }
    lock.lock();
    Settle(shared, tasks[k], k, std::move(outcome), after);
  }
}

void Worker(Shared& shared, const std::vector<Task>& tasks, const Options& options, Work work,
            Meter& meter) {
  for (;;) {
    std::size_t k = 0;
    After after = After::Run;
    {
      std::unique_lock lock(shared.mutex);
      if (shared.next == tasks.size()) {
        --shared.workers;
        break;
      }
      k = shared.next++;
      // The earlier task was taken before this one: it is under way or done.
      after = WaitForTheSameOutput(shared, tasks[k], lock);
      if (after == After::PutOff) {
        shared.again.push_back(k);
        shared.settled[k] = Settled::PutOff;
        lock.unlock();
        shared.settledChanged.notify_all();
        continue;
      }
    }
    Outcome outcome = Perform(work, tasks[k], options, meter, after, false);
    {
      const std::lock_guard lock(shared.mutex);
      // Was any other worker thread there at some time during this task?
      const bool besideOthers = shared.launched > 1;
      if (after == After::Run && WorthAnotherTry(outcome, besideOthers, options)) {
        shared.again.push_back(k);
        shared.settled[k] = Settled::PutOff;
      } else {
        Settle(shared, tasks[k], k, std::move(outcome), after);
      }
    }
    shared.settledChanged.notify_all();
    shared.ready.notify_one();
  }
  shared.ready.notify_one();
}

std::uint64_t TotalBytes(const std::vector<Task>& tasks) {
  std::uint64_t total = 0;
  for (const Task& t : tasks) total += t.inputBytes;
  return total;
}

std::size_t Files(const std::vector<Task>& tasks) {
  return static_cast<std::size_t>(
      std::count_if(tasks.begin(), tasks.end(), [](const Task& t) { return t.note.empty(); }));
}

// Each job holds a few descriptors at once (its input, its output's
// temporary file, and one to spare for the sound library); the main thread
// keeps a few for itself. Fewer jobs than asked for is better than files
// failing for want of descriptors ("Too many open files").
constexpr unsigned DescriptorsPerJob = 3;
constexpr unsigned DescriptorsKept = 4;

unsigned JobsForDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MaxJobs;
  constexpr rlim_t Plenty = DescriptorsKept + DescriptorsPerJob * MaxJobs + 1024;
  if (limit.rlim_cur >= Plenty) return MaxJobs;
  const int top = static_cast<int>(limit.rlim_cur);
  int open = 0;
  for (int fd = 0; fd < top; ++fd) open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  const long spare = static_cast<long>(top) - open - static_cast<long>(DescriptorsKept);
  return static_cast<unsigned>(std::clamp<long>(spare / DescriptorsPerJob, 1, MaxJobs));
}

// Under a limit on address space (ulimit -v) each thread's own malloc arena
// (glibc reserves 64 MiB of address space for each) would use up the limit
// long before memory itself runs short: the threads share one instead.
void ShareOneArenaUnderAMemoryLimit() {
#ifdef __GLIBC__
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
#endif
}

using Hand = std::function<void(Outcome&)>;

// Up to `wanted` worker threads, with the cleanup signals blocked in them:
// those go to the main thread alone, whose handler removes every temporary
// file, and workers never run it halfway through their own work. Fewer when
// the system refuses one: those do it all.
std::vector<std::thread> StartWorkers(std::size_t wanted, Shared& shared,
                                      const std::vector<Task>& tasks, const Options& options,
                                      Work work, Meter& meter) {
  std::vector<std::thread> threads;
  const programs::SignalsBlocked mask;
  try {
    for (std::size_t k = 0; k < wanted; ++k) {
      {
        const std::lock_guard lock(shared.mutex);
        ++shared.workers;
        ++shared.launched;
      }
      try {
        threads.emplace_back(Worker, std::ref(shared), std::cref(tasks), std::cref(options), work,
                             std::ref(meter));
      } catch (...) {
        const std::lock_guard lock(shared.mutex);
        --shared.workers;
        --shared.launched;
        throw;
      }
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for (a memory limit, say).
  } catch (const std::bad_alloc&) {
    // The same, when even a thread's bookkeeping cannot be had.
  }
  return threads;
}

// The batch without worker threads: each task in turn on this one, its
// outcome handed over as soon as it is done.
void RunSerially(Shared& shared, const std::vector<Task>& tasks, const Options& options, Work work,
                 Meter& meter, const Hand& hand) {
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    RunInTurn(shared, tasks, {k}, options, work, meter, false);
    hand(*shared.outcomes[k]);
    shared.outcomes[k].reset();
  }
}

// Hands the workers' outcomes over in the tasks' order, redrawing the
// progress line while it waits; once every worker has ended, runs what was
// put off alone, then joins the threads.
void HandOutInOrder(std::vector<std::thread>& threads, Shared& shared,
                    const std::vector<Task>& tasks, const Options& options, Work work, Meter& meter,
                    ProgressLine& progress, const Hand& hand) {
  std::unique_lock lock(shared.mutex);
  for (std::size_t printed = 0; printed < tasks.size();) {
    if (shared.outcomes[printed]) {
      Outcome outcome = std::move(*shared.outcomes[printed]);
      shared.outcomes[printed].reset();
      ++printed;
      lock.unlock();
      hand(outcome);
      lock.lock();
      continue;
    }
    if (shared.workers == 0) {
      // Every worker has ended: what is missing was put off.
      lock.unlock();
      for (std::thread& t : threads) t.join();
      threads.clear();
      // In order: a task put off with an earlier one of the same output
      // comes after it.
      std::vector<std::size_t> again = std::move(shared.again);
      shared.again.clear();
      std::sort(again.begin(), again.end());
      RunInTurn(shared, tasks, again, options, work, meter, true);
      lock.lock();
      continue;
    }
    shared.ready.wait_for(lock, RedrawEvery);
    const std::size_t done = shared.done;
    lock.unlock();
    progress.Update(done, meter.bytes.load(std::memory_order_relaxed));
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
}

}  // namespace

unsigned JobCount(const Options& options) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned wanted =
      options.jobs > 0 ? options.jobs : static_cast<unsigned>(std::clamp<long>(online, 1, MaxJobs));
  return std::min(wanted, JobsForDescriptors());
}

int RunBatch(const std::vector<Task>& tasks, const Options& options, Work work,
             const Consume& consume) {
  int status = Success;
  Meter meter;
  ProgressLine progress(!options.quiet, Files(tasks), TotalBytes(tasks));
  const Hand hand = [&](Outcome& outcome) {
    progress.Clear();
    status = std::max(status, outcome.status);
    consume(outcome);
  };

  Shared shared(tasks.size());
  ShareOneArenaUnderAMemoryLimit();
  const std::size_t wanted = std::min<std::size_t>(JobCount(options), tasks.size());
  std::vector<std::thread> threads = StartWorkers(wanted, shared, tasks, options, work, meter);
  if (threads.empty()) {
    RunSerially(shared, tasks, options, work, meter, hand);
  } else {
    HandOutInOrder(threads, shared, tasks, options, work, meter, progress, hand);
  }
  return status;
}

}  // namespace korva_cli
