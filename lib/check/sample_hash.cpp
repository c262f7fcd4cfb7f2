// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "check/sample_hash.h"

#include <cstring>

#include "cpu/cpu_features.h"
#include "stream/format.h"

#include "check/xxhash_inline.h"

namespace korva::check {
namespace {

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

// The same hash on every processor; the vector width only sets its speed.
const HashKernel& Kernel() {
  static const HashKernel kernel = [] {
#if defined(TARVELIN_KERNELS_X86_64)
    if (tarvelin::cpu::HostFeatures().avx2) return HashKernelAvx2();
#endif
    return HashKernel{&Reset, &Update, &Digest};
  }();
  return kernel;
}

}  // namespace

SampleHash::SampleHash() {
  Kernel().reset(state_);
}

void SampleHash::Add(const std::uint8_t* bytes, std::size_t size) {
  if (size > 0) Kernel().update(state_, bytes, size);
}

std::uint64_t SampleHash::Digest(const std::uint8_t* header) const {
  SampleHash last = *this;
  last.Add(header, tarvelin::HeaderSize);
  return Kernel().digest(last.state_);
}

std::uint64_t Hash(const std::uint8_t* bytes, std::size_t size) {
  return XXH3_64bits(bytes, size);
}

std::uint64_t Checksum(const std::uint8_t* samples, std::size_t size, const std::uint8_t* header) {
  SampleHash hash;
  hash.Add(samples, size);
  return hash.Digest(header);
}

}  // namespace korva::check
