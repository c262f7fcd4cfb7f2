// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/encode_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pack/optimal_plan.h"
#include "pack/pack_file.h"
#include "pack/plan_progress.h"
#include "pack/plan_search.h"
#include "pack/plan_walk.h"

namespace korva::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out the data in reads of random sizes (some of one byte), and fails
// once `failAt` bytes are out.
struct ChoppySource {
  const Bytes* data;
  std::size_t at = 0;
  std::mt19937 rng{5};
  std::size_t failAt = SIZE_MAX;

  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto& self = *static_cast<ChoppySource*>(context);
    if (self.at >= self.failAt) return -1;
    const std::size_t limit = self.rng() % 4 == 0 ? 1 + self.rng() % 3 : capacity;
    const std::size_t n = std::min({capacity, limit, self.data->size() - self.at});
    std::copy_n(self.data->begin() + static_cast<std::ptrdiff_t>(self.at), n, buffer);
    self.at += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

struct CollectingSink {
  Bytes bytes;
  std::size_t capacity = SIZE_MAX;

  static bool Write(void* context, const std::uint8_t* data, std::size_t size) {
    auto& self = *static_cast<CollectingSink*>(context);
    if (self.bytes.size() + size > self.capacity) return false;
    self.bytes.insert(self.bytes.end(), data, data + size);
    return true;
  }
};

constexpr SoundFormat Format{22050, 8, 1};

// The whole file EncodeStream gives: header, then stream.
Bytes Encoded(const Bytes& data, unsigned threads, std::uint32_t pieceBytes) {
  ChoppySource source{&data};
  CollectingSink sink;
  EncodeOptions options;
  options.format = Format;
  options.threads = threads;
  options.pieceBytes = pieceBytes;
  const EncodeResult result =
      EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options);
  EXPECT_EQ(result.failure, EncodeFailure::None);
  EXPECT_EQ(result.dataBytes, data.size());
  EXPECT_EQ(result.streamBytes, sink.bytes.size());
  Bytes file(result.header.begin(), result.header.end());
  file.insert(file.end(), sink.bytes.begin(), sink.bytes.end());
  return file;
}

Bytes Packed(const Bytes& data) {
  Bytes file;
  EXPECT_EQ(PackFile(Format, data, PlanOptimal(data), file), PackFailure::None);
  return file;
}

struct Input {
  std::string name;
  Bytes data;
};

Bytes Generated(std::size_t n, std::uint32_t seed, int kind) {
  std::mt19937 rng(seed);
  Bytes data(n);
  int value = 128;
  for (std::size_t k = 0; k < n; ++k) {
    switch (kind) {
      case 0:  // noise
        value = static_cast<int>(rng());
        break;
      case 1:  // a random walk of mixed widths
        value += std::uniform_int_distribution<int>(-9, 9)(rng);
        break;
      case 2:  // full-scale alternation: one width everywhere, equal paths side by side
        value = k % 2 ? 0xFF : 0x00;
        break;
      default:  // long silences between bursts: repeats keep their phase through them
        value = (k / 20000) % 2 ? value + static_cast<int>(rng() % 5) - 2 : value;
        break;
    }
    data[k] = static_cast<std::uint8_t>(value);
  }
  return data;
}

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  for (const std::size_t n : {1u, 2u, 3u, 513u, 1025u, 4000u}) {
    inputs.push_back({"Walk" + std::to_string(n), Generated(n, 1, 1)});
  }
  inputs.push_back({"Noise", Generated(300000, 2, 0)});
  inputs.push_back({"Walk", Generated(300000, 3, 1)});
  inputs.push_back({"Alternating", Generated(120000, 4, 2)});
  inputs.push_back({"Silences", Generated(300000, 5, 3)});
  // The sound fixtures as bytes, one after the other.
  Bytes sound;
  for (const auto& entry : std::filesystem::directory_iterator(TARVELIN_AUDIO_FIXTURES)) {
    std::ifstream file(entry.path(), std::ios::binary);
    sound.insert(sound.end(), std::istreambuf_iterator<char>(file),
                 std::istreambuf_iterator<char>());
  }
  EXPECT_GT(sound.size(), 200000u) << "the sound fixtures were not found";
  inputs.push_back({"Sound", std::move(sound)});
  return inputs;
}

