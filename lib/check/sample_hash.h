// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>

namespace korva::check {

// The checksum a check record holds: XXH3 (64 bits, seed 0) of the sample
// bytes in order, then of the file's 15 header bytes. The header goes last
// so that a writer that learns DataLength only at the end (a stream of
// unknown length) still hashes in one pass.
class SampleHash {
 public:
  SampleHash();
  void Add(const std::uint8_t* bytes, std::size_t size);
  // The checksum of the bytes added so far followed by header[0 .. 15); the
  // running hash is left as it is.
  std::uint64_t Digest(const std::uint8_t* header) const;

 private:
  alignas(64) unsigned char state_[576];  // xxHash's XXH3_state_t
};

std::uint64_t Checksum(const std::uint8_t* samples, std::size_t size, const std::uint8_t* header);

// XXH3 (64 bits, seed 0) of a few bytes at once.
std::uint64_t Hash(const std::uint8_t* bytes, std::size_t size);

// One block of hashing work as the processor runs it best (sample_hash.cpp
// chooses). `state` is an XXH3_state_t.
struct HashKernel {
  void (*reset)(void* state);
  void (*update)(void* state, const void* bytes, std::size_t size);
  std::uint64_t (*digest)(const void* state);
};
HashKernel HashKernelAvx2();

}  // namespace korva::check
