// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/optimal_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cpu/dispatch.h"
#include "pack/greedy_plan.h"
#include "pack/pack_file.h"
#include "pack/plan_progress.h"
#include "testing/decode_in_memory.h"
#include "testing/optimal_plan_reference.h"

namespace tarvelin::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The plain shortest path: every block length at every position.
std::uint64_t QuadraticBits(const Bytes& data) {
  // One byte or none leaves no change to code, and on empty input size() - 1 would wrap round.
  if (data.size() < 2) return 0;
  const std::size_t last = data.size() - 1;
  // Entry j is the fewest bits that code the bytes 1 to j. A block of length 1 fits at any
  // position, so cost[i] is already finite when a later j reads it, and adding a block to it
  // cannot wrap round.
  std::vector<std::uint64_t> cost(last + 1, UINT64_MAX);
  cost[0] = 0;
  for (std::size_t j = 1; j <= last; ++j) {
    unsigned widest = 0;
    for (std::size_t length = 1; length <= std::min<std::size_t>(MaxRunLength, j); ++length) {
      const std::size_t i = j - length;
      // Lengthening the block by one moves its start back one byte and adds just the change from i
      // to i + 1, so a running maximum gives the width the whole block needs.
      widest = std::max(widest, WidthFor(data[i], data[i + 1]));
      // A repeat costs its header alone, whatever its length. Otherwise each byte takes 1 + widest
      // bits: five changes at width 2 cost 12 + 5 x 3 = 27.
      const std::uint64_t block =
          widest == 0 ? BlockHeaderBits : BlockHeaderBits + length * (1 + widest);
      cost[j] = std::min(cost[j], cost[i] + block);
    }
  }
  return cost[last];
}

// Every block codes its bytes: lengths in range, widths wide enough, repeats
// only over unchanged bytes, and exactly the bytes after the first covered.
::testing::AssertionResult PlanCodes(const Bytes& data, const std::vector<Block>& plan) {
  // The first byte is coded by no block, so the count starts behind it. It runs on across blocks
  // and must end exactly at data.size().
  std::size_t at = 1;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const Block& b = plan[k];
    if (b.runLength < 1 || b.runLength > MaxRunLength || b.width > MaxWidth)
      return ::testing::AssertionFailure() << "block " << k << " out of range";
    for (std::size_t n = 0; n < b.runLength; ++n, ++at) {
      if (at >= data.size()) return ::testing::AssertionFailure() << "block " << k << " overshoots";
      const unsigned need = WidthFor(data[at - 1], data[at]);
      // Unchanged bytes may also lie inside a difference block, since only a need above the
      // block's width is refused there.
      if (b.width == 0 ? need != 0 : need > b.width)
        return ::testing::AssertionFailure()
               << "block " << k << " width " << unsigned{b.width} << " at byte " << at;
    }
  }
  // Empty data passes with an empty plan, though the count then stands at 1; a single byte passes
  // because 1 equals its size.
  if (at != data.size() && data.size() > 0)
    return ::testing::AssertionFailure() << "covers " << at << " of " << data.size();
  return ::testing::AssertionSuccess();
}

// Packs the plan and decodes the file again, for the caller to compare with its input. The checks
// are EXPECT ones because the fatal ASSERT macros cannot be used in a function that returns a
// value.
Bytes Decoded(const Bytes& data, const std::vector<Block>& plan) {
  Bytes file;
  EXPECT_EQ(PackFile({11025, 8, 1}, data, plan, file), PackFailure::None);
  EXPECT_EQ(file.size(), PlanFileBytes(plan));
  // Bits left over in the last byte: a plan of 27 bits leaves 5, so the mask is 31. The outer % 8
  // turns 8 into 0 for a plan that ends on a byte edge.
  const unsigned spare = static_cast<unsigned>((8 - PlanBits(plan) % 8) % 8);
  // With no blocks the last byte belongs to the header and holds no padding.
  if (file.size() > HeaderSize) {
    EXPECT_EQ(file.back() & ((1u << spare) - 1), 0u) << "padding bits";
  }
  const auto result = testing::DecodeInMemory(file);
  EXPECT_EQ(result.failure, Failure::None);
  return result.data;
}

