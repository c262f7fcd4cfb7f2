// libFuzzer target: arbitrary bytes as a compressed file, decoded by the
// literal core and by every fast kernel (and the portable one built for the
// other byte order), in memory. Any difference in the bytes written, the
// progress calls or the failure aborts. Each input is
// also run on a disk that fills up part-way and with reads that fail from a
// position inside the file, both picked from the input's own bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fast/core_comparison.h"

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

void Compare(std::span<const std::uint8_t> file, const Conditions& conditions) {
  static const std::vector<Core> kernels = tarvelin::fast::KernelsUnderTest();
  const Observed reference = Observe(file, conditions, tarvelin::fast::ReferenceCore());
  for (const Core& kernel : kernels) {
    const Observed fast = Observe(file, conditions, kernel);
    if (fast.failure != reference.failure) Report("failure", conditions, kernel, reference, fast);
    if (fast.written != reference.written) Report("output", conditions, kernel, reference, fast);
    if (fast.progress != reference.progress)
      Report("progress", conditions, kernel, reference, fast);
    if (!(fast == reference)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < tarvelin::HeaderSize) return 0;
  const std::span<const std::uint8_t> file(data, size);
  Compare(file, {});

  // The last two bytes choose where the disk fills up (in output bytes, up
  // to a few chunks) and where reads start failing (a file position).
  const unsigned a = data[size - 1];
  const unsigned b = data[size - 2];
  Conditions shortDisk;
  shortDisk.sinkCapacity = (a * 1237u + b * 7u) % (5 * 16001u);
  Compare(file, shortDisk);
  Conditions failingReads;
  failingReads.failReadsFrom = static_cast<std::int64_t>(15 + (a << 8 | b) % (size - 14));
  Compare(file, failingReads);
  return 0;
}
