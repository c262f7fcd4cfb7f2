// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The encoder under memory pressure and with threads the system refuses:
// every allocation of a threaded run fails in turn (once, and from there on),
// then thread starts. Each run either gives the right file or reports the
// lack of memory; none aborts or hangs, and a refused thread only means
// fewer threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "korva.h"
#include "pack/encode_stream.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"
#include "testing/allocation_failures.h"

namespace tarvelin::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace pressure = ::testing::pressure;

constexpr SoundFormat Format{22050, 8, 1};
constexpr korva_format ApiFormat{22050, 8, 1};

// A random walk whose step size changes now and then.
Bytes Walk(std::size_t n) {
  std::mt19937 rng(3);
  Bytes data(n);
  int value = 128;
  int spread = 4;
  for (std::size_t k = 0; k < n; ++k) {
    if (rng() % 3000 == 0) spread = static_cast<int>(rng() % 30);
    value += std::uniform_int_distribution<int>(-spread, spread)(rng);
    data[k] = static_cast<std::uint8_t>(value);
  }
  return data;
}

Bytes Expected(const Bytes& data) {
  Bytes file;
  EXPECT_EQ(PackFile(Format, data, PlanOptimal(data), file), PackFailure::None);
  return file;
}

// Source and sink that allocate nothing themselves.
struct Io {
  const Bytes* data;
  std::size_t at = 0;
  std::uint8_t* out;
  std::size_t capacity;
  std::size_t written = 0;

  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& self = *static_cast<Io*>(context);
    const std::size_t n = std::min(size, self.data->size() - self.at);
    std::copy_n(self.data->data() + self.at, n, buffer);
    self.at += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  static bool Write(void* context, const std::uint8_t* bytes, std::size_t size) {
    auto& self = *static_cast<Io*>(context);
    if (size > self.capacity - self.written) return false;
    std::copy_n(bytes, size, self.out + self.written);
    self.written += size;
    return true;
  }
};

// One run of EncodeStream on four threads with short pieces; true when it
// gave the expected file, false when it reported the lack of memory.
bool EncodedOnThreads(const Bytes& data, const Bytes& expected, Bytes& room) {
  Io io{&data, 0, room.data() + HeaderSize, room.size() - HeaderSize};
  EncodeOptions options;
  options.format = Format;
  options.threads = 4;
  options.pieceBytes = 5000;
  const EncodeResult result = EncodeStream({&io, &Io::Read}, {&io, &Io::Write}, options);
  if (result.failure != EncodeFailure::None) {
    EXPECT_EQ(result.failure, EncodeFailure::NoMemory);
    return false;
  }
  std::copy(result.header.begin(), result.header.end(), room.begin());
  EXPECT_EQ(HeaderSize + io.written, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), room.begin()));
  return true;
}

TEST(EncodeUnderPressure, EveryAllocationOfAThreadedRunMayFail) {
  const Bytes data = Walk(60000);
  const Bytes expected = Expected(data);
  Bytes room(expected.size() + 64);
  for (const bool persist : {false, true}) {
    SCOPED_TRACE(persist ? "from the k-th on" : "the k-th alone");
    unsigned failed = 0;
    for (std::uint64_t k = 1;; ++k) {
      pressure::FailAllocation(k, persist);
      const bool ok = EncodedOnThreads(data, expected, room);
      const std::uint64_t seen = pressure::StopFailingAllocations();
      if (::testing::Test::HasFailure()) FAIL() << "allocation " << k;
      failed += ok ? 0 : 1;
      if (seen < k) break;  // no k-th allocation: every one has failed once
    }
    EXPECT_GT(failed, 10u);
  }
}

TEST(EncodeUnderPressure, RefusedThreadsMeanFewerThreads) {
  const Bytes data = Walk(60000);
  const Bytes expected = Expected(data);
  Bytes room(expected.size() + 64);
  for (const bool persist : {false, true}) {
    for (std::uint64_t k = 1; k <= 3; ++k) {  // four threads: three helpers
      SCOPED_TRACE(std::to_string(k) + (persist ? " and later" : " alone"));
      pressure::FailThreadStart(k, persist);
      EXPECT_TRUE(EncodedOnThreads(data, expected, room));
      EXPECT_GE(pressure::StopFailingThreadStarts(), k);
    }
  }
}

int EncodeWith(const Bytes& data, const korva_encode_options& options, Bytes& room,
               std::size_t& size) {
  return korva_encode_with(data.data(), data.size(), &ApiFormat, &options, room.data(), room.size(),
                           &size);
}

int EncodeStreamed(const Bytes& data, const korva_encode_options& options, Bytes& room,
                   std::size_t& size) {
  Io io{&data, 0, room.data() + HeaderSize, room.size() - HeaderSize};
  const int status = korva_encode_stream(
      [](void* user, void* buffer, std::size_t n) -> long long {
        return Io::Read(user, static_cast<std::uint8_t*>(buffer), n);
      },
      [](void* user, const void* bytes, std::size_t n) {
        return Io::Write(user, static_cast<const std::uint8_t*>(bytes), n) ? 0 : 1;
      },
      &io, &ApiFormat, &options, 0, room.data());
  size = HeaderSize + io.written;
  return status;
}

// The public functions that start threads: korva_encode_with on a long
// input, korva_encode_stream of unknown length once 4 MiB are read.
TEST(EncodeUnderPressure, PublicFunctionsReportTheLackOfMemory) {
  const Bytes data = Walk((std::size_t{9} << 19) + 12345);  // 4.5 MiB and a bit
  const Bytes expected = Expected(data);
  Bytes room(korva_encode_bound(data.size()));
  const korva_encode_options options{4, nullptr, nullptr, 0};
  struct Case {
    const char* name;
    int (*encode)(const Bytes&, const korva_encode_options&, Bytes&, std::size_t&);
  };
  const Case cases[] = {{"korva_encode_with", &EncodeWith},
                        {"korva_encode_stream", &EncodeStreamed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned failed = 0;
    for (std::uint64_t k = 1;; ++k) {
      std::size_t size = 0;
      pressure::FailAllocation(k);
      const int status = c.encode(data, options, room, size);
      const std::uint64_t seen = pressure::StopFailingAllocations();
      if (status == KORVA_OK) {
        ASSERT_EQ(size, expected.size()) << k;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), room.begin())) << k;
      } else {
        ASSERT_EQ(status, KORVA_ERR_NO_MEMORY) << k;
        ++failed;
      }
      if (seen < k) break;
    }
    EXPECT_GT(failed, 5u);
    // Threads refused from the first on: the calling thread does it all.
    std::size_t size = 0;
    pressure::FailThreadStart(1, true);
    EXPECT_EQ(c.encode(data, options, room, size), KORVA_OK);
    pressure::StopFailingThreadStarts();
    EXPECT_EQ(size, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), room.begin()));
  }
}

}  // namespace
}  // namespace tarvelin::pack
