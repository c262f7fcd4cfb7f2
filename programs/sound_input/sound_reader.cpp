// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sound_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/error_text.h"
#include "common/posix_io.h"
#include "common/unnamed_file.h"
#include "sample_convert.h"
#include "sndfile_open.h"

namespace sound_input {
namespace {

constexpr std::size_t ChunkFrames = 1 << 16;
// A header of the directly read layouts is looked for in this many first
// bytes; a file whose samples start later goes to libsndfile.
constexpr std::size_t PrefixLimit = 1 << 20;

// These subtypes are fetched as doubles and narrowed once by NarrowFloat; all others go through
// libsndfile's 32-bit integers and NarrowInt.
bool IsFloatLike(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

bool IsEightBit(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8;
}

// A length that libsndfile only estimates (MPEG without a frame count).
bool ExactFrames(int format) {
  return (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
}

// Samples as libsndfile's int reads give them, scaled to 32 bits.
void Widen(SampleCoding coding, const std::uint8_t* raw, std::size_t samples, std::int32_t* out) {
  auto each = [&](auto value) {
    for (std::size_t k = 0; k < samples; ++k) {
      out[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value(k)));
    }
  };
  switch (coding) {
    case SampleCoding::Unsigned8:
      // Flipping the top bit turns offset binary into two's complement: the midpoint 0x80 becomes
      // 0, and 0xFF becomes 0x7F000000.
      return each([raw](std::size_t k) { return std::uint32_t{raw[k] ^ 0x80u} << 24; });
    case SampleCoding::Signed8:
      return each([raw](std::size_t k) { return std::uint32_t{raw[k]} << 24; });
    case SampleCoding::Signed16Little:
      return each([raw](std::size_t k) {
        // The bytes 34 12 give 0x1234, then 0x12340000. The work is done unsigned, so a set top
        // bit shifts without signed overflow.
        return (std::uint32_t{raw[2 * k]} | std::uint32_t{raw[2 * k + 1]} << 8) << 16;
      });
    case SampleCoding::Signed16Big:
      return each([raw](std::size_t k) {
        return (std::uint32_t{raw[2 * k]} << 8 | std::uint32_t{raw[2 * k + 1]}) << 16;
      });
  }
}

// AIFF's bytes as KORVA stores them, in place.
void Straighten(SampleCoding coding, std::uint8_t* bytes, std::size_t size) {
  // The output wants unsigned 8-bit and little-endian 16-bit samples, so signed bytes have their
  // top bit flipped and big-endian pairs are swapped. The other two codings already have that form
  // and pass untouched.
  if (coding == SampleCoding::Signed8) {
    for (std::size_t k = 0; k < size; ++k) bytes[k] ^= 0x80;
  } else if (coding == SampleCoding::Signed16Big) {
    for (std::size_t k = 0; k + 1 < size; k += 2) std::swap(bytes[k], bytes[k + 1]);
  }
}

// The source's frames as KORVA samples, into out (resized to fit).
template <typename Sample>
void Convert(const Sample* in, std::size_t frames, unsigned sourceChannels, bool mono,
             bool eightBit, bool eightBitSource, std::vector<std::uint8_t>& out) {
  out.resize(ConvertedBytes(frames, sourceChannels, mono, eightBit));
  ConvertSamples(in, frames, sourceChannels, mono, eightBit, eightBitSource, out.data());
}

ReadResult CutShortBy(std::uint64_t missing) {
  return {ReadStatus::CutShort,
          "it ends " + std::to_string(missing) + " bytes short of the samples its header states"};
}

// A file of `fileBytes` whose samples end before the length its header
// states (in whole frames) is cut short, whoever reads it: the same
// failure as the same bytes on a pipe.
ReadResult HeldAgainstStated(const PcmHeader& header, std::uint64_t fileBytes) {
  if (!header.dataFound || !header.lengthStated) return {};
  const std::uint64_t stated = header.dataBytes - header.dataBytes % header.dataUnit;
  const std::uint64_t held = fileBytes > header.dataOffset ? fileBytes - header.dataOffset : 0;
  return held >= stated ? ReadResult{} : CutShortBy(stated - held);
}

}  // namespace

SoundReader::~SoundReader() {
  if (sndfile_.handle != nullptr) sf_close(sndfile_.handle);
  if (ownFd_ && fd_ >= 0) close(fd_);
  for (const int fd : cancel_) {
    if (fd >= 0) close(fd);
  }
}

ReadResult SoundReader::OpenSndfile(int fd) {
  SF_INFO info{};
  OpenFailure failure;
  sndfile_.handle = sound_input::OpenSndfile(fd, SFM_READ, info, failure);
  if (sndfile_.handle == nullptr) {
    return {failure.outOfMemory ? ReadStatus::NoMemory : ReadStatus::NotAudio, failure.reason};
  }
  source_ = Source::Sndfile;
  sound_.sourceChannels = info.channels;
  if (info.channels < 1) return {ReadStatus::NotAudio, "no channels"};
  if (info.samplerate <= 0) return {ReadStatus::BadRate, {}};
  sndfile_.floatSource = IsFloatLike(info.format);
  eightBitSource_ = IsEightBit(info.format);
  sound_.format.sample_rate = info.samplerate;
  sound_.format.bits_per_sample = eightBitSource_ ? 8 : 16;
  if (info.frames > 0 && info.frames < SF_COUNT_MAX && ExactFrames(info.format)) {
    knownFrames_ = static_cast<std::uint64_t>(info.frames);
  }
  return {};
}

// libsndfile reads most formats only from a file it can seek in: a pipe's
// bytes (those read already, then the rest) go to an unnamed temporary file.
ReadResult SoundReader::SpoolPipe(int& fd) {
  std::string place;
  fd = programs::OpenUnnamedFile(place);
  if (fd < 0) return {ReadStatus::NoSpool, place};
  auto put = [&](const std::uint8_t* p, std::size_t n) {
    int code = 0;  // errno tells it on
    return programs::WriteAll(fd, std::span(p, n), nullptr, code) == n;
  };
  std::vector<std::uint8_t>& prefix = direct_.prefix;
  bool fine = put(prefix.data(), prefix.size());
  std::vector<std::uint8_t> buffer(fine ? 1 << 20 : 0);
  while (fine) {
    const ssize_t n = programs::ReadSome(fd_, buffer);
    if (n < 0) {
      const int code = errno;
      close(fd);
      fd = -1;
      return {ReadStatus::ReadError, programs::ErrorText(code)};
    }
    if (n == 0) break;
    fine = put(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!fine || lseek(fd, 0, SEEK_SET) != 0) {
    const int code = errno;
    close(fd);
    fd = -1;
    return {ReadStatus::NoSpool, programs::ErrorText(code)};
  }
  prefix.clear();
  return {};
}

ReadResult SoundReader::Open(const std::string& path, const ReadOptions& options, Sound& sound) {
  options_ = options;
  off_t base = 0;
  std::uint64_t size = 0;
  if (const ReadResult r = OpenInput(path, base, size); r.status != ReadStatus::Ok) return r;
  HeaderScan scan = HeaderScan::NeedMore;
  if (const ReadResult r = ScanPrefix(base, scan); r.status != ReadStatus::Ok) return r;
  const ReadResult opened =
      scan == HeaderScan::Found ? OpenDirect(base, size) : OpenThroughSndfile(size);
  if (opened.status != ReadStatus::Ok) return opened;
  return Settle(options, sound);
}

ReadResult SoundReader::OpenInput(const std::string& path, off_t& base, std::uint64_t& size) {
  const bool standardInput = path.empty();
  fd_ = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return {ReadStatus::Unopenable, programs::ErrorText(errno)};
  ownFd_ = !standardInput;
  struct stat st {};
  const bool known = fstat(fd_, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) return {ReadStatus::IsDirectory, {}};
  regular_ = known && S_ISREG(st.st_mode);
  // Standard input may be a file read part of the way already.
  base = regular_ ? lseek(fd_, 0, SEEK_CUR) : 0;
  regular_ = regular_ && base >= 0;
  if (regular_) size = static_cast<std::uint64_t>(st.st_size - base);
  return {};
}

// The first bytes: a header read directly, or libsndfile's to read.
ReadResult SoundReader::ScanPrefix(off_t base, HeaderScan& scan) {
  std::vector<std::uint8_t>& prefix = direct_.prefix;
  bool atEnd = false;
  while (scan == HeaderScan::NeedMore && !atEnd && prefix.size() < PrefixLimit) {
    const std::size_t had = prefix.size();
    prefix.resize(std::min(PrefixLimit, std::max<std::size_t>(had * 2, 1 << 16)));
    const off_t at = base + static_cast<off_t>(had);
    const ssize_t n =
        programs::ReadSome(fd_, std::span(prefix).subspan(had), regular_ ? &at : nullptr);
    if (n < 0) return {ReadStatus::ReadError, programs::ErrorText(errno)};
    prefix.resize(had + static_cast<std::size_t>(n));
    atEnd = n == 0;
    scan = ScanPcmHeader(prefix, pcm_);
  }
  return {};
}

ReadResult SoundReader::OpenDirect(off_t base, std::uint64_t size) {
  sound_.sourceChannels = pcm_.channels;
  sound_.format.sample_rate = pcm_.sampleRate;
  eightBitSource_ = pcm_.bits == 8;
  sound_.format.bits_per_sample = pcm_.bits;
  DirectSource& d = direct_;
  const std::uint64_t start = pcm_.dataOffset;
  if (regular_) {
    // As libsndfile does: at most what the file holds, in whole frames.
    const std::uint64_t held = size > start ? size - start : 0;
    if (const ReadResult r = HeldAgainstStated(pcm_, size); r.status != ReadStatus::Ok) return r;
    d.remaining = pcm_.lengthStated ? std::min(pcm_.dataBytes, held) : held;
    d.bounded = true;
    d.prefix.clear();
    if (lseek(fd_, base + static_cast<off_t>(start), SEEK_SET) < 0) {
      return {ReadStatus::ReadError, programs::ErrorText(errno)};
    }
  } else {
    d.remaining = pcm_.dataBytes;
    d.bounded = pcm_.lengthStated;
    d.prefixAt = static_cast<std::size_t>(std::min<std::uint64_t>(start, d.prefix.size()));
  }
  d.remaining -= d.remaining % pcm_.FrameBytes();
  if (d.bounded) knownFrames_ = d.remaining / pcm_.FrameBytes();
  return {};
}

ReadResult SoundReader::OpenThroughSndfile(std::uint64_t size) {
  if (regular_) {
    direct_.prefix.clear();
    // Standard input stays open for the caller: libsndfile takes a
    // duplicate.
    const int given = ownFd_ ? fd_ : fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (given < 0) return {ReadStatus::ReadError, programs::ErrorText(errno)};
    ownFd_ = false;  // libsndfile's now
    if (const ReadResult r = OpenSndfile(given); r.status != ReadStatus::Ok) return r;
    return HeldAgainstStated(pcm_, size);
  }
  int spool = -1;
  if (const ReadResult r = SpoolPipe(spool); r.status != ReadStatus::Ok) return r;
  regular_ = true;  // from here on a file whose length libsndfile knows
  struct stat spooled {};
  const bool sized = fstat(spool, &spooled) == 0;
  if (const ReadResult r = OpenSndfile(spool); r.status != ReadStatus::Ok) return r;
  if (const ReadResult r = HeldAgainstStated(pcm_, static_cast<std::uint64_t>(spooled.st_size));
      sized && r.status != ReadStatus::Ok) {
    return r;
  }
  return {};
}

// The format handed out, as the options ask. A source refused here is still
// described to the caller as it is (its channels, say).
ReadResult SoundReader::Settle(const ReadOptions& options, Sound& sound) {
  const int channels = sound_.sourceChannels;
  ReadResult verdict;
  if (channels > 2 && !options.mono) {
    verdict = {ReadStatus::TooManyChannels, {}};
  } else if (sound_.format.sample_rate <= 0) {
    verdict = {ReadStatus::BadRate, {}};
  } else {
    const bool eightBit = options.eightBit || eightBitSource_;
    const int outChannels = options.mono ? 1 : channels;
    sound_.format.bits_per_sample = eightBit ? 8 : 16;
    sound_.format.channels = outChannels;
    straight_ = source_ == Source::Direct && outChannels == channels && eightBit == eightBitSource_;
    if (KnownBytes() > MostSampleBytes) verdict = {ReadStatus::TooLong, {}};
  }
  sound = sound_;
  return verdict;
}

std::uint64_t SoundReader::KnownBytes() const {
  const auto frameBytes = static_cast<std::uint64_t>(sound_.format.channels) *
                          (sound_.format.bits_per_sample == 8 ? 1u : 2u);
  return knownFrames_ * frameBytes;
}

// A second call keeps the existing pipe. It is non-blocking so that Cancel can never hang on a
// full one.
bool SoundReader::ArmCancel() {
  if (cancel_[0] >= 0) return true;
  return pipe2(cancel_, O_CLOEXEC | O_NONBLOCK) == 0;
}

void SoundReader::Cancel() {
  const std::uint8_t byte = 1;
  // Nothing ever drains this byte, so the pipe stays readable and later waits fail as well.
  // Without ArmCancel the call does nothing.
  if (cancel_[1] >= 0 && write(cancel_[1], &byte, 1) < 0) {
    // Full already: a read is being cancelled.
  }
}

// A read that waits for the source, or for Cancel when it is armed.
ssize_t SoundReader::ReadWaiting(std::uint8_t* buffer, std::size_t size) {
  if (cancel_[0] >= 0 && !regular_) {
    pollfd wait[2] = {{fd_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    for (;;) {
      const int ready = poll(wait, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (wait[1].revents != 0) {
        errno = ECANCELED;
        return -1;
      }
      break;
    }
  }
  return programs::ReadSome(fd_, std::span(buffer, size));
}

ReadResult SoundReader::ReadRaw(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (direct_.bounded)
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, direct_.remaining));
  if (size == 0) return {};
  if (direct_.prefixAt < direct_.prefix.size()) {
    got = std::min(size, direct_.prefix.size() - direct_.prefixAt);
    std::memcpy(buffer, direct_.prefix.data() + direct_.prefixAt, got);
    direct_.prefixAt += got;
    if (direct_.prefixAt == direct_.prefix.size()) {  // what was read ahead is done with
      direct_.prefix = {};
      direct_.prefixAt = 0;
    }
  } else if (failed_.status != ReadStatus::Ok) {
    return failed_;
  } else {
    const ssize_t n = ReadWaiting(buffer, size);
    if (n < 0) return {ReadStatus::ReadError, programs::ErrorText(errno)};
    got = static_cast<std::size_t>(n);
  }
  if (got == 0 && direct_.bounded) {
    if (regular_) return {ReadStatus::CutShort, "the file shrank while it was read"};
    return CutShortBy(direct_.remaining);
  }
  direct_.remaining -= got;
  return {};
}

// Sample bytes as the file holds them, in whole frames: a frame cut by the
// end of a stream of unstated length is left out, as libsndfile leaves it.
ReadResult SoundReader::ReadDirect(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  const std::size_t frame = pcm_.FrameBytes();
  got = 0;
  while (!direct_.ended && got == 0) {
    std::memcpy(buffer, direct_.carry, direct_.carryBytes);
    std::size_t n = 0;
    if (const ReadResult r = ReadRaw(buffer + direct_.carryBytes, size - direct_.carryBytes, n);
        r.status != ReadStatus::Ok) {
      return r;
    }
    if (n == 0) {
      direct_.ended = true;
      break;
    }
    const std::size_t total = direct_.carryBytes + n;
    got = total - total % frame;
    direct_.carryBytes = total - got;
    std::memcpy(direct_.carry, buffer + got, direct_.carryBytes);
  }
  return {};
}

ReadResult SoundReader::Fill() {
  out_.clear();
  outAt_ = 0;
  const auto channels = static_cast<unsigned>(sound_.sourceChannels);
  const bool eightBit = sound_.format.bits_per_sample == 8;
  if (straight_) {
    out_.resize(ChunkFrames);
    std::size_t got = 0;
    const ReadResult r = ReadDirect(out_.data(), out_.size(), got);
    out_.resize(got);
    Straighten(pcm_.coding, out_.data(), got);
    return r;
  }
  std::size_t frames = 0;
  if (source_ == Source::Direct) {
    raw_.resize(ChunkFrames * pcm_.FrameBytes());
    std::size_t got = 0;
    if (const ReadResult r = ReadDirect(raw_.data(), raw_.size(), got);
        r.status != ReadStatus::Ok) {
      return r;
    }
    frames = got / pcm_.FrameBytes();
    ints_.resize(frames * channels);
    Widen(pcm_.coding, raw_.data(), ints_.size(), ints_.data());
  } else {
    const auto want = static_cast<sf_count_t>(ChunkFrames);
    sf_count_t n = 0;
    if (sndfile_.floatSource) {
      doubles_.resize(ChunkFrames * channels);
      n = sf_readf_double(sndfile_.handle, doubles_.data(), want);
    } else {
      ints_.resize(ChunkFrames * channels);
      n = sf_readf_int(sndfile_.handle, ints_.data(), want);
    }
    // A damaged file may give its last frames and the error in one read.
    if (sf_error(sndfile_.handle) != SF_ERR_NO_ERROR)
      return {ReadStatus::ReadError, sf_strerror(sndfile_.handle)};
    frames = n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  const bool mono = options_.mono;
  if (source_ == Source::Sndfile && sndfile_.floatSource) {
    Convert(doubles_.data(), frames, channels, mono, eightBit, eightBitSource_, out_);
  } else {
    Convert(ints_.data(), frames, channels, mono, eightBit, eightBitSource_, out_);
  }
  return {};
}

ReadResult SoundReader::Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (size == 0) return {};
  if (outAt_ == out_.size()) {
    if (straight_ && size >= 2 * sizeof direct_.carry) {
      // Straight into the caller's buffer.
      if (const ReadResult r = ReadDirect(buffer, size, got); r.status != ReadStatus::Ok) return r;
      Straighten(pcm_.coding, buffer, got);
    } else if (const ReadResult r = Fill(); r.status != ReadStatus::Ok) {
      return r;
    }
  }
  if (got == 0 && outAt_ < out_.size()) {
    got = std::min(size, out_.size() - outAt_);
    std::memcpy(buffer, out_.data() + outAt_, got);
    outAt_ += got;
  }
  // A failure hands over no bytes: those of this read would go past the
  // most a file holds, or past the length the caller relies on.
  if (read_ + got > MostSampleBytes) {
    got = 0;
    return {ReadStatus::TooLong, {}};
  }
  if (relied_ && read_ + got > KnownBytes()) {
    got = 0;
    return {ReadStatus::ReadError, "more samples than its header states"};
  }
  read_ += got;
  if (got == 0) {
    if (read_ == 0) return {ReadStatus::NoSamples, {}};
    if (relied_ && read_ < KnownBytes()) {
      return {ReadStatus::CutShort, "it holds " + std::to_string(read_) + " of the " +
                                        std::to_string(KnownBytes()) +
                                        " bytes of samples its header states"};
    }
  }
  return {};
}

// Appends to whatever data already holds. After a failure, the pieces read before it remain there,
// and the result tells why the reading stopped.
ReadResult ReadAll(SoundReader& reader, std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> piece(1 << 20);
  for (;;) {
    std::size_t got = 0;
    const ReadResult result = reader.Read(piece.data(), piece.size(), got);
    if (result.status != ReadStatus::Ok || got == 0) return result;
    data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  }
}

}  // namespace sound_input
