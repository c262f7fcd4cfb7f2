#include "audio_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/error_text.h"

namespace korva_cli {
namespace {

// More sample bytes than a KORVA header can state.
bool TooLong(std::uint64_t bytes) {
  return korva_encode_bound(static_cast<std::size_t>(bytes)) == 0;
}
constexpr sf_count_t ChunkFrames = 1 << 16;

bool IsEightBit(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8;
}

bool IsFloat(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// Float samples run from -1 to +1. libsndfile would hand them over as shorts
// unscaled (-1, 0 or 1), so they are read as floats and scaled here; beyond
// full scale they saturate.
short FromFloat(float value) {
  if (!(value == value)) return 0;  // NaN
  const float scaled = std::clamp(value * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<short>(std::lrint(scaled));
}

// libsndfile hands 8-bit samples over as value << 8, so this returns them
// unchanged; other values round to the nearest 8-bit level.
std::uint8_t ToUnsigned8(int sample) {
  const int level = std::clamp((sample + 128) >> 8, -128, 127);
  return static_cast<std::uint8_t>(level + 128);
}

}  // namespace

AudioReader::~AudioReader() {
  if (handle_ != nullptr) sf_close(handle_);
}

InputResult AudioReader::Open(const std::string& path, const AudioOptions& options, Audio& audio) {
  const bool standardInput = path.empty();
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {InputStatus::Unopenable, programs::ErrorText(errno)};
  struct stat st {};
  const bool known = fstat(fd, &st) == 0;
  regular_ = known && S_ISREG(st.st_mode);
  if (known && S_ISDIR(st.st_mode)) {
    if (!standardInput) close(fd);
    return {InputStatus::IsDirectory, {}};
  }
  SF_INFO info{};
  // Closes fd in every case, standard input aside.
  handle_ = sf_open_fd(fd, SFM_READ, &info, standardInput ? SF_FALSE : SF_TRUE);
  if (handle_ == nullptr) return {InputStatus::NotAudio, sf_strerror(nullptr)};
  options_ = options;
  sourceChannels_ = audio.sourceChannels = info.channels;
  if (info.channels < 1) return {InputStatus::NotAudio, "no channels"};
  if (info.channels > 2 && !options.mono) return {InputStatus::TooManyChannels, {}};
  if (info.samplerate <= 0) return {InputStatus::BadRate, {}};
  // Out-of-range float samples saturate instead of wrapping round.
  sf_command(handle_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  floatSource_ = IsFloat(info.format);

  const bool eightBit = options.eightBit || IsEightBit(info.format);
  const unsigned channels = options.mono ? 1u : static_cast<unsigned>(info.channels);
  audio.format = {info.samplerate, eightBit ? 8 : 16, static_cast<int>(channels)};
  if (info.frames > 0 && info.frames < SF_COUNT_MAX) {
    expected_ = static_cast<std::uint64_t>(info.frames) * channels * (eightBit ? 1u : 2u);
    if (TooLong(expected_)) return {InputStatus::TooLong, {}};
  }
  return {};
}

InputResult AudioReader::ReadPiece(const Audio& audio, std::vector<std::uint8_t>& piece) {
  const bool eightBit = audio.format.bits_per_sample == 8;
  const auto channels = static_cast<unsigned>(audio.format.channels);
  const auto sourceChannels = static_cast<unsigned>(sourceChannels_);
  const bool mixDown = channels == 1 && sourceChannels > 1;
  const std::size_t valueBytes = eightBit ? 1 : 2;
  piece.clear();
  chunk_.resize(static_cast<std::size_t>(ChunkFrames) * sourceChannels);
  floats_.resize(floatSource_ ? chunk_.size() : 0);
  const sf_count_t frames = floatSource_ ? sf_readf_float(handle_, floats_.data(), ChunkFrames)
                                         : sf_readf_short(handle_, chunk_.data(), ChunkFrames);
  if (frames <= 0) {
    if (sf_error(handle_) != SF_ERR_NO_ERROR) {
      return {InputStatus::ReadError, sf_strerror(handle_)};
    }
    if (read_ == 0) return {InputStatus::NoSamples, {}};
    return {};
  }
  const auto count = static_cast<std::size_t>(frames);
  if (floatSource_) {
    std::transform(floats_.begin(),
                   floats_.begin() + static_cast<std::ptrdiff_t>(count * sourceChannels),
                   chunk_.begin(), FromFloat);
  }
  if (TooLong(read_ + count * channels * valueBytes)) return {InputStatus::TooLong, {}};
  piece.reserve(count * channels * valueBytes);
  for (std::size_t f = 0; f < count; ++f) {
    const short* frame = &chunk_[f * sourceChannels];
    for (unsigned c = 0; c < channels; ++c) {
      int sample = frame[c];
      if (mixDown) {
        long sum = 0;
        for (unsigned k = 0; k < sourceChannels; ++k) sum += frame[k];
        sample = static_cast<int>(std::lround(static_cast<double>(sum) / sourceChannels));
      }
      if (eightBit) {
        piece.push_back(ToUnsigned8(sample));
      } else {
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
        piece.push_back(static_cast<std::uint8_t>(bits));
        piece.push_back(static_cast<std::uint8_t>(bits >> 8));
      }
    }
  }
  read_ += piece.size();
  return {};
}

InputResult ReadAll(AudioReader& reader, const Audio& audio, std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> piece;
  for (;;) {
    const InputResult result = reader.ReadPiece(audio, piece);
    if (result.status != InputStatus::Ok || piece.empty()) return result;
    data.insert(data.end(), piece.begin(), piece.end());
  }
}

std::string Describe(const InputResult& result, const Audio& audio) {
  switch (result.status) {
    case InputStatus::Ok:
      return "read";
    case InputStatus::Unopenable:
      return "cannot open: " + result.detail;
    case InputStatus::IsDirectory:
      return "is a directory (-r walks directories)";
    case InputStatus::NotAudio:
      return "not a sound file that can be read (" + result.detail + ")";
    case InputStatus::TooManyChannels:
      return "has " + std::to_string(audio.sourceChannels) +
             " channels; KORVA holds one or two (-m mixes them down to one)";
    case InputStatus::BadRate:
      return "has no usable sampling rate";
    case InputStatus::ReadError:
      return "read error: " + result.detail;
    case InputStatus::NoSamples:
      return "holds no samples; a KORVA file holds at least one byte";
    case InputStatus::TooLong:
      return "too long: a KORVA file holds at most 2147483647 bytes of samples (-8 halves them)";
  }
  return "unknown failure";
}

}  // namespace korva_cli
