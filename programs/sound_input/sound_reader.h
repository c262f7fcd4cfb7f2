// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The one sample reader: korva, the benchmarks and any later binding read
// sound to pack through it. WAV, RF64 and AIFF of 8 and 16 bits are read
// directly (straight into the caller's buffer when no conversion is asked
// for); everything else through libsndfile. Pipes are read exactly as the
// same bytes in a file: those layouts as they arrive, anything else first
// kept in an unnamed temporary file, in which libsndfile can seek.

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korva.h"
#include "pcm_header.h"

namespace sound_input {

// The most sample bytes a KORVA file holds.
constexpr std::uint64_t MostSampleBytes = 0x7FFFFFFF;

struct ReadOptions {
  bool eightBit = false;  // unsigned 8-bit samples whatever the source
  bool mono = false;      // all channels mixed down to one
};

enum class ReadStatus : std::uint8_t {
  Ok = 0,
  Unopenable,  // detail: the system's reason
  IsDirectory,
  NotAudio,  // detail: libsndfile's reason
  TooManyChannels,
  BadRate,
  ReadError,  // detail: the system's or libsndfile's reason
  CutShort,   // fewer sample bytes than the header states; detail: what happened
  NoSamples,
  TooLong,
  NoSpool,   // a pipe could not be kept for libsndfile; detail: the system's reason
  NoMemory,  // out of memory (libsndfile's open: detail its words)
};

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string detail;
};

struct Sound {
  korva_format format{};
  int sourceChannels = 0;
};

class SoundReader {
 public:
  SoundReader() = default;
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;
  ~SoundReader();

  // An empty path reads standard input (which is not closed). 8-bit sources
  // stay 8-bit; everything else becomes 16-bit (narrowing.h's rule).
  ReadResult Open(const std::string& path, const ReadOptions& options, Sound& sound);
  // Up to `size` next sample bytes, as a WAV data chunk of the format holds
  // them (unsigned 8-bit or signed 16-bit little-endian, channels
  // interleaved), into buffer; got is 0 at the end and with any failure (no
  // byte of a failed read is handed over). A sound without samples
  // is NoSamples there.
  ReadResult Read(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  std::uint64_t BytesRead() const { return read_; }
  // The number of sample bytes the header states, when known beforehand (0
  // otherwise). A source that holds fewer than its header states is
  // CutShort on every route: a file (or a pipe kept in a temporary file) at
  // Open, a pipe read directly at its end, a regular file that shrinks
  // while it is read when that is seen. The caller that relies on the
  // length (it sent it on already) also gets CutShort when libsndfile gives
  // fewer frames than it stated.
  std::uint64_t KnownBytes() const;
  void RelyOnLength() { relied_ = true; }
  // For a reader on another thread: after ArmCancel (false if it cannot
  // be), Cancel makes a read that waits on a pipe, and every later one, fail
  // at once.
  bool ArmCancel();
  void Cancel();
  bool RegularFile() const { return regular_; }
  // Whether Read does more than copy the file's bytes: a conversion, or
  // libsndfile's decoding.
  bool Converts() const { return !straight_; }

 private:
  enum class Source : std::uint8_t { Direct, Sndfile };
  // Read directly: the bytes read while looking for the header (from a
  // pipe, the first samples after it; they also start the copy a pipe
  // spooled for libsndfile), what is left to read, and the start of a frame
  // cut by the end of a read.
  struct DirectSource {
    std::vector<std::uint8_t> prefix;
    std::size_t prefixAt = 0;
    bool bounded = false;  // `remaining` is known
    std::uint64_t remaining = 0;
    std::uint8_t carry[8] = {};
    std::size_t carryBytes = 0;
    bool ended = false;
  };
  // Read through libsndfile.
  struct SndfileSource {
    SNDFILE* handle = nullptr;
    bool floatSource = false;  // read as doubles
  };

  // Open's steps: the input opened (`base`: where a regular file's bytes
  // start, `size`: how many it holds from there), its first bytes scanned
  // for a header read directly, then one of the two sources, then the
  // format handed out.
  ReadResult OpenInput(const std::string& path, off_t& base, std::uint64_t& size);
  ReadResult ScanPrefix(off_t base, HeaderScan& scan);
  ReadResult OpenDirect(off_t base, std::uint64_t size);
  ReadResult OpenThroughSndfile(std::uint64_t size);
  ReadResult Settle(const ReadOptions& options, Sound& sound);
  ReadResult OpenSndfile(int fd);
  ReadResult SpoolPipe(int& fd);
  ssize_t ReadWaiting(std::uint8_t* buffer, std::size_t size);
  ReadResult ReadRaw(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  ReadResult ReadDirect(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  ReadResult Fill();

  Source source_ = Source::Direct;
  DirectSource direct_;
  SndfileSource sndfile_;
  ReadOptions options_;
  Sound sound_;
  int fd_ = -1;
  bool ownFd_ = false;
  bool regular_ = false;
  bool straight_ = false;  // direct bytes need no conversion
  bool eightBitSource_ = false;
  PcmHeader pcm_;
  ReadResult failed_;  // a failure met reading ahead
  // The source's frames its header states, when known beforehand (0
  // otherwise).
  std::uint64_t knownFrames_ = 0;
  bool relied_ = false;
  int cancel_[2] = {-1, -1};
  std::uint64_t read_ = 0;
  // Converted samples not yet handed over, and the source's frames.
  std::vector<std::uint8_t> out_;
  std::size_t outAt_ = 0;
  std::vector<std::uint8_t> raw_;
  std::vector<std::int32_t> ints_;
  std::vector<double> doubles_;
};

// All the samples at once, for callers that time the encoder alone.
ReadResult ReadAll(SoundReader& reader, std::vector<std::uint8_t>& data);

}  // namespace sound_input
