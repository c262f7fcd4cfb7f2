// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "fast/decompress_fast.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cpu/cpu_features.h"
#include "fast/fast_state.h"
#include "reference/decompress.h"
#include "tarvelin/file_io.h"
#include "testing/core_comparison.h"
#include "testing/decode_in_memory.h"
#include "testing/stream_generator.h"

namespace tarvelin::fast {
namespace {

using testing::StreamBuilder;
using Bytes = std::vector<std::uint8_t>;

Bytes RepeatStream(std::int64_t outputBytes, std::uint8_t first) {
  StreamBuilder builder(static_cast<std::int32_t>(outputBytes), first);
  for (std::int64_t left = outputBytes - 1; left > 0; left -= 512) {
    builder.Repeat(static_cast<unsigned>(std::min<std::int64_t>(left, 512)));
  }
  return builder.File();
}

// Output goes out in whole chunks, several at a time, and one final piece
// of the same size as the reference's.
TEST(DecompressFast, WritesWholeChunksGroupedAndOneFinalPiece) {
  for (const std::int64_t size :
       {std::int64_t{1}, std::int64_t{16001}, std::int64_t{16002}, std::int64_t{16001 * 40 + 7}}) {
    const Bytes file = RepeatStream(size, 0x42);
    const auto reference = testing::DecodeInMemory(file);
    const auto fast =
        testing::DecodeInMemory(file, SIZE_MAX,
                                [](const StreamHeader& h, ByteSource& in, std::int64_t inputSize,
                                   ByteSink& out, ProgressListener& progress) {
                                  static FastState state;
                                  return DecompressFast(state, h, in, inputSize, out, progress);
                                });
    ASSERT_EQ(fast.failure, Failure::None);
    ASSERT_EQ(fast.data, reference.data);
    ASSERT_FALSE(fast.writeSizes.empty());
    EXPECT_EQ(fast.writeSizes.back(), reference.writeSizes.back()) << size;
    for (std::size_t i = 0; i + 1 < fast.writeSizes.size(); ++i) {
      EXPECT_EQ(fast.writeSizes[i] % Chunk, 0u);
      EXPECT_LE(fast.writeSizes[i], FlushAt);
    }
    EXPECT_LE(fast.writeSizes.size(), 1 + (reference.writeSizes.size() + 15) / 16);
  }
}

// Records every write; with `move`, gives the decoder new room after each
// grouped write, the bytes not yet written moved there (two rooms in turn,
// as a sink that keeps the bytes in its own buffers does).
class RoomSink final : public ByteSink {
 public:
  RoomSink(FastState& s, bool move) : s_(s), move_(move) {}
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    sizes.push_back(bytes.size());
    const auto rest = static_cast<std::size_t>(s_.produced - s_.flushed) - bytes.size();
    if (move_ && rest > 0) {
      std::uint8_t* room = rooms_[turn_ ^= 1].data();
      std::memcpy(room, bytes.data() + bytes.size(), rest);
      std::memset(s_.out, 0xee, bytes.size() + rest);  // the old room is gone
      s_.out = room;
    }
    return bytes.size();
  }
  Bytes data;
  std::vector<std::size_t> sizes;