TEST(EncodeStream, SameFileAsTheWholeInputPlanner) {
  struct Split {
    unsigned threads;
    std::uint32_t pieceBytes;
  };
  // Pieces far shorter than a guess needs to agree with the truth, about as
  // long, and many times as long.
  const Split splits[] = {{1, 0}, {1, 777}, {2, 3000}, {4, 700}, {5, 20011}, {8, 0}};
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    const Bytes expected = Packed(input.data);
    for (const Split& split : splits) {
      SCOPED_TRACE(std::to_string(split.threads) + " threads, pieces of " +
                   std::to_string(split.pieceBytes));
      const Bytes file = Encoded(input.data, split.threads, split.pieceBytes);
      ASSERT_EQ(file.size(), expected.size());
      EXPECT_TRUE(file == expected);
    }
  }
}

// Inside digital silence the walks keep apart until the silence ends; the
// encoder cuts the silence out of its buffers meanwhile. The file stays the
// whole-input planner's, and memory stays bounded however long the silence.
TEST(EncodeStream, LongSilencesInBoundedMemory) {
  const auto constant = [](std::size_t n, std::uint8_t value) { return Bytes(n, value); };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Input inputs[] = {
      {"Silence", constant(400000, 0x80)},
      // Sound before the silence leaves its costs rising in uneven steps.
      {"NoiseThenSilence", join({Generated(37, 1, 0), constant(300000, 0)})},
      {"SilencesBetweenSound",
       join({Generated(1000, 2, 0), constant(150000, 0x80), Generated(5000, 3, 1),
             constant(200001, 0x7F), Generated(3000, 5, 1)})},
  };
  struct Split {
    unsigned threads;
    std::uint32_t pieceBytes;
  };
  const Split splits[] = {{1, 0}, {1, 777}, {2, 3000}, {4, 700}, {5, 20011}, {16, 1500}};
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const Bytes expected = Packed(input.data);
    for (const Split& split : splits) {
      SCOPED_TRACE(std::to_string(split.threads) + " threads, pieces of " +
                   std::to_string(split.pieceBytes));
      ChoppySource source{&input.data};
      CollectingSink sink;
      EncodeOptions options;
      options.format = Format;
      options.threads = split.threads;
      options.pieceBytes = split.pieceBytes;
      const EncodeResult result =
          EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options);
      ASSERT_EQ(result.failure, EncodeFailure::None);
      Bytes file(result.header.begin(), result.header.end());
      file.insert(file.end(), sink.bytes.begin(), sink.bytes.end());
      ASSERT_EQ(file.size(), expected.size());
      EXPECT_TRUE(file == expected);
      if (split.pieceBytes > 0) {
        // What a cut leaves, two batches, and the sound before the silence.
        const std::uint64_t batch = std::uint64_t{split.pieceBytes} * split.threads;
        EXPECT_LE(result.heldBytes, 100000 + 2 * batch);
      }
    }
  }
}

// The same at the default settings, and silences too long to hold.
TEST(EncodeStream, LongSilenceAtTheDefaults) {
  const Bytes silence((std::size_t{13} << 20) + 999, 0);
  const Bytes expected = Packed(silence);
  for (const unsigned threads : {1u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    const Bytes file = Encoded(silence, threads, 0);
    EXPECT_TRUE(file == expected);
  }
  // Longer, cut out before it is planned and after (where pieces of what
  // was planned once lie between cuts): the optimum, worked out, with
  // bounded memory.
  const Bytes longer(std::size_t{40} << 20, 0);
  const std::uint64_t blocks = (longer.size() - 1 + MaxRunLength - 1) / MaxRunLength;
  const std::size_t optimum = HeaderSize + (blocks * BlockHeaderBits + 7) / 8;
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ChoppySource source{&longer};
    CollectingSink sink;
    EncodeOptions options;
    options.format = Format;
    options.threads = threads;
    const EncodeResult result =
        EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options);
    EXPECT_EQ(result.failure, EncodeFailure::None);
    EXPECT_EQ(HeaderSize + sink.bytes.size(), optimum);
    EXPECT_LT(result.heldBytes, std::uint64_t{9} << 20);
  }
}

// Every thread count from 1 to 16 gives the same file, with pieces short
// enough that each batch has one per thread and many batches (each with the
// next read ahead while it is planned).
TEST(EncodeStream, SameFileOnEveryThreadCount) {
  Bytes input;
  for (const Input& part : Inputs()) {
    if (part.name == "Sound" || part.name == "Silences") {
      input.insert(input.end(), part.data.begin(), part.data.end());
    }
  }
  const Bytes expected = Packed(input);
  for (unsigned threads = 1; threads <= 16; ++threads) {
    SCOPED_TRACE(threads);
    const Bytes file = Encoded(input, threads, 4000 + 997 * threads);
    ASSERT_EQ(file.size(), expected.size());
    EXPECT_TRUE(file == expected);
  }
}

