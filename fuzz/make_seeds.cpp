// Writes a seed corpus of generated streams into the directory given as the
// first argument: every width, short and long runs, streams cut short, and
// streams long enough to cross an input window.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fast/stream_generator.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s seed-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937 rng(1234);
  int written = 0;
  for (int n = 0; n < 48; ++n) {
    tarvelin::testing::StreamBuilder builder(0, static_cast<std::uint8_t>(rng()));
    tarvelin::fast::BlockMix mix;
    mix.maxRunLength = n % 3 == 0 ? 512 : 40;
    const unsigned blocks = n < 40 ? 1 + static_cast<unsigned>(n) : 900;
    const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(builder, rng, blocks, mix);
    builder.Header().DataLength = static_cast<std::int32_t>(1 + yield - (n % 4 == 1 ? 1 : 0));
    std::vector<std::uint8_t> file = builder.File();
    if (n % 5 == 2) file.resize(file.size() - 1);
    if (!WriteFile(dir + "/generated-" + std::to_string(n) + ".kor", file)) return 1;
    ++written;
  }
  std::printf("%d seeds written to %s\n", written, dir.c_str());
  return 0;
}