 private:
  FastState& s_;
  bool move_;
  std::vector<std::uint8_t> rooms_[2] = {Bytes(OutputCapacity), Bytes(OutputCapacity)};
  unsigned turn_ = 0;
};

// A sink may move the decoder's room at each write: the bytes, the writes
// and the progress calls stay those of the decoder's own room.
TEST(DecompressFast, SinkThatMovesTheRoomGetsTheSameRun) {
  std::mt19937 rng(11);
  StreamBuilder builder(0, 0x31);
  BlockMix mix;
  mix.widthWeights = {2, 1, 1, 1, 1, 4, 1, 1};
  const std::int64_t yield = AppendRandomBlocks(builder, rng, 30000, mix);
  builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  const Bytes file = builder.File();
  ASSERT_GT(yield, static_cast<std::int64_t>(3 * FlushAt));
  const StreamHeader header = ParseStreamHeader(std::span(file).first<HeaderSize>());
  static FastState state;
  std::vector<RoomSink> sinks;
  std::vector<ProgressRecorder> progress(2);
  for (const bool move : {false, true}) {
    MemorySource source(file);
    RoomSink sink(state, move);
    EXPECT_EQ(DecompressFast(state, header, source, source.Size(), sink, progress[move]),
              Failure::None);
    state.out = state.outRoom;
    sinks.push_back(std::move(sink));
  }
  EXPECT_EQ(sinks[1].data, sinks[0].data);
  EXPECT_EQ(sinks[1].sizes, sinks[0].sizes);
  EXPECT_EQ(progress[1].shown, progress[0].shown);
  EXPECT_GT(sinks[0].sizes.size(), 3u);
}

TEST(DecompressFast, AutoTakesTheX86KernelWhereTheCpuRunsItWell) {
  EXPECT_TRUE(FastKernelAvailable(FastKernel::Portable));
  const bool bmi2WellRun =
      FastKernelAvailable(FastKernel::X86Bmi2) && !cpu::HostFeatures().slowBitDeposit;
  const std::string expected = FastKernelAvailable(FastKernel::X86Avx512) ? "x86-avx512vbmi"
                               : FastKernelAvailable(FastKernel::X86Avx2) ? "x86-avx2"
                               : bmi2WellRun                              ? "x86-bmi2"
                                                                          : "portable";
  EXPECT_EQ(FastKernelName(FastKernel::Auto), expected);
}

struct FileRecord {
  Failure failure = Failure::None;
  Bytes content;
  std::vector<std::int64_t> progress;
};

// Decodes into a real file whose size the system limits, so that write(2)
// itself stops short.
FileRecord DecodeToLimitedFile(const Bytes& file, bool reference, const std::string& path) {
  FileRecord record;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  tarvelin_app::FileSink sink(fd, nullptr);
  MemorySource source(file);
  ProgressRecorder progress;
  const StreamHeader header = ParseStreamHeader(std::span(file).first<HeaderSize>());
  static FastState state;
  record.failure = reference ? Decompress(header, source, source.Size(), sink, progress)
                             : DecompressFast(state, header, source, source.Size(), sink, progress);
  record.progress = std::move(progress.shown);
  const off_t size = lseek(fd, 0, SEEK_END);
  record.content.resize(static_cast<std::size_t>(size));
  if (size > 0 && pread(fd, record.content.data(), record.content.size(), 0) != size) {
    record.content.clear();
  }
  close(fd);
  unlink(path.c_str());
  return record;
}

// A short write made by the system, not by a test double: in a child process
// with RLIMIT_FSIZE set and SIGXFSZ ignored, write(2) stops at the limit.
// Both cores must fail at the same chunk, with the same progress shown.
TEST(DecompressFast, RealShortWriteEndsAtTheSameChunk) {
#if defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "WebAssembly has no child processes";
#endif
  std::mt19937 rng(3);
  StreamBuilder builder(0, 0x80);
  BlockMix mix;
  mix.widthWeights = {2, 1, 1, 1, 1, 4, 1, 1};
  const std::int64_t yield = AppendRandomBlocks(builder, rng, 4000, mix);
  builder.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  const Bytes file = builder.File();
  const std::string dir = ::testing::TempDir();

  for (const rlim_t limit : {rlim_t{5000}, rlim_t{Chunk * 3}, rlim_t{Chunk * 3 + 1},
                             rlim_t{Chunk * 20 - 1}, rlim_t{static_cast<rlim_t>(yield)}}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit rl = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(10);
      const std::string stem = dir + "/tarvelin_fsize_" + std::to_string(getpid());
      const FileRecord reference = DecodeToLimitedFile(file, true, stem + "_ref");
      const FileRecord fast = DecodeToLimitedFile(file, false, stem + "_fast");
      if (reference.failure != Failure::BlockWrite) _exit(11);
      if (reference.content.size() != limit) _exit(12);
      if (fast.failure != reference.failure) _exit(13);
      if (fast.content != reference.content) _exit(14);
      if (fast.progress != reference.progress) _exit(15);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
  }
}

}  // namespace
}  // namespace tarvelin::fast
