// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>

namespace korva::check {

// The checksum a check record holds (algorithm 1): the sample bytes in
// segments of SegmentBytes (the last one shorter; none for no samples), each
// hashed with XXH3 (64 bits, seed 0); then XXH3 of those hashes, each as 8
// bytes little-endian, followed by the file's 15 header bytes. Segments can
// be hashed apart, on several threads, after a parallel decoding; the header
// goes last so that a writer that learns DataLength only at the end still
// hashes in one pass.
inline constexpr std::size_t SegmentBytes = std::size_t{1} << 20;

class SampleHash {
 public:
  SampleHash();
  // Large pieces are hashed on up to `threads` threads (as
  // korva_decode_options counts them).
  void Add(const std::uint8_t* bytes, std::size_t size, int threads = 1);
  // The bytes still to add before the segment begun is whole (0 at a
  // segment's start).
  std::size_t ToSegmentEnd() const { return fill_ == 0 ? 0 : SegmentBytes - fill_; }
  // Adds whole segments hashed elsewhere (each Hash of SegmentBytes bytes),
  // at a segment's start: the same as adding their bytes.
  void AddSegmentHashes(const std::uint64_t* hashes, std::size_t count);
  // The checksum of the bytes added so far followed by header[0 .. 15); the
  // running hash is left as it is.
  std::uint64_t Digest(const std::uint8_t* header) const;

 private:
  void AddInOrder(const std::uint8_t* bytes, std::size_t size);
  void AddSegmentHash(std::uint64_t hash);

  alignas(64) unsigned char segment_[576];  // xxHash's XXH3_state_t
  alignas(64) unsigned char outer_[576];
  std::size_t fill_ = 0;  // bytes of the current segment added
};

// The checksum of samples[0 .. size) and the header, on up to `threads`
// threads for large inputs.
std::uint64_t Checksum(const std::uint8_t* samples, std::size_t size, const std::uint8_t* header,
                       int threads = 1);

// XXH3 (64 bits, seed 0) of a few bytes at once.
std::uint64_t Hash(const std::uint8_t* bytes, std::size_t size);

// The hashing as the processor runs it best (sample_hash.cpp chooses).
// `state` is an XXH3_state_t.
struct HashKernel {
  void (*reset)(void* state);
  void (*update)(void* state, const void* bytes, std::size_t size);
  std::uint64_t (*digest)(const void* state);
  std::uint64_t (*hash)(const void* bytes, std::size_t size);
};
HashKernel HashKernelAvx2();

}  // namespace korva::check
