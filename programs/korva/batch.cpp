#include "batch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "progress_line.h"

namespace korva_cli {
namespace {

constexpr auto RedrawEvery = std::chrono::milliseconds(200);

Outcome Guarded(Work work, const Task& task, const Options& options, Meter& meter) {
  try {
    return work(task, options, meter);
  } catch (const std::bad_alloc&) {
    Outcome outcome;
    Report(outcome, ShownName(task.input), "out of memory", OutputFailed);
    return outcome;
  } catch (const std::exception& e) {
    Outcome outcome;
    Report(outcome, ShownName(task.input), e.what(), OutputFailed);
    return outcome;
  }
}

// The cleanup signals go to the main thread alone, whose handler removes
// every temporary file; workers never run it halfway through their own work.
class WorkerSignalMask {
 public:
  WorkerSignalMask() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~WorkerSignalMask() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::optional<Outcome>> outcomes;
  std::size_t next = 0;  // the next task to take
  std::size_t done = 0;
};

void Worker(Shared& shared, const std::vector<Task>& tasks, const Options& options, Work work,
            Meter& meter) {
  for (;;) {
    std::size_t k = 0;
    {
      const std::lock_guard lock(shared.mutex);
      if (shared.next == tasks.size()) return;
      k = shared.next++;
    }
    Outcome outcome = Guarded(work, tasks[k], options, meter);
    {
      const std::lock_guard lock(shared.mutex);
      shared.outcomes[k] = std::move(outcome);
      ++shared.done;
    }
    shared.ready.notify_one();
  }
}

std::uint64_t TotalBytes(const std::vector<Task>& tasks) {
  std::uint64_t total = 0;
  for (const Task& t : tasks) total += t.inputBytes;
  return total;
}

}  // namespace

unsigned JobCount(const Options& options) {
  if (options.jobs > 0) return options.jobs;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(online, 1, MaxJobs));
}

int RunBatch(const std::vector<Task>& tasks, const Options& options, Work work,
             const Consume& consume) {
  int status = Success;
  Meter meter;
  ProgressLine progress(!options.quiet, tasks.size(), TotalBytes(tasks));
  auto hand = [&](Outcome& outcome) {
    progress.Clear();
    status = std::max(status, outcome.status);
    consume(outcome);
  };

  Shared shared;
  shared.outcomes.resize(tasks.size());
  std::vector<std::thread> threads;
  const std::size_t wanted = std::min<std::size_t>(JobCount(options), tasks.size());
  {
    const WorkerSignalMask mask;
    try {
      for (std::size_t k = 0; k < wanted; ++k) {
        threads.emplace_back(Worker, std::ref(shared), std::cref(tasks), std::cref(options), work,
                             std::ref(meter));
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for (a memory limit, say): those do it all.
    }
  }
  if (threads.empty()) {
    for (const Task& task : tasks) {
      Outcome outcome = Guarded(work, task, options, meter);
      hand(outcome);
    }
    return status;
  }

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
    shared.ready.wait_for(lock, RedrawEvery);
    const std::size_t done = shared.done;
    lock.unlock();
    progress.Update(done, meter.bytes.load(std::memory_order_relaxed));
    lock.lock();
  }
  lock.unlock();
  for (std::thread& t : threads) t.join();
  return status;
}

}  // namespace korva_cli