// A search started anywhere plans the rest of the data as if it began there.
TEST(EncodeStream, SearchStartedAtAnyPositionPlansTheRestAlone) {
  const Bytes data = Generated(6000, 7, 1);
  for (const std::uint32_t anchor : {1u, 511u, 512u, 513u, 1024u, 2500u}) {
    SCOPED_TRACE(anchor);
    auto search = std::make_unique<plan::Search>();
    plan::StartSearch(*search, anchor, data[anchor]);
    Bytes steps(data.size());
    plan::ForwardFor(PlanKernel::Auto)(*search, data.data() + anchor + 1, steps.data() + anchor + 1,
                                       anchor + 1, static_cast<std::uint32_t>(data.size()));
    const plan::PlanView view{data.data(), steps.data(), 0};
    std::vector<Block> blocks;
    for (auto j = static_cast<std::uint32_t>(data.size() - 1); j > anchor;) {
      const std::uint32_t start = plan::BlockStart(view, j);
      blocks.push_back(
          {static_cast<std::uint16_t>(j - start), static_cast<std::uint8_t>(view.WidthInto(j))});
      j = start;
    }
    std::reverse(blocks.begin(), blocks.end());
    const auto alone = PlanOptimal(std::span(data).subspan(anchor));
    ASSERT_EQ(blocks.size(), alone.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      ASSERT_EQ(blocks[k].runLength, alone[k].runLength) << k;
      ASSERT_EQ(blocks[k].width, alone[k].width) << k;
    }
    EXPECT_EQ(search->costPrev, static_cast<std::int64_t>(PlanBits(alone)));
  }
}

// A sink that cannot go back gets the whole file in order when the length is
// known beforehand; another length is refused at the end.
TEST(EncodeStream, HeaderFirstWhenTheLengthIsKnown) {
  const Bytes data = Generated(70000, 10, 1);
  const Bytes expected = Packed(data);
  for (const std::uint64_t known : {std::uint64_t{70000}, std::uint64_t{69999}}) {
    SCOPED_TRACE(known);
    ChoppySource source{&data};
    CollectingSink sink;
    EncodeOptions options;
    options.format = Format;
    options.threads = 3;
    options.pieceBytes = 8000;
    options.knownLength = known;
    const EncodeResult result =
        EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options);
    if (known == data.size()) {
      EXPECT_EQ(result.failure, EncodeFailure::None);
      EXPECT_TRUE(sink.bytes == expected);
      EXPECT_EQ(result.streamBytes, expected.size());
    } else {
      EXPECT_EQ(result.failure, EncodeFailure::LengthMismatch);
    }
  }
}

TEST(EncodeStream, ToldTheBytesReadAfterEachBatch) {
  struct Recorder final : PlanProgress {
    std::vector<std::uint64_t> done;
    void Planned(std::uint64_t d, std::uint64_t total) override {
      done.push_back(d);
      EXPECT_EQ(total, 12345u);
    }
  };
  const Bytes data = Generated(100000, 9, 1);
  ChoppySource source{&data};
  CollectingSink sink;
  Recorder recorder;
  EncodeOptions options;
  options.format = Format;
  options.threads = 2;
  options.pieceBytes = 10000;
  options.progress = &recorder;
  options.expectedBytes = 12345;
  EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options);
  ASSERT_FALSE(recorder.done.empty());
  EXPECT_TRUE(std::is_sorted(recorder.done.begin(), recorder.done.end()));
  EXPECT_EQ(recorder.done.back(), data.size());
  EXPECT_GE(recorder.done.size(), 5u);  // batches of 20000 bytes
}

TEST(EncodeStream, ReportsFailures) {
  const Bytes data = Generated(50000, 8, 1);
  EncodeOptions options;
  options.format = Format;
  options.threads = 3;
  options.pieceBytes = 4096;
  {
    const Bytes none;
    ChoppySource source{&none};
    CollectingSink sink;
    EXPECT_EQ(EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options)
                  .failure,
              EncodeFailure::NoData);
  }
  {
    ChoppySource source{&data};
    source.failAt = 30000;
    CollectingSink sink;
    EXPECT_EQ(EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options)
                  .failure,
              EncodeFailure::ReadFailed);
  }
  {
    ChoppySource source{&data};
    CollectingSink sink;
    sink.capacity = 1000;
    EXPECT_EQ(EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, options)
                  .failure,
              EncodeFailure::WriteFailed);
  }
  {
    ChoppySource source{&data};
    CollectingSink sink;
    EncodeOptions bad = options;
    bad.format.channels = 3;
    EXPECT_EQ(
        EncodeStream({&source, &ChoppySource::Read}, {&sink, &CollectingSink::Write}, bad).failure,
        EncodeFailure::BadFormat);
  }
}

}  // namespace
}  // namespace korva::pack
