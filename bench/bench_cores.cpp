// Decoding speed of the literal core and of each fast kernel, in memory, in
// bytes of output per second, with memcpy of the same size as the ceiling.
// The output goes to a sink that only counts it, so the figures are the
// cores' own. Realistic: the corpus encoded by korva, repeated to at
// least 200 MB of output (the source is printed at start). Width: one
// DeltaWidth, blocks of 512 random codes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fast/decompress_fast.h"
#include "realistic_stream.h"
#include "stream/decompress.h"
#include "stream/memory_io.h"

namespace tarvelin::bench {
namespace {

constexpr std::int64_t RealisticBytes = 200'000'000;
constexpr std::int64_t WidthBytes = 32'000'000;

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

enum Core { Literal, Portable, X86 };

void Decode(benchmark::State& state, Core core, const std::vector<std::uint8_t>& file,
            std::int64_t outputBytes) {
  if (core == X86 && !FastKernelAvailable(FastKernel::X86Bmi2)) {
    state.SkipWithError("no BMI2 on this CPU");
    return;
  }
  const StreamHeader header = ParseStreamHeader(std::span(file).first<HeaderSize>());
  static fast::FastState decoderState;
  for (auto _ : state) {
    MemorySource source(file);
    CountingSink sink;
    NoProgress progress;
    const Failure failure =
        core == Literal
            ? Decompress(header, source, source.Size(), sink, progress)
            : DecompressFastWith(core == X86 ? FastKernel::X86Bmi2 : FastKernel::Portable,
                                 decoderState, header, source, source.Size(), sink, progress);
    if (failure != Failure::None || static_cast<std::int64_t>(sink.total) != outputBytes) {
      state.SkipWithError("decoding failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * outputBytes);
}

void BM_Realistic(benchmark::State& state) {
  const RealisticStream& s = Realistic();
  Decode(state, static_cast<Core>(state.range(0)), s.file, s.outputBytes);
}

void BM_Width(benchmark::State& state) {
  const auto width = static_cast<unsigned>(state.range(1));
  Decode(state, static_cast<Core>(state.range(0)), Width(width), WidthBytes);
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

// Core: 0 literal, 1 portable kernel, 2 x86 kernel.
BENCHMARK(BM_Memcpy)->Arg(RealisticBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Realistic)->ArgName("core")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Width)
    ->ArgNames({"core", "width"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}})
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
