// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sample_sink.h"

#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "common/error_text.h"
#include "file_names.h"
#include "sndfile_open.h"
#include "wave_file.h"

namespace korva_cli {
namespace {

// Writes decoded samples as bare bytes, as a WAV or through libsndfile. SinkFormatFor picks the
// kind from the output name and MakeSink builds the matching sink, which is then driven through
// Begin, Take for each run of bytes, and End. The raw and WAV sinks pass the bytes unchanged to
// the OutputFile, while the libsndfile one regroups them into whole frames and converts them to
// shorts. Each sink holds a reference to the OutputFile, which must outlive it and which the
// caller still has to commit.
class RawSink : public SampleSink {
 public:
  explicit RawSink(OutputFile& file) : file_(file) {}
  bool Begin(const korva_info&, std::string&, bool&) override { return true; }
  bool Take(std::span<const std::uint8_t> bytes, std::string& error) override {
    return file_.Write(bytes, error);
  }
  bool End(std::string&) override { return true; }

 protected:
  OutputFile& file_;
};

class WaveSink final : public RawSink {
 public:
  using RawSink::RawSink;
  bool Begin(const korva_info& info, std::string& error, bool& inputProblem) override {
    if (!WaveCanHold(info)) {
      error = "sample rate " + std::to_string(info.sample_rate) + " cannot be stated in a WAV file";
      inputProblem = true;
      return false;
    }
    // Kept for End, which works out the padding from the length stated in the header, not from the
    // bytes Take has seen.
    dataLength_ = info.data_length;
    const WaveHeader header = MakeWaveHeader(info);
    return file_.Write(header, error);
  }
  bool End(std::string& error) override {
    static constexpr std::uint8_t Pad[1] = {0};
    // RIFF chunks are padded to an even length. Pad holds a single byte, so WavePadBytes may
    // return at most 1; for 0 the span is empty.
    return file_.Write(std::span(Pad, WavePadBytes(dataLength_)), error);
  }

 private:
  std::uint32_t dataLength_ = 0;
};

// libsndfile takes whole frames of shorts: 8-bit bytes are unsigned (128 is
// silence), 16-bit ones little-endian pairs. Bytes past the last whole frame
// cannot be stated and are left out (with a note).
class SoundSink final : public SampleSink {
 public:
  SoundSink(int major, OutputFile& file) : major_(major), file_(file) {}
  ~SoundSink() override {
    // End clears handle_, so one is left here when the job stopped after Begin; a failure to close
    // can't be reported any more.
    if (handle_ != nullptr) sf_close(handle_);
  }

  bool Begin(const korva_info& info, std::string& error, bool& inputProblem) override {
    // The rate comes from the input's header, hence inputProblem; the refusals further down
    // concern the output and leave the flag alone.
    if (info.sample_rate <= 0) {
      error = "sample rate " + std::to_string(info.sample_rate) + " cannot be stated";
      inputProblem = true;
      return false;
    }
    bytesPerSample_ = static_cast<std::size_t>(BytesPerSample(info));
    frameBytes_ = bytesPerSample_ * static_cast<std::size_t>(info.channels);
    SF_INFO sf{};
    sf.samplerate = info.sample_rate;
    sf.channels = info.channels;
    // Signed 8-bit first: the standard kind wherever a format has both
    // (AIFF states unsigned bytes only as an AIFC variant few readers take);
    // formats with unsigned bytes alone (W64, say) take those.
    const std::array<int, 3> eightBit = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16};
    const std::array<int, 1> sixteenBit = {SF_FORMAT_PCM_16};
    // Eight-bit sound may fall back to 16-bit PCM, which holds every value exactly once Frames has
    // scaled it; 16-bit sound has no fallback, as fewer bits would lose detail.
    const std::span<const int> subtypes =
        bytesPerSample_ == 1 ? std::span<const int>(eightBit) : std::span<const int>(sixteenBit);
    bool found = false;
    for (const int subtype : subtypes) {
      sf.format = major_ | subtype;
      // The check covers rate and channels as well as the format, so both are set before the loop.
      // The accepted combination stays in sf for the open below.
      if (sf_format_check(&sf) == SF_TRUE) {
        found = true;
        break;
      }
    }
    if (!found) {
      error = "this output format cannot hold " + std::to_string(8 * bytesPerSample_) +
              "-bit PCM samples";
      return false;
    }
    // libsndfile gets a descriptor of its own (it closes the one it is
    // given on some failures): the output file's stays the output file's.
    const int given = fcntl(file_.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (given < 0) {
      error = "cannot write: " + programs::ErrorText(errno);
      return false;
    }
    sound_input::OpenFailure failure;
    handle_ = sound_input::OpenSndfile(given, SFM_WRITE, sf, failure);
    // Memory running short is the batch's to handle (the file may be tried
    // again alone), as for any other allocation.
    if (handle_ == nullptr && failure.outOfMemory) throw std::bad_alloc();
    if (handle_ == nullptr) {
      error = "cannot write: " + failure.reason;
      return false;
    }
    return true;
  }

