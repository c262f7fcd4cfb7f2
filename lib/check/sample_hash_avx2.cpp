// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// XXH3 with AVX2 (about twice the speed of its SSE2 form), for processors
// that have it. Everything xxHash defines here is static (XXH_INLINE_ALL).

#include "check/sample_hash.h"

#include "check/xxhash_inline.h"

namespace korva::check {
namespace {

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

}  // namespace

HashKernel HashKernelAvx2() {
  return HashKernel{&Reset, &Update, &Digest, &OneShot};
}

}  // namespace korva::check
