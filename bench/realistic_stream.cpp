// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// GCC 12 reports a false out-of-bounds memcpy in StreamBuilder::File (the
// 15-byte header copied into the vector) once it is inlined here; clang
// knows neither warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include "realistic_stream.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "fast/decompress_fast.h"
#include "stream/memory_io.h"
#include "stream/stream_header.h"
#include "testing/stream_builder.h"

namespace korva::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends bit strings most significant bit first.
class BitAppender {
 public:
  // The mask drops bits of value above count; it is built from a 64-bit one so that count may be
  // 32. Fewer than 8 bits stay pending between calls, so at most 39 matter at once. Bits already
  // written remain higher up in acc_, but the cast to a byte cuts them off.
  void Bits(std::uint32_t value, unsigned count) {
    acc_ = acc_ << count | (value & ((1ull << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
    }
  }
  // `count` bits of `from`, starting at its first bit.
  void Stream(const Bytes& from, std::size_t offset, std::uint64_t count) {
    // Whole bytes go first, then the top bits of the next one: a count of 12 appends one byte and
    // the upper four bits of the second. The target need not be at a byte boundary, as Bits shifts
    // everything into place.
    std::uint64_t done = 0;
    for (; done + 8 <= count; done += 8) Bits(from[offset + done / 8], 8);
    if (done < count) {
      const auto rest = static_cast<unsigned>(count - done);
      Bits(static_cast<std::uint32_t>(from[offset + done / 8] >> (8 - rest)), rest);
    }
  }
  // Fills the last byte with zero bits, so 3 pending bits get 5 zeros. The bytes are moved out, so
  // this must be the last call.
  Bytes Finish() {
    if (pending_ > 0) Bits(0, 8 - pending_);
    return std::move(bytes);
  }
  Bytes bytes;

 private:
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

// One encoded file and what is needed to splice its blocks into a longer stream. The caller sets
// file; Measure fills in the rest.
struct Clip {
  Bytes file;
  // Length of the blocks alone, without the header or the padding after the last block.
  std::uint64_t streamBits = 0;
  std::int64_t runTotal = 0;  // sum of the RunLengths
  std::uint8_t first = 0;
  std::uint8_t last = 0;
};

// Walks the block headers to find where the stream's last block ends.
bool Measure(Clip& clip) {
  // Also catches the empty vector that ReadFile returns for a file it can't open.
  if (clip.file.size() < HeaderSize) return false;
  const StreamHeader header = ParseStreamHeader(std::span(clip.file).first<HeaderSize>());
  clip.first = header.FirstSample;
  const std::size_t streamBytes = clip.file.size() - HeaderSize;
  // Has no bounds check of its own, so the loop tests for 12 remaining bits before it reads a
  // block header.
  auto bitAt = [&](std::uint64_t bit) {
    return (clip.file[HeaderSize + bit / 8] >> (7 - bit % 8)) & 1u;
  };
  std::uint64_t bit = 0;
  // The first sample is in the header, not in a block, so counting starts at 1 and runTotal below
  // takes it off again.
  std::int64_t produced = 1;
  while (produced < header.DataLength) {
    if (bit + 12 > 8 * streamBytes) return false;
    unsigned h = 0;
    for (int i = 0; i < 12; ++i) h = h << 1 | bitAt(bit++);
    // Nine bits of run length minus one, then three of width. 000111111101 is a run of 64 at width
    // 5, followed by 64 * 6 = 384 bits of codes. Width 0 has no codes at all.
    const unsigned runLength = (h >> 3) + 1;
    const unsigned width = h & 7u;
    if (width > 0) bit += runLength * (width + 1);
    produced += runLength;
  }
  // The codes are skipped without a look at the file's end. For the last block no further header
  // check follows, so an overrun has to be caught here.
  if (bit > 8 * streamBytes) return false;
  clip.streamBits = bit;
  clip.runTotal = produced - 1;
  // A full decode, both to reject a clip that doesn't decode and to learn its last sample, which
  // the block headers alone can't tell. The static decoder state is shared by all calls, so
  // Measure must not run on two threads at once.
  MemorySource source(clip.file);
  MemorySink sink;
  NoProgress progress;
  static fast::FastState state;
  if (DecompressFast(state, header, source, source.Size(), sink, progress) != Failure::None) {
    return false;
  }
  clip.last = sink.data.back();
  return true;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory that can't be opened gives an empty list. Names are sorted because readdir promises
// no order, and the order of the clips shapes the stream.
std::vector<std::string> WavFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Clip> KorvaClips(const std::string& korva, const std::string& dir) {
  std::vector<Clip> clips;
  char tmpl[] = "/tmp/tarvelin-bench-XXXXXX";
  // mkdtemp comes last, so no directory is made when the encoder can't be run. An empty result
  // makes BuildRealisticStream fall back to synthetic clips.
  if (korva.empty() || access(korva.c_str(), X_OK) != 0 || mkdtemp(tmpl) == nullptr) {
    return clips;
  }
  for (const std::string& name : WavFiles(dir)) {
    const std::string out = std::string(tmpl) + "/" + name + ".kor";
    // The command goes through the shell; the single quotes keep a path with spaces in one piece.
    const std::string command =
        "'" + korva + "' -f -q -o '" + out + "' '" + dir + "/" + name + "' >/dev/null 2>&1";
    // A clip that fails to encode, or that Measure rejects, is left out and the others are still
    // used.
    if (std::system(command.c_str()) != 0) continue;
    Clip clip;
    clip.file = ReadFile(out);
    std::remove(out.c_str());
    if (Measure(clip)) clips.push_back(std::move(clip));
  }
  // rmdir removes only an empty directory, which is why each output is deleted as soon as it has
  // been read.
  rmdir(tmpl);
  return clips;
}

// A few seconds of something sound-like: a smooth random walk whose step size
// drifts, 8-bit, packed in blocks of up to 64 with the narrowest width.
std::vector<Clip> SyntheticClips() {
  std::vector<Clip> clips;
  // A fixed seed, so repeated runs of one build get the same samples.
  std::mt19937 rng(42);
  for (int n = 0; n < 4; ++n) {
    Bytes samples(200000);
    double value = 128;
    double velocity = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Swings between 0.5 and 12.5, with n shifting the phase, so quiet and loud stretches need
      // different widths.
      const double spread = 0.5 + 6.0 * (1 + std::sin(static_cast<double>(i) / 9000.0 + n));
      velocity = 0.9 * velocity + std::normal_distribution<double>(0, spread)(rng);
      value = std::clamp(value + velocity, 0.0, 255.0);
      samples[i] = static_cast<std::uint8_t>(value);
    }
    testing::StreamBuilder builder(static_cast<std::int32_t>(samples.size()), samples[0]);
    // Starts at 1, as sample 0 goes into the builder's header.
    for (std::size_t at = 1; at < samples.size();) {
      const std::size_t run = std::min<std::size_t>(64, samples.size() - at);
      std::vector<int> diffs;
      // One width for the whole block, and it only grows. Width w covers 1 - 2^w to 2^w, so a
      // difference of 5 raises it to 3 (-7 to 8). Differences lie in -127 to 128, so 7 is always
      // enough.
      unsigned width = 0;
      for (std::size_t i = at; i < at + run; ++i) {
        int d = (samples[i] - samples[i - 1] + 256) % 256;
        if (d > 128) d -= 256;
        diffs.push_back(d);
        while (d != 0 && (width == 0 || d > (1 << width) || d < 1 - (1 << width))) ++width;
      }
      // Width stays 0 only if every difference in the block is zero.
      if (width == 0) {
        builder.Repeat(static_cast<unsigned>(run));
      } else {
        builder.Differences(width, diffs);
      }
      at += run;
    }
    Clip clip;
    clip.file = builder.File();
    if (Measure(clip)) clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace

// Joins the blocks of all clips, pass after pass, behind a single header. Blocks hold differences,
// so each clip must start from its own first sample: the loop tracks the last value in current and
// puts a one-sample block between clips to get there.
RealisticStream BuildRealisticStream(std::int64_t minOutputBytes) {
  RealisticStream result;
  // The environment variable takes precedence over the corpus directory set at build time.
  const char* dirEnv = std::getenv("TARVELIN_BENCH_CORPUS");
  const std::string dir = dirEnv != nullptr ? dirEnv : TARVELIN_BENCH_DEFAULT_CORPUS;
  std::vector<Clip> clips = KorvaClips(TARVELIN_BENCH_KORVA, dir);
  result.source = "korva -f on " + std::to_string(clips.size()) + " clips in " + dir;
  if (clips.empty()) {
    clips = SyntheticClips();
    result.source = "synthetic random-walk sound (no korva or no clips)";
  }

  BitAppender stream;
  std::int64_t produced = 1;
  std::uint8_t current = clips.front().first;
  bool firstClip = true;
  // Tested only between whole passes over the clips, so the output may exceed the minimum by up to
  // nearly a pass.
  while (produced < minOutputBytes) {
    for (const Clip& clip : clips) {
      if (!firstClip) {
        // One width-7 code from the last byte to the clip's first.
        int d = (clip.first - current + 256) % 256;
        // Takes the shorter way round modulo 256. From 200 to 10, d is 66, and 200 + 66 wraps to
        // 10.
        if (d > 128) d -= 256;
        // Nine zero bits are a run of one, and the next three give width 7.
        stream.Bits(0, 9);
        stream.Bits(7, 3);
        // A sign bit, then seven bits: d - 1 if positive, -d otherwise. This way 128 still fits,
        // as 127, and zero has a single code.
        if (d > 0) {
          stream.Bits(1, 1);
          stream.Bits(static_cast<std::uint32_t>(d - 1), 7);
        } else {
          stream.Bits(0, 1);
          stream.Bits(static_cast<std::uint32_t>(-d), 7);
        }
        // The joining block outputs the clip's first sample, which runTotal leaves out. For the
        // very first clip the header supplies it.
        ++produced;
      }
      firstClip = false;
      // Copies exactly streamBits bits; padding left between clips would be read as the next
      // block's header.
      stream.Stream(clip.file, HeaderSize, clip.streamBits);
      produced += clip.runTotal;
      current = clip.last;
    }
  }
  // Built after the loop, because the length is known only now. It is stored in 32 signed bits, so
  // the total, overshoot included, must stay below 2^31.
  StreamHeader header;
  header.Signature = KorvaSignature;
  header.SampleRate = 22050;
  header.DataLength = static_cast<std::int32_t>(produced);
  header.FormatByte = 0x07;
  header.FirstSample = clips.front().first;
  const auto head = SerializeStreamHeader(header);
  const Bytes bits = stream.Finish();
  result.file.resize(HeaderSize + bits.size());
  std::copy(head.begin(), head.end(), result.file.begin());
  std::copy(bits.begin(), bits.end(), result.file.begin() + HeaderSize);
  result.outputBytes = produced;
  return result;
}

Bytes WidthStream(unsigned width, std::int64_t outputBytes) {
  // Seeded with the width, so each width gets its own repeatable codes.
  std::mt19937 rng(width);
  testing::StreamBuilder builder(static_cast<std::int32_t>(outputBytes), 0x80);
  // One sample is in the header. For 32,000,000 bytes that leaves 62,499 blocks of 512 and a last
  // one of 511.
  for (std::int64_t left = outputBytes - 1; left > 0; left -= 512) {
    const auto run = static_cast<unsigned>(std::min<std::int64_t>(left, 512));
    builder.Bits(run - 1, 9).Bits(width, 3);
    if (width > 0) {
      for (unsigned i = 0; i < run; ++i) {
        // Keeps width + 1 bits, the sign and the magnitude: for width 3 the mask is 15.
        builder.Bits(static_cast<std::uint32_t>(rng()) & ((2u << width) - 1), width + 1);
      }
    }
  }
  return builder.File();
}

Bytes WorstStream(Worst kind, std::int64_t outputBytes) {
  // The offset keeps these seeds apart from those of WidthStream, which are the widths 0 to 7.
  std::mt19937 rng(static_cast<unsigned>(kind) + 100);
  testing::StreamBuilder builder(static_cast<std::int32_t>(outputBytes), 0x80);
  for (std::int64_t left = outputBytes - 1; left > 0;) {
    // Width5Literals keeps width 5 and draws runs of 1 to 16. The other kind draws a new width
    // from 0 to 7 for every block and, as most is 1, makes each run a single sample, so every
    // output byte costs a 12-bit block header.
    const unsigned width = kind == Worst::Width5Literals ? 5 : static_cast<unsigned>(rng() % 8);
    const unsigned most = kind == Worst::Width5Literals ? 16 : 1;
    const auto run = static_cast<unsigned>(
        std::min<std::int64_t>(left, 1 + static_cast<unsigned>(rng() % most)));
    builder.Bits(run - 1, 9).Bits(width, 3);
    if (width > 0) {
      for (unsigned i = 0; i < run; ++i) {
        builder.Bits(static_cast<std::uint32_t>(rng()) & ((2u << width) - 1), width + 1);
      }
    }
    // run never exceeds left, so this ends at exactly zero and the blocks add up to the length in
    // the header.
    left -= run;
  }
  return builder.File();
}

}  // namespace korva::bench