// The name shows in failure traces, and SameTotalAsTheQueueSearchOnLongInputs also tells fixtures
// from mixtures by it.
struct Input {
  std::string name;
  Bytes data;
};

// Differences right at the edges of the width ranges, where an off-by-one in
// the width table or the codes shows.
int EdgeDifference(std::mt19937& rng) {
  const unsigned w = std::uniform_int_distribution<unsigned>(0, 7)(rng);
  // Width w holds differences from -(2^w - 1) to 2^w. For w = 3 these are -7 and 8, which just
  // fit, then -8 and 9, which just don't.
  const int edges[] = {-((1 << w) - 1), -(1 << w), 1 << w, (1 << w) + 1, 0};
  return edges[std::uniform_int_distribution<int>(0, 4)(rng)];
}

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  // The fixed seed gives each test that calls this the same inputs, so a failure can be repeated.
  std::mt19937 rng(20261222);
  const auto add = [&](std::string name, std::size_t n, const std::function<int(std::size_t)>& f) {
    Bytes data(n);
    for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(f(k) & 0xFF);
    inputs.push_back({std::move(name) + "_" + std::to_string(n), std::move(data)});
  };
  // n equal bytes make n - 1 repeats: 513 fill one block of 512 exactly, 514 need a second, and
  // 1025 fill two.
  for (const std::size_t n : {1u, 2u, 3u, 512u, 513u, 514u, 1025u, 3000u})
    add("AllEqual", n, [](std::size_t) { return 0x80; });
  for (const std::size_t n : {2u, 7u, 600u, 2500u}) {
    // Differences wrap at 256, so this full swing is only -1 and +1 and fits width 1. The half
    // turns below are the ones that need width 7.
    add("AlternatingFullScale", n, [](std::size_t k) { return k % 2 ? 0xFF : 0x00; });
    add("AlternatingHalfTurn", n,
        [](std::size_t k) { return k % 2 ? 0x80 : 0x00; });  // +128 each way
    add("AlternatingMinus128", n, [](std::size_t k) { return k % 2 ? 0x7F : 0xFF; });
  }
  for (const std::size_t period : {1u, 3u, 12u, 40u, 300u})
    add("SlowRamp" + std::to_string(period), 3000, [=](std::size_t k) { return int(k / period); });
  // The fall at the wrap is a step of +9 too (252 to 5), so one width, 4, serves throughout.
  add("Sawtooth", 2000, [](std::size_t k) { return int(k * 9 % 256); });
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 3000)(rng);
    Bytes noise(n), walk(n), sparse(n), bursts(n), edges(n);
    int value = 128;
    unsigned burstWidth = 0;
    for (std::size_t k = 0; k < n; ++k) {
      noise[k] = static_cast<std::uint8_t>(rng());
      value += std::uniform_int_distribution<int>(-3, 3)(rng);
      walk[k] = static_cast<std::uint8_t>(value);
      sparse[k] = rng() % 50 == 0 ? static_cast<std::uint8_t>(rng()) : (k ? sparse[k - 1] : 0);
      // The width changes about once in 200 bytes, which makes stretches long enough for a new
      // block to pay for its header.
      if (rng() % 200 == 0) burstWidth = rng() % 8;
      const int spread = (1 << burstWidth) - 1;
      // These bounds are exactly what the current width holds: -7 to 8 for width 3.
      bursts[k] = static_cast<std::uint8_t>(
          (k ? bursts[k - 1] : 0) + std::uniform_int_distribution<int>(-spread, spread + 1)(rng));
      edges[k] = static_cast<std::uint8_t>((k ? edges[k - 1] : 0) + EdgeDifference(rng));
    }
    const std::string r = std::to_string(round);
    inputs.push_back({"Noise" + r, noise});
    inputs.push_back({"RandomWalk" + r, walk});
    inputs.push_back({"SparseSteps" + r, sparse});
    inputs.push_back({"WidthBursts" + r, bursts});
    inputs.push_back({"RangeEdges" + r, edges});
  }
  // A 16-bit stereo tone as little-endian bytes: the low bytes jump, the high
  // bytes crawl, so the widths alternate from byte to byte.
  Bytes tone;
  for (int k = 0; k < 1500; ++k) {
    const auto s = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(9000.0 * std::sin(k * 0.05) + (k % 7) * 3));
    // Both channels carry the same sample, so 1500 steps give 6000 bytes.
    for (int channel = 0; channel < 2; ++channel) {
      tone.push_back(static_cast<std::uint8_t>(s));
      tone.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  inputs.push_back({"Tone16BitStereo", tone});
  return inputs;
}

