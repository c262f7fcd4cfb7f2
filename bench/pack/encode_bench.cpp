// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Whole-process speed and peak memory of the encoders on one long sound file,
// side by side in one run: the streaming optimal encoder on one thread and on
// several, the whole-file optimal planner, and the greedy planner as a
// yardstick, all reading the WAV's bytes the same way (korva's sample
// reader, sound_reader.h); and the korva program as it is, when it is
// built. Each encode runs in a child process of its own (this program
// again), timed from fork to exit; peak RSS is the child's. The output goes
// to a file (not synced, except by korva) and the optimal outputs are
// compared byte for byte.
//
//   encode_bench [-r runs] [-o dir] input.wav [threads...]   the table
//   encode_bench make output.wav megabytes clip...            a long input
//
// `make` reads the clips as 8-bit mono (as korva -8 -m would), joins
// them, and repeats the whole with a different gain and offset each time
// until the given size: real sound, never the same bytes twice.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "pack/encode_stream.h"
#include "pack/greedy_plan.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"
#include "sound_stream.h"

namespace {

using namespace korva::pack;

int Fail(const std::string& message) {
  std::fprintf(stderr, "encode_bench: %s\n", message.c_str());
  return 1;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int Make(const std::string& out, double megabytes, int count, char** clips) {
  std::vector<std::uint8_t> sound;
  for (int k = 0; k < count; ++k) {
    sound_input::SoundReader reader;
    sound_input::Sound audio;
    std::vector<std::uint8_t> samples;
    auto result = reader.Open(clips[k], {true, true}, audio);
    if (result.status == sound_input::ReadStatus::Ok) result = ReadAll(reader, samples);
    if (result.status != sound_input::ReadStatus::Ok) {
      return Fail(std::string(clips[k]) + ": " + korva_cli::Describe(result, audio));
    }
    sound.insert(sound.end(), samples.begin(), samples.end());
  }
  if (sound.empty()) return Fail("no clips");
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return Fail(out + ": " + sf_strerror(nullptr));
  const auto target = static_cast<std::uint64_t>(megabytes * 1e6);
  std::vector<std::uint8_t> pass(sound.size());
  for (std::uint64_t written = 0, round = 0; written < target; ++round) {
    const double gain = 0.75 + 0.5 * std::fmod(static_cast<double>(round) * 0.618034, 1.0);
    const int offset = static_cast<int>(round * 7 % 9) - 4;
    for (std::size_t k = 0; k < sound.size(); ++k) {
      const double level = 128.0 + (sound[k] - 128.0) * gain + offset;
      pass[k] = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
    }
    const auto n = static_cast<sf_count_t>(std::min<std::uint64_t>(pass.size(), target - written));
    if (sf_write_raw(file, pass.data(), n) != n) return Fail(out + ": write error");
    written += static_cast<std::uint64_t>(n);
  }
  sf_close(file);
  return 0;
}

struct FileSink {
  int fd;
  static bool Write(void* context, const std::uint8_t* bytes, std::size_t size) {
    return WriteAll(static_cast<FileSink*>(context)->fd, bytes, size);
  }
};

// One encode, in this process: "stream" (with threads), "whole" or "greedy".
int Child(const std::string& mode, unsigned threads, const std::string& in,
          const std::string& out) {
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return Fail(out + ": cannot create");
  if (mode == "stream") {
    korva::bench::SoundStream sound;
    std::string error;
    if (!sound.Open(in, error)) return Fail(in + ": " + error);
    // The header goes in front once the stream is complete.
    const std::uint8_t room[korva::HeaderSize] = {};
    if (!WriteAll(fd, room, sizeof room)) return Fail(out + ": write error");
    FileSink sink{fd};
    EncodeOptions options;
    options.format = sound.Format();
    options.threads = threads;
    const EncodeResult result = EncodeStream(sound.Source(), {&sink, &FileSink::Write}, options);
    if (result.failure != EncodeFailure::None) return Fail(in + ": encoding failed");
    if (pwrite(fd, result.header.data(), result.header.size(), 0) !=
        static_cast<ssize_t>(result.header.size())) {
      return Fail(out + ": write error");
    }
  } else {
    // The whole input in memory, read the same way.
    korva::bench::SoundStream sound;
    std::string error;
    if (!sound.Open(in, error)) return Fail(in + ": " + error);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(sound.Bytes()));
    const EncodeSource source = sound.Source();
    std::size_t got = 0;
    for (std::ptrdiff_t n = 1; n > 0 && got < data.size(); got += static_cast<std::size_t>(n)) {
      n = source.read(source.context, data.data() + got, data.size() - got);
      if (n < 0) return Fail(in + ": read error");
    }
    data.resize(got);
    const auto plan = mode == "greedy" ? PlanGreedy(data) : PlanOptimal(data);
    std::vector<std::uint8_t> file;
    PackFile(sound.Format(), data, plan, file);
    if (!WriteAll(fd, file.data(), file.size())) return Fail(out + ": write error");
  }
  return close(fd) == 0 ? 0 : Fail(out + ": write error");
}

// korva, built into the same directory as this program.
std::string KorvaBeside(const char* self) {
  const std::string path = self;
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/korva";
}

struct Run {
  double seconds;
  double peakMegabytes;
  bool ok;
};

Run Spawn(const char* self, const std::string& mode, unsigned threads, const std::string& in,
          const std::string& out) {
  const std::string threadText = std::to_string(threads);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (mode == "korva") {
      const std::string program = KorvaBeside(self);
      execl(program.c_str(), program.c_str(), "-f", "-o", out.c_str(), in.c_str(),
            static_cast<char*>(nullptr));
    } else {
      execl(self, self, "child", mode.c_str(), threadText.c_str(), in.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(stop - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

bool SameFile(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

long long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "child") {
    return Child(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4], argv[5]);
  }
  if (argc >= 5 && std::string(argv[1]) == "make") {
    return Make(argv[2], std::atof(argv[3]), argc - 4, argv + 4);
  }
  int runs = 3;
  std::string dir = "/tmp";
  int k = 1;
  for (; k + 1 < argc && argv[k][0] == '-'; k += 2) {
    if (std::string(argv[k]) == "-r") runs = std::max(1, std::atoi(argv[k + 1]));
    if (std::string(argv[k]) == "-o") dir = argv[k + 1];
  }
  if (k >= argc) {
    std::fprintf(stderr,
                 "usage: encode_bench [-r runs] [-o dir] input.wav [threads...]\n"
                 "       encode_bench make output.wav megabytes clip...\n");
    return 2;
  }
  const std::string in = argv[k++];
  std::vector<unsigned> threadCounts;
  for (; k < argc; ++k) threadCounts.push_back(static_cast<unsigned>(std::atoi(argv[k])));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (threadCounts.empty()) threadCounts = {1, cores};

  korva::bench::SoundStream sound;
  std::string error;
  if (!sound.Open(in, error)) return Fail(in + ": " + error);
  const double megabytes = static_cast<double>(sound.Bytes()) / 1e6;
  std::printf(
      "input: %s, %u-bit, %u channel(s), %.1f MB of samples; %u cores; best of %d (the modes take "
      "turns)\n",
      in.c_str(), sound.Format().bitsPerSample, sound.Format().channels, megabytes, cores, runs);
  std::printf(
      "| encoder | threads | seconds | MB/s | peak RSS (MB) | output bytes | same as whole-file "
      "optimal |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---|\n");
  struct Mode {
    std::string name;
    std::string mode;
    unsigned threads;
  };
  std::vector<Mode> modes;
  if (access(KorvaBeside(argv[0]).c_str(), X_OK) == 0) {
    modes.push_back({"korva (korva_encode_stream)", "korva", cores});
  }
  modes.push_back({"greedy, whole file in memory", "greedy", 1});
  modes.push_back({"optimal, whole file in memory (PlanOptimal)", "whole", 1});
  for (const unsigned t : threadCounts) modes.push_back({"optimal, streaming", "stream", t});
  const std::string reference = dir + "/encode_bench_whole.kor";
  // Every encode first, then the table: the outputs are compared with the
  // whole-file planner's, which runs in the middle.
  const auto output = [&](const Mode& m) {
    return m.mode == "whole"
               ? reference
               : dir + "/encode_bench_" + m.mode + "_" + std::to_string(m.threads) + ".kor";
  };
  std::vector<Run> best(modes.size(), Run{1e30, 0, true});
  for (int r = 0; r < runs; ++r) {
    for (std::size_t n = 0; n < modes.size(); ++n) {
      const Run run = Spawn(argv[0], modes[n].mode, modes[n].threads, in, output(modes[n]));
      if (!run.ok) return Fail(modes[n].name + " failed");
      if (run.seconds < best[n].seconds) best[n] = run;
    }
  }
  for (std::size_t n = 0; n < modes.size(); ++n) {
    const Mode& m = modes[n];
    const char* same = m.mode == "greedy" ? "-" : SameFile(output(m), reference) ? "yes" : "NO";
    std::printf("| %s | %u | %.3f | %.1f | %.1f | %lld | %s |\n", m.name.c_str(), m.threads,
                best[n].seconds, megabytes / best[n].seconds, best[n].peakMegabytes,
                FileSize(output(m)), same);
  }
  for (const Mode& m : modes) std::remove(output(m).c_str());
  return 0;
}