  bool Take(std::span<const std::uint8_t> bytes, std::string& error) override {
    while (!bytes.empty()) {
      // Input may be split anywhere, so an incomplete frame waits in carry_ for the next call.
      // With 4-byte frames, a run of 10 bytes writes 8 and carries 2; a following run of 5
      // completes that frame with 2 and carries 3.
      if (carryBytes_ > 0 || bytes.size() < frameBytes_) {
        const std::size_t n = std::min(frameBytes_ - carryBytes_, bytes.size());
        std::copy_n(bytes.begin(), n, carry_.begin() + static_cast<std::ptrdiff_t>(carryBytes_));
        carryBytes_ += n;
        bytes = bytes.subspan(n);
        if (carryBytes_ < frameBytes_) return true;
        carryBytes_ = 0;
        if (!Frames(std::span<const std::uint8_t>(carry_.data(), frameBytes_), error)) {
          return false;
        }
        continue;
      }
      // Nothing is carried here and at least one frame is present, so whole is never 0 and the
      // loop advances.
      const std::size_t whole = bytes.size() / frameBytes_ * frameBytes_;
      if (!Frames(bytes.first(whole), error)) return false;
      bytes = bytes.subspan(whole);
    }
    return true;
  }

  bool End(std::string& error) override {
    const int closed = sf_close(handle_);
    // Cleared even when closing failed, or the destructor would close the handle a second time.
    handle_ = nullptr;
    if (closed != 0) {
      error = std::string("write error: ") + sf_error_number(closed);
      return false;
    }
    return true;
  }

  // Meaningful once the last Take is over: what carry_ still holds then was never written. For
  // 16-bit stereo, 1002 bytes make 250 frames and leave 2 bytes.
  std::string Note() const override {
    if (carryBytes_ == 0) return {};
    return std::to_string(carryBytes_) + " byte(s) after the last whole sample frame left out";
  }

 private:
  // Expects a whole number of frames, which Take ensures; a remainder would be dropped by the
  // divisions.
  bool Frames(std::span<const std::uint8_t> bytes, std::string& error) {
    const std::size_t values = bytes.size() / bytesPerSample_;
    shorts_.resize(values);
    for (std::size_t k = 0; k < values; ++k) {
      // Eight-bit values move to the top byte of the short: 0 becomes -32768, 128 becomes 0 and
      // 255 becomes 32512. Sixteen-bit pairs are put together by shifts, so the host's byte order
      // doesn't matter: 0x34, 0x12 gives 0x1234.
      shorts_[k] = bytesPerSample_ == 1 ? static_cast<short>((bytes[k] - 128) * 256)
                                        : static_cast<short>(static_cast<std::uint16_t>(
                                              bytes[2 * k] | bytes[2 * k + 1] << 8));
    }
    const auto frames = static_cast<sf_count_t>(bytes.size() / frameBytes_);
    if (sf_writef_short(handle_, shorts_.data(), frames) != frames) {
      error = std::string("write error: ") + sf_strerror(handle_);
      return false;
    }
    return true;
  }

  int major_;
  OutputFile& file_;
  SNDFILE* handle_ = nullptr;
  std::size_t bytesPerSample_ = 1;
  std::size_t frameBytes_ = 1;
  // Room for the largest frame, 16-bit stereo: 2 * 2 = 4 bytes.
  std::array<std::uint8_t, 4> carry_{};
  std::size_t carryBytes_ = 0;
  std::vector<short> shorts_;
};

}  // namespace

bool SinkFormatFor(const std::string& name, SinkFormat& format, std::string& error) {
  const std::string extension = LowerExtension(name);
  // The null device is matched by what it is, since its name has no extension to go by.
  if (extension == "wav" || extension == "wave" || IsNullDevice(name)) {
    format = {SinkKind::Wave, 0};
    return true;
  }
  if (extension == "snd" || extension == "raw") {
    format = {SinkKind::Raw, 0};
    return true;
  }
  // libsndfile lists one extension for each major format, so the other AIFF spellings are mapped
  // to that one.
  const std::string wanted = extension == "aif" || extension == "aifc" ? "aiff" : extension;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int k = 0; k < count && !wanted.empty(); ++k) {
    SF_FORMAT_INFO info{};
    info.format = k;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    if (info.extension != nullptr && wanted == info.extension) {
      // Keeps the major format alone; SoundSink::Begin adds the subtype once the sample width is
      // known.
      format = {SinkKind::Sound, info.format & SF_FORMAT_TYPEMASK};
      return true;
    }
  }
  error = extension.empty() ? "no extension to tell the output format by (.wav, .aiff, .flac, "
                              ".caf, .snd, ...)"
                            : "unknown output format ." + extension;
  return false;
}

std::unique_ptr<SampleSink> MakeSink(const SinkFormat& format, OutputFile& file) {
  switch (format.kind) {
    case SinkKind::Wave:
      return std::make_unique<WaveSink>(file);
    case SinkKind::Raw:
      return std::make_unique<RawSink>(file);
    case SinkKind::Sound:
      return std::make_unique<SoundSink>(format.soundFormat, file);
  }
  return nullptr;
}

}  // namespace korva_cli
