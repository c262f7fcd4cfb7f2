// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Sizes and encoding speed of the optimal and the greedy plan for each sound
// file named, one tab-separated line per file. bench/pack/figures.py adds
// the general-purpose compressors and prints the table.
//
//   korva_pack_bench [-8] [-m] [-r runs] [-p pcm_dir] file...
//
// With -p the sample bytes of each file go to pcm_dir/<name>.pcm, for the
// other compressors to take the very same bytes.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_input.h"
#include "pack/greedy_plan.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace korva::pack;

// The last component of the path without its last extension: "a/b.tar.wav" gives "b.tar". A dot in
// first place isn't taken for an extension, so ".wav" stays whole instead of becoming an empty
// name.
std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The best of `runs` timings of a whole in-memory encode: plan and file.
template <typename Planner>
double EncodeSeconds(const sound_input::Sound& audio, std::span<const std::uint8_t> samples,
                     Planner plan, int runs, std::size_t& fileBytes) {
  // Larger than a real timing, so the first run replaces it. The caller must pass at least one
  // run, or this value comes back and fileBytes is left unset.
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    // A fresh vector each time, so every run pays for growing the file from nothing. It and the
    // plan are freed after the clock has stopped.
    std::vector<std::uint8_t> file;
    const auto start = Clock::now();
    const auto blocks = plan(samples);
    PackFile(
        SoundFormat{audio.format.sample_rate, static_cast<unsigned>(audio.format.bits_per_sample),
                    static_cast<unsigned>(audio.format.channels)},
        samples, blocks, file);
    const auto stop = Clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
    // Each run overwrites the size with its own, so the last run's remains.
    fileBytes = file.size();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  sound_input::ReadOptions options;
  int runs = 5;
  std::string pcmDir;
  int k = 1;
  // Options end at the first argument without a dash. -r and -p take the next argument by
  // advancing k themselves; as the very last argument they fail the k + 1 test and end in the
  // usage message.
  for (; k < argc && argv[k][0] == '-'; ++k) {
    const std::string arg = argv[k];
    if (arg == "-8") {
      options.eightBit = true;
    } else if (arg == "-m") {
      options.mono = true;
    } else if (arg == "-r" && k + 1 < argc) {
      // atoi gives 0 for text that is not a number, and the clamp turns that into one run, which
      // EncodeSeconds needs.
      runs = std::max(1, std::atoi(argv[++k]));
    } else if (arg == "-p" && k + 1 < argc) {
      pcmDir = argv[++k];
    } else {
      std::fprintf(stderr, "usage: korva_pack_bench [-8] [-m] [-r runs] [-p pcm_dir] file...\n");
      return 2;
    }
  }
  // The columns must stay in the order of the printf at the end of the loop. Messages go to
  // stderr, so stdout holds only the table.
  std::printf(
      "clip\tfile_bytes\tpcm_bytes\tbits\tchannels\trate\toptimal_bytes\tgreedy_bytes\t"
      "optimal_MBps\tgreedy_MBps\n");
  // A file that can't be read sets this to 1 and the loop goes on with the next, so the table may
  // be partial while the exit code still tells of the failure.
  int status = 0;
  for (; k < argc; ++k) {
    const std::string path = argv[k];
    sound_input::SoundReader reader;
    sound_input::Sound audio;
    std::vector<std::uint8_t> samples;
    sound_input::ReadResult result = reader.Open(path, options, audio);
    // Reading starts only if opening worked, and both outcomes land in the same result, so the one
    // check below covers either failure.
    if (result.status == sound_input::ReadStatus::Ok) result = ReadAll(reader, samples);
    if (result.status != sound_input::ReadStatus::Ok) {
      std::fprintf(stderr, "korva_pack_bench: %s: %s\n", path.c_str(),
                   korva_cli::Describe(result, audio).c_str());
      status = 1;
      continue;
    }
    if (!pcmDir.empty()) {
      // pcmDir must exist already, since fopen creates the file but not the directory. A failure
      // here ends the program at once, unlike an unreadable input.
      const std::string out = pcmDir + "/" + BaseName(path) + ".pcm";
      FILE* f = std::fopen(out.c_str(), "wb");
      if (f == nullptr || std::fwrite(samples.data(), 1, samples.size(), f) != samples.size()) {
        std::fprintf(stderr, "korva_pack_bench: cannot write %s\n", out.c_str());
        return 1;
      }
      std::fclose(f);
    }
    // The input's size on disk, container included, while samples.size() counts the sample bytes
    // after any -8 or -m conversion.
    struct stat st {};
    stat(path.c_str(), &st);
    std::size_t optimalBytes = 0;
    std::size_t greedyBytes = 0;
    const double optimal = EncodeSeconds(
        audio, samples, [](std::span<const std::uint8_t> d) { return PlanOptimal(d); }, runs,
        optimalBytes);
    const double greedy = EncodeSeconds(
        audio, samples, [](std::span<const std::uint8_t> d) { return PlanGreedy(d); }, runs,
        greedyBytes);
    // Speeds are in sample bytes, not compressed bytes, and in units of 10^6: 22,050,000 bytes in
    // 0.5 s print as 44.1.
    const double mb = static_cast<double>(samples.size()) / 1e6;
    std::printf("%s\t%lld\t%zu\t%d\t%d\t%d\t%zu\t%zu\t%.1f\t%.1f\n", BaseName(path).c_str(),
                static_cast<long long>(st.st_size), samples.size(), audio.format.bits_per_sample,
                audio.format.channels, audio.format.sample_rate, optimalBytes, greedyBytes,
                mb / optimal, mb / greedy);
  }
  return status;
}
