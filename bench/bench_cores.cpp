// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Decoding speed of the literal core and of each fast kernel, in memory, in
// bytes of output per second, with memcpy of the same size as the ceiling.
// The output goes to a sink that only counts it, so the figures are the
// cores' own. Realistic: the corpus encoded by korva, repeated to at
// least 200 MB of output (the source is printed at start). Worst: the
// costliest block mixes (realistic_stream.h). Width: one DeltaWidth, blocks
// of 512 random codes. bench/figures.py runs them with the end-to-end
// timings and prints one table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fast/decompress_fast.h"
#include "korva.h"
#include "realistic_stream.h"
#include "reference/decompress.h"
#include "stream/memory_io.h"

namespace tarvelin::bench {
namespace {

constexpr std::int64_t RealisticBytes = 200'000'000;
constexpr std::int64_t WidthBytes = 32'000'000;
constexpr std::int64_t WorstBytes = 16'000'000;

class CountingSink final : public ByteSink {
 public:
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    total += bytes.size();
    return bytes.size();
  }
  std::size_t total = 0;
};

}  // namespace

const RealisticStream& Realistic() {
  static const RealisticStream stream = [] {
    RealisticStream s = BuildRealisticStream(RealisticBytes);
    std::fprintf(stderr, "realistic stream: %lld output bytes from %zu compressed; %s\n",
                 static_cast<long long>(s.outputBytes), s.file.size(), s.source.c_str());
    return s;
  }();
  return stream;
}

namespace {

const std::vector<std::uint8_t>& Width(unsigned width) {
  static std::vector<std::uint8_t> streams[8];
  if (streams[width].empty()) streams[width] = WidthStream(width, WidthBytes);
  return streams[width];
}

const std::vector<std::uint8_t>& WorstCase(Worst kind) {
  static std::vector<std::uint8_t> streams[2];
  auto& stream = streams[static_cast<int>(kind)];
  if (stream.empty()) stream = WorstStream(kind, WorstBytes);
  return stream;
}

// The benchmarks' core argument: 0 the literal decoder, then each kernel.
constexpr FastKernel Kernels[] = {FastKernel::Portable, FastKernel::X86Bmi2, FastKernel::X86Avx2,
                                  FastKernel::X86Avx512};
constexpr int CoreCount = 1 + static_cast<int>(std::size(Kernels));

void Decode(benchmark::State& state, int core, const std::vector<std::uint8_t>& file,
            std::int64_t outputBytes) {
  const bool literal = core == 0;
  const FastKernel kernel = literal ? FastKernel::Portable : Kernels[core - 1];
  state.SetLabel(literal ? "literal" : FastKernelName(kernel));
  if (!FastKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const StreamHeader header = ParseStreamHeader(std::span(file).first<HeaderSize>());
  static fast::FastState decoderState;
  for (auto _ : state) {
    MemorySource source(file);
    CountingSink sink;
    NoProgress progress;
    const Failure failure = literal ? Decompress(header, source, source.Size(), sink, progress)
                                    : DecompressFastWith(kernel, decoderState, header, source,
                                                         source.Size(), sink, progress);
    if (failure != Failure::None || static_cast<std::int64_t>(sink.total) != outputBytes) {
      state.SkipWithError("decoding failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * outputBytes);
}

void BM_Realistic(benchmark::State& state) {
  const RealisticStream& s = Realistic();
  Decode(state, static_cast<int>(state.range(0)), s.file, s.outputBytes);
}

void BM_Worst(benchmark::State& state) {
  const auto kind = static_cast<Worst>(state.range(1));
  Decode(state, static_cast<int>(state.range(0)), WorstCase(kind), WorstBytes);
}

void BM_Width(benchmark::State& state) {
  const auto width = static_cast<unsigned>(state.range(1));
  Decode(state, static_cast<int>(state.range(0)), Width(width), WidthBytes);
}

// korva_decode_with in memory on the realistic stream, by thread count.
void BM_DecodeThreads(benchmark::State& state) {
  const RealisticStream& s = Realistic();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(s.outputBytes));
  const korva_decode_options options{static_cast<int>(state.range(0))};
  for (auto _ : state) {
    std::size_t written = 0;
    if (korva_decode_with(s.file.data(), s.file.size(), &options, out.data(), out.size(),
                          &written) != KORVA_OK) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(state.range(0)) + " threads");
  state.SetBytesProcessed(state.iterations() * s.outputBytes);
}

void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> from(size, 1);
  std::vector<std::uint8_t> to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_Memcpy)->Arg(RealisticBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Realistic)
    ->ArgName("core")
    ->DenseRange(0, CoreCount - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Worst)
    ->ArgNames({"core", "kind"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, CoreCount - 1, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Width)
    ->ArgNames({"core", "width"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, CoreCount - 1, 1), {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelin::bench

// `--write_realistic=PATH` writes the realistic stream to PATH instead, for
// bench/e2e.sh; anything else goes to Google Benchmark.
int main(int argc, char** argv) {
  const std::string_view flag = "--write_realistic=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, flag.size()) != flag) continue;
    const std::string path(arg.substr(flag.size()));
    const auto& stream = tarvelin::bench::Realistic();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr &&
                    std::fwrite(stream.file.data(), 1, stream.file.size(), f) == stream.file.size();
    return (f != nullptr && std::fclose(f) == 0 && ok) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
