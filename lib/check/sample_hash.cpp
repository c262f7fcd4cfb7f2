// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "check/sample_hash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/format.h"
#include "cpu/cpu_features.h"
#include "fast/parallel_blocks.h"

#include "check/xxhash_inline.h"

namespace korva::check {
namespace {

// Computes the checksum in two levels. Samples are cut into segments of SegmentBytes, each hashed
// by itself, and the segment hashes go in order into an outer hash that ends with the header.
// Segments can therefore be hashed on several threads, or elsewhere, without changing the result.
// segment_ and outer_ are raw storage for the library's state, which this assertion keeps large
// enough.
static_assert(sizeof(XXH3_state_t) <= 576 && alignof(XXH3_state_t) <= 64,
              "SampleHash holds an XXH3_state_t");

void Reset(void* state) {
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state));
}
void Update(void* state, const void* bytes, std::size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes, size);
}
std::uint64_t Digest(const void* state) {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state));
}
std::uint64_t OneShot(const void* bytes, std::size_t size) {
  return XXH3_64bits(bytes, size);
}

// The same hash on every processor; the vector width only sets its speed.
const HashKernel& Kernel() {
  // Chosen once; C++ makes this initialization safe when several threads arrive together.
  static const HashKernel kernel = [] {
#if defined(TARVELIN_KERNELS_X86_64)
    if (tarvelin::cpu::HostFeatures().avx2) return HashKernelAvx2();
#endif
    return HashKernel{&Reset, &Update, &Digest, &OneShot};
  }();
  return kernel;
}

// Below this many samples the threads do not pay.
constexpr std::size_t ParallelHashFrom = 8 * SegmentBytes;

// hashes[k] for the `count` whole segments at bytes, on up to `threads`
// threads; false (nothing done) when there is no point or no memory.
bool HashSegments(const std::uint8_t* bytes, std::size_t count, int threads,
                  std::unique_ptr<std::uint64_t[]>& hashes) {
  if (count * SegmentBytes < ParallelHashFrom) return false;
  // The limit of 16 matches the arrays pool and started below.
  const unsigned parts = std::min(tarvelin::fast::DecodeThreads(threads), 16u);
  if (parts < 2) return false;
  // No memory is not an error here: the caller then hashes the same bytes in order.
  hashes.reset(new (std::nothrow) std::uint64_t[count]);
  if (!hashes) return false;
  // Threads take contiguous runs of segments; one that cannot start leaves
  // its run to the calling thread.
  const auto run = [&](unsigned part) {
    // Neighbouring runs share their bounds, so no segment is missed or done twice: 9 segments in 4
    // parts give 0-1, 2-3, 4-5 and 6-8.
    for (std::size_t k = count * part / parts; k < count * (part + 1) / parts; ++k) {
      hashes[k] = Kernel().hash(bytes + k * SegmentBytes, SegmentBytes);
    }
  };
  std::thread pool[16];
  bool started[16] = {};
  for (unsigned t = 1; t < parts; ++t) {
    // An exception leaving this loop would destroy running threads unjoined and end the program.
    try {
      pool[t] = std::thread(run, t);
      started[t] = true;
    } catch (...) {
    }
  }
  run(0);
  // All runs must be over before returning, since they refer to locals and fill hashes.
  for (unsigned t = 1; t < parts; ++t) {
    if (started[t]) {
      pool[t].join();
    } else {
      run(t);
    }
  }
  return true;
}

}  // namespace

SampleHash::SampleHash() {
  Kernel().reset(segment_);
  Kernel().reset(outer_);
}

void SampleHash::AddSegmentHash(std::uint64_t hash) {
  // Fixed little-endian order keeps the checksum the same on every host.
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(hash >> (8 * i));
  Kernel().update(outer_, bytes, sizeof bytes);
}

void SampleHash::Add(const std::uint8_t* bytes, std::size_t size, int threads) {
  // Fills an open segment first, because HashSegments must begin on a segment boundary. A small
  // input with no segment open is taken here whole.
  if (fill_ > 0 || size < ParallelHashFrom) {
    const std::size_t first = std::min(size, fill_ > 0 ? SegmentBytes - fill_ : size);
    AddInOrder(bytes, first);
    bytes += first;
    size -= first;
  }
  std::unique_ptr<std::uint64_t[]> hashes;
  if (const std::size_t whole = size / SegmentBytes; HashSegments(bytes, whole, threads, hashes)) {
    for (std::size_t k = 0; k < whole; ++k) AddSegmentHash(hashes[k]);
    bytes += whole * SegmentBytes;
    size -= whole * SegmentBytes;
  }
  // The tail below one segment, or everything left if HashSegments declined.
  AddInOrder(bytes, size);
}

// Needs fill_ to be 0 and hashes of full segments in order, as it leaves an open segment
// untouched.
void SampleHash::AddSegmentHashes(const std::uint64_t* hashes, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) AddSegmentHash(hashes[k]);
}

void SampleHash::AddInOrder(const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, SegmentBytes - fill_);
    if (fill_ == 0 && n == SegmentBytes) {
      AddSegmentHash(Kernel().hash(bytes, n));  // a whole segment at once
    } else {
      Kernel().update(segment_, bytes, n);
      fill_ += n;
      if (fill_ == SegmentBytes) {
        AddSegmentHash(Kernel().digest(segment_));
        Kernel().reset(segment_);
        fill_ = 0;
      }
    }
    bytes += n;
    size -= n;
  }
}

std::uint64_t SampleHash::Digest(const std::uint8_t* header) const {
  // Works on a copy, so more samples can be added after a digest.
  SampleHash last = *this;
  // Only a segment with bytes in it is closed; a length that is an exact multiple adds no empty
  // one.
  if (last.fill_ > 0) last.AddSegmentHash(Kernel().digest(last.segment_));
  Kernel().update(last.outer_, header, tarvelin::HeaderSize);
  return Kernel().digest(last.outer_);
}

std::uint64_t Checksum(const std::uint8_t* samples, std::size_t size, const std::uint8_t* header,
                       int threads) {
  SampleHash hash;
  hash.Add(samples, size, threads);
  return hash.Digest(header);
}

std::uint64_t Hash(const std::uint8_t* bytes, std::size_t size) {
  return Kernel().hash(bytes, size);
}

}  // namespace korva::check
