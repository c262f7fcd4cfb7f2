// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/decode_while_writing.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "testing/core_comparison.h"
#include "testing/stream_generator.h"

namespace tarvelin_app {
namespace {

using fast::Chunk;
using fast::Conditions;
using fast::Observed;
using korva::MemorySink;
using korva::MemorySource;
using korva::testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

// One side of a test waits for the other to get somewhere.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> guard(lock_);
    raised_ = true;
    changed_.notify_all();
  }
  void Await() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// A source over a file in memory; optionally the read at `pendingAt` (a file
// position) raises `started` and waits for `release` before it goes on.
class TestSource final : public ByteSource {
 public:
  TestSource(const Bytes& file, const Conditions& c) : memory_(file) {
    memory_.FailReadsFrom(c.failReadsFrom);
  }
  std::size_t ReadAt(std::int64_t position, std::span<std::uint8_t> into) override {
    if (position == pendingAt) {
      started.Raise();
      release.Await();
    }
    return memory_.ReadAt(position, into);
  }
  std::int64_t Size() const { return memory_.Size(); }

  std::int64_t pendingAt = -1;
  Signal started;
  Signal release;

 private:
  MemorySource memory_;
};

// A disk of limited capacity that records what it took; `beforeWrite` runs
// on the writing thread before each write.
class TestSink final : public ByteSink {
 public:
  explicit TestSink(std::size_t capacity) : memory_(capacity) {}
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    if (beforeWrite) beforeWrite();
    const std::size_t n = memory_.Write(bytes);
    std::lock_guard<std::mutex> guard(lock_);
    taken_ += n;
    return n;
  }
  std::size_t Taken() {
    std::lock_guard<std::mutex> guard(lock_);
    return taken_;
  }
  const MemorySink& Memory() const { return memory_; }

  std::function<void()> beforeWrite;

 private:
  MemorySink memory_;
  std::mutex lock_;
  std::size_t taken_ = 0;
};

// Records the progress calls, and whether each came only once the chunks
// that the literal decoder writes before it were through.
class CheckingProgress final : public ProgressListener {
 public:
  explicit CheckingProgress(TestSink& sink) : sink_(sink) {}
  void ShowProgress(std::int64_t produced, std::int32_t) override {
    const auto before =
        (produced - 1) / static_cast<std::int64_t>(Chunk) * static_cast<std::int64_t>(Chunk);
    if (static_cast<std::int64_t>(sink_.Taken()) < before) ++early;
    shown.push_back(produced);
  }
  std::vector<std::int64_t> shown;
  int early = 0;

 private:
  TestSink& sink_;
};

struct Record {
  Observed seen;
  std::vector<std::size_t> writeSizes;
  int earlyProgress = 0;
};

Record Decode(const Bytes& file, TestSource& source, TestSink& sink) {
  const StreamHeader header = ParseStreamHeader(std::span(file).first<HeaderSize>());
  CheckingProgress progress(sink);
  static fast::FastState state;
  Record run;
  run.seen.failure =
      DecodeWhileWriting(state, header, source, source.Size(), sink, progress, nullptr);
  run.seen.written = sink.Memory().data;
  run.seen.progress = progress.shown;
  run.writeSizes = sink.Memory().writeSizes;
  run.earlyProgress = progress.early;
  return run;
}