TEST(PlanOptimal, MatchesTheQuadraticSearchAndDecodesBack) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    const auto plan = PlanOptimal(input.data);
    // This must hold before the bits are compared, as a plan that left bytes out could seem
    // cheaper than the optimum.
    ASSERT_TRUE(PlanCodes(input.data, plan));
    // Totals are compared, not blocks, because different plans can tie at the same cost.
    EXPECT_EQ(PlanBits(plan), QuadraticBits(input.data));
    EXPECT_EQ(Decoded(input.data, plan), input.data);
  }
}

TEST(PlanGreedy, CodesItsInputButNeverBeatsTheOptimum) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    const auto plan = PlanGreedy(input.data);
    ASSERT_TRUE(PlanCodes(input.data, plan));
    EXPECT_GE(PlanBits(plan), PlanBits(PlanOptimal(input.data)));
    EXPECT_EQ(Decoded(input.data, plan), input.data);
  }
}

// Inputs far beyond the quadratic search: long mixtures of every kind of
// stretch, so that the chunk edges (every 512 starts) meet resets, repeats
// and width changes in all combinations, and the sound fixtures as bytes.
std::vector<Input> LongInputs() {
  std::vector<Input> inputs;
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    Bytes data;
    int value = 128;
    // The size is looked at only between stretches, so an input can run up to 1999 bytes over.
    while (data.size() < 200000) {
      const auto kind = static_cast<unsigned>(rng() % 6);
      // About one stretch in four may reach 2000 bytes, well past the 512 a block can hold; the
      // others stay at 40 or fewer, where headers weigh most.
      const std::size_t length = 1 + rng() % (rng() % 4 == 0 ? 2000 : 40);
      const auto width = static_cast<unsigned>(rng() % 8);
      for (std::size_t n = 0; n < length; ++n) {
        const int spread = (1 << width) - 1;
        switch (kind) {
          case 0:
            break;  // unchanged
          case 1:
            value = static_cast<int>(rng());
            break;
          case 2:
            value += std::uniform_int_distribution<int>(-spread, spread + 1)(rng);
            break;
          case 3:
            value += EdgeDifference(rng);
            break;
          case 4:
            // At width 3 this swings between -8 and +8. The fall needs width 4 and the rise only
            // 3, so neighbouring bytes differ in need.
            value += n % 2 ? spread + 1 : -(spread + 1);
            break;
          default:
            // Rare half turns break up a long run of unchanged bytes, so repeats meet single
            // changes of width 7.
            value += rng() % 300 == 0 ? 128 : 0;
            break;
        }
        data.push_back(static_cast<std::uint8_t>(value));
      }
    }
    inputs.push_back({"Mixture" + std::to_string(round), std::move(data)});
  }
  for (const auto& entry : std::filesystem::directory_iterator(TARVELIN_AUDIO_FIXTURES)) {
    std::ifstream file(entry.path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() > 1000) inputs.push_back({entry.path().filename().string(), std::move(data)});
  }
  return inputs;
}

TEST(PlanOptimal, SameTotalAsTheQueueSearchOnLongInputs) {
  std::size_t fixtures = 0;
  for (const Input& input : LongInputs()) {
    SCOPED_TRACE(input.name);
    const auto plan = PlanOptimal(input.data);
    ASSERT_TRUE(PlanCodes(input.data, plan));
    EXPECT_EQ(PlanBits(plan), PlanBits(PlanOptimalReference(input.data)));
    fixtures += input.name.find("Mixture") == std::string::npos ? 1u : 0u;
  }
  // Without this the test would still pass on the mixtures alone if the directory held no usable
  // files.
  EXPECT_GE(fixtures, 4u) << "the sound fixtures were not found";
}

