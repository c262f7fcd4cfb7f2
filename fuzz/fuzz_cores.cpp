// libFuzzer target: the differential comparison. Arbitrary bytes as a
// compressed file (see fuzz_case.h), decoded in memory by the literal core
// and by every fast kernel the CPU can run (and the portable one built for
// the other byte order). Any difference in the bytes written, the progress
// calls or the failure aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fuzz_case.h"

namespace {

using tarvelin::fast::Conditions;
using tarvelin::fast::Core;
using tarvelin::fast::Observe;
using tarvelin::fast::Observed;

void Report(const char* what, const Conditions& c, const Core& core, const Observed& reference,
            const Observed& fast) {
  std::fprintf(stderr,
               "difference in %s (kernel %s, capacity %zu, reads failing from %lld): "
               "failure %d/%d, %zu/%zu bytes, %zu/%zu progress calls\n",
               what, core.name.c_str(), c.sinkCapacity, static_cast<long long>(c.failReadsFrom),
               static_cast<int>(reference.failure), static_cast<int>(fast.failure),
               reference.written.size(), fast.written.size(), reference.progress.size(),
               fast.progress.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < tarvelin::HeaderSize) return 0;
  static const std::vector<Core> kernels = tarvelin::fast::KernelsUnderTest();
  const tarvelin::fuzz::Case c = tarvelin::fuzz::ReadCase(std::span(data, size));
  const Observed reference = Observe(c.file, c.conditions, tarvelin::fast::ReferenceCore());
  for (const Core& kernel : kernels) {
    const Observed fast = Observe(c.file, c.conditions, kernel);
    if (fast == reference) continue;
    if (fast.failure != reference.failure) Report("failure", c.conditions, kernel, reference, fast);
    if (fast.written != reference.written) Report("output", c.conditions, kernel, reference, fast);
    if (fast.progress != reference.progress)
      Report("progress", c.conditions, kernel, reference, fast);
    std::abort();
  }
  return 0;
}