// Where no thread can be started (a WebAssembly build without threads), the
// decoding runs on the calling thread, and a test that makes one side wait
// for the other cannot run.
bool ThreadsStart() {
  pthread_t thread;
  if (pthread_create(
          &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0) {
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

Record Decode(const Bytes& file, const Conditions& c) {
  TestSource source(file, c);
  TestSink sink(c.sinkCapacity);
  return Decode(file, source, sink);
}

void ExpectSameAsLiteral(const Bytes& file, const Conditions& c, const Record& run,
                         const std::string& what) {
  const Observed expected = fast::Observe(file, c, fast::ReferenceCore());
  EXPECT_EQ(run.seen.failure, expected.failure) << what;
  EXPECT_EQ(run.seen.progress, expected.progress) << what;
  EXPECT_TRUE(run.seen.written == expected.written)
      << what << ": " << run.seen.written.size() << " bytes, " << expected.written.size()
      << " expected";
  EXPECT_EQ(run.earlyProgress, 0) << what;
  // Whole chunks, bar a final piece, never more than a buffer's worth.
  for (std::size_t i = 0; i + 1 < run.writeSizes.size(); ++i) {
    EXPECT_EQ(run.writeSizes[i] % Chunk, 0u) << what;
  }
  for (const std::size_t size : run.writeSizes) EXPECT_LE(size, 64 * Chunk) << what;
}

// About 8 MB of output over six input windows, more than a buffer's worth
// from each: repeat blocks for bulk, random blocks with width 5 common for
// progress calls.
Bytes LongStream(std::int64_t* yield) {
  std::mt19937 rng(8);
  StreamBuilder builder(0, 0x80);
  fast::BlockMix mix;
  mix.widthWeights = {2, 1, 1, 2, 2, 5, 1, 1};
  *yield = 0;
  for (int i = 0; i < 2000; ++i) {
    *yield += fast::AppendRandomBlocks(builder, rng, 1, mix);
    for (int k = 0; k < 8; ++k) builder.Repeat(512);
    *yield += 8 * 512;
  }
  builder.Header().DataLength = static_cast<std::int32_t>(1 + *yield);
  return builder.File();
}

TEST(DecodeWhileWriting, SameRecordAsTheLiteralDecoder) {
  std::int64_t yield = 0;
  const Bytes file = LongStream(&yield);
  const auto total = static_cast<std::size_t>(1 + yield);
  ASSERT_GT(total, 6 * 64 * Chunk);
  const auto size = static_cast<std::int64_t>(file.size());
  ASSERT_GT(size, 5 * static_cast<std::int64_t>(Chunk));

  std::vector<Conditions> cases(1);
  for (const std::size_t capacity :
       {std::size_t{0}, std::size_t{1}, Chunk - 1, Chunk, 64 * Chunk - 1, 64 * Chunk,
        64 * Chunk + 1, 130 * Chunk + 5, total - 1, total}) {
    cases.push_back({capacity, INT64_MAX});
  }
  for (const std::int64_t failFrom :
       {std::int64_t{15}, 15 + static_cast<std::int64_t>(Chunk), size / 2, size - 1}) {
    cases.push_back({SIZE_MAX, failFrom});
  }
  cases.push_back({70 * Chunk, size / 2});  // the disk fills before the read fails
  cases.push_back({total - 1, size / 2});   // the read fails first
  for (const Conditions& c : cases) {
    const std::string what = "capacity " + std::to_string(c.sinkCapacity) +
                             ", reads failing from " + std::to_string(c.failReadsFrom);
    ExpectSameAsLiteral(file, c, Decode(file, c), what);
  }
}

// The writer's disk fills while the decoder waits in a read that then fails:
// the literal decoder meets the full disk first, so that is the failure.
TEST(DecodeWhileWriting, WriteFailureWhileAReadIsPending) {
  if (!ThreadsStart()) GTEST_SKIP() << "no threads here";
  std::int64_t yield = 0;
  const Bytes file = LongStream(&yield);
  const std::int64_t pending = 15 + 2 * static_cast<std::int64_t>(Chunk);
  const Conditions c{3 * Chunk + 7, pending};
  TestSource source(file, c);
  source.pendingAt = pending;
  TestSink sink(c.sinkCapacity);
  sink.beforeWrite = [&] {
    source.started.Await();
    source.release.Raise();
  };
  const Record run = Decode(file, source, sink);
  EXPECT_EQ(run.seen.failure, Failure::BlockWrite);
  ExpectSameAsLiteral(file, c, run, "pending read");
}

// The decoder meets a failing read and ends before the writer has written
// anything; whether the writes then go through decides the failure.
TEST(DecodeWhileWriting, ReadFailureMetBeforeTheWritesAreMade) {
  if (!ThreadsStart()) GTEST_SKIP() << "no threads here";
  std::int64_t yield = 0;
  const Bytes file = LongStream(&yield);
  const std::int64_t failFrom = 15 + 3 * static_cast<std::int64_t>(Chunk);
  for (const std::size_t capacity : {std::size_t{2 * Chunk}, SIZE_MAX}) {
    const Conditions c{capacity, failFrom};
    TestSource source(file, c);
    source.pendingAt = failFrom;  // raises `started` as the failing read begins
    source.release.Raise();
    TestSink sink(c.sinkCapacity);
    sink.beforeWrite = [&] {
      source.started.Await();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const Record run = Decode(file, source, sink);
    EXPECT_EQ(run.seen.failure, capacity == SIZE_MAX ? Failure::BlockRead : Failure::BlockWrite);
    ExpectSameAsLiteral(file, c, run, "capacity " + std::to_string(capacity));
  }
}

// More progress calls than a buffer carries, with writes slower than the
// decoder: buffers go over early, and every call still waits for its chunks.
TEST(DecodeWhileWriting, ManyProgressCallsAndASlowDisk) {
  StreamBuilder builder(0, 0x10);
  std::int64_t yield = 0;
  for (int i = 0; i < 60000; ++i) {
    builder.Differences(5, {i % 7 - 3});
    ++yield;
    if (i % 8 == 0) {
      builder.Repeat(100);
      yield += 100;
    }
  }
  builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  const Bytes file = builder.File();
  for (const std::size_t capacity : {static_cast<std::size_t>(yield / 2), SIZE_MAX}) {
    const Conditions c{capacity, INT64_MAX};
    TestSource source(file, c);
    TestSink sink(c.sinkCapacity);
    sink.beforeWrite = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    ExpectSameAsLiteral(file, c, Decode(file, source, sink),
                        "capacity " + std::to_string(capacity));
  }
}

// Disks that fall short at and around buffer edges while the threads run at
// uneven paces (the writer pausing at random before each write): whichever
// thread gets where first, the record is the literal decoder's. Progress
// calls are dense enough that the decoder's grouped writes stop lining up
// with the buffers.
TEST(DecodeWhileWriting, ShortDisksAtUnevenPaces) {
  std::mt19937 rng(12);
  StreamBuilder builder(0, 0x40);
  std::int64_t yield = 0;
  for (int i = 0; i < 40000; ++i) {
    builder.Differences(5, {i % 9 - 4, 2});
    yield += 2;
    if (i % 3 == 0) {
      builder.Repeat(512);
      yield += 512;
    }
  }
  builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  const Bytes file = builder.File();
  for (int round = 0; round < 24; ++round) {
    const std::size_t edge = (1 + static_cast<std::size_t>(round % 6)) * 64 * Chunk;
    const std::size_t capacity = edge - 1 + static_cast<std::size_t>(round / 6 % 3);
    const Conditions c{capacity, INT64_MAX};
    TestSource source(file, c);
    TestSink sink(c.sinkCapacity);
    const unsigned pause = static_cast<unsigned>(rng() % 400);
    sink.beforeWrite = [pause] { std::this_thread::sleep_for(std::chrono::microseconds(pause)); };
    ExpectSameAsLiteral(
        file, c, Decode(file, source, sink),
        "capacity " + std::to_string(capacity) + ", pause " + std::to_string(pause));
  }
}

}  // namespace
}  // namespace tarvelin_app