// Every kernel of the forward pass that runs here gives the portable one's
// plan, block for block, so the files are the same whatever the processor.
TEST(PlanOptimal, EveryKernelGivesThePortablePlan) {
  std::vector<Input> inputs = Inputs();
  for (Input& input : LongInputs()) inputs.push_back(std::move(input));
  for (const PlanKernel kernel : cpu::AllKernels<PlanKernel>()) {
    // A kernel that cannot run here falls back to the portable one, and the comparison would then
    // prove nothing.
    if (kernel == PlanKernel::Portable || !cpu::Runs(kernel)) continue;
    for (const Input& input : inputs) {
      SCOPED_TRACE(input.name + " kernel " + cpu::Name(kernel));
      const auto portable = PlanOptimalWith(PlanKernel::Portable, input.data);
      const auto seen = PlanOptimalWith(kernel, input.data);
      // Sizes must agree first, since the loop indexes both plans by the same k. Kernels must also
      // settle ties alike, which equal totals would not show.
      ASSERT_EQ(seen.size(), portable.size());
      for (std::size_t k = 0; k < seen.size(); ++k) {
        ASSERT_EQ(seen[k].runLength, portable[k].runLength) << "block " << k;
        ASSERT_EQ(seen[k].width, portable[k].width) << "block " << k;
      }
    }
  }
}

// The search runs in stretches between progress reports; a stretch edge must
// not change the plan.
TEST(PlanOptimal, ProgressReportsLeaveThePlanAlone) {
  struct Recorder final : PlanProgress {
    std::vector<std::uint64_t> done;
    void Planned(std::uint64_t d, std::uint64_t total) override {
      done.push_back(d);
      EXPECT_EQ(total, 3 * PlanProgressStep);
    }
  };
  std::mt19937 rng(11);
  // One byte more than three steps puts the last position exactly on a multiple, so the final
  // stretch, after the third report, is a single position.
  Bytes data(3 * PlanProgressStep + 1);
  int value = 0;
  // Each byte rises by 1, or by 9 about one time in five, so widths 1 and 4 compete and no repeats
  // occur.
  for (auto& byte : data) byte = static_cast<std::uint8_t>(value += rng() % 5 == 0 ? 9 : 1);
  Recorder recorder;
  const auto told = PlanOptimal(data, &recorder);
  const auto quiet = PlanOptimal(data);
  EXPECT_EQ(recorder.done, (std::vector<std::uint64_t>{PlanProgressStep, 2 * PlanProgressStep,
                                                       3 * PlanProgressStep}));
  ASSERT_EQ(told.size(), quiet.size());
  for (std::size_t k = 0; k < told.size(); ++k) {
    ASSERT_EQ(told[k].runLength, quiet[k].runLength) << k;
    ASSERT_EQ(told[k].width, quiet[k].width) << k;
  }
  EXPECT_EQ(PlanBits(quiet), PlanBits(PlanOptimalReference(data)));
}

// Hand-checked optima, so that the two searches cannot share a wrong cost.
TEST(PlanOptimal, KnownSizes) {
  struct Case {
    const char* name;
    Bytes data;
    std::uint64_t bits;
  };
  // Bits are those of the blocks alone, without the file header. In HalfTurn a single width-7
  // block would cost 12 + 4 x 8 = 44, against 38 for the split.
  const Case cases[] = {
      {"OneByte", {9}, 0},
      {"OneRepeat", {9, 9, 9}, 12},
      {"FullRepeat", Bytes(513, 9), 12},
      {"RepeatSplits", Bytes(514, 9), 24},
      // +1 -2 +4 0 0: one width-2 block (12 + 5 x 3) beats a split (12 + 9 + 12).
      {"WorkedExampleData", {0x80, 0x81, 0x7F, 0x83, 0x83, 0x83}, 27},
      // +128 needs width 7; -1, +2, -1 fit width 1 and are cheaper apart.
      {"HalfTurn", {0x00, 0x80, 0x7F, 0x81, 0x80}, 12 + 8 + 12 + 3 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanBits(PlanOptimal(c.data)), c.bits);
  }
}

}  // namespace
}  // namespace tarvelin::pack
