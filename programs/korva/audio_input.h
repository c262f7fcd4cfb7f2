#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korva.h"

namespace korva_cli {

struct AudioOptions {
  bool eightBit = false;  // -8: unsigned 8-bit output whatever the source
  bool mono = false;      // -m: mix all channels down to one
};

enum class InputStatus : std::uint8_t {
  Ok = 0,
  Unopenable,  // detail: strerror
  IsDirectory,
  NotAudio,  // detail: libsndfile's reason
  TooManyChannels,
  BadRate,
  ReadError,  // detail: libsndfile's reason
  NoSamples,
  TooLong,
};

struct Audio {
  korva_format format{};
  int sourceChannels = 0;
};

struct InputResult {
  InputStatus status = InputStatus::Ok;
  std::string detail;
};

// Reads a sound file that libsndfile understands, a piece at a time. 8-bit sources stay
// 8-bit and their samples pass unchanged; everything else becomes 16-bit.
// Open checks what can be checked before the samples are read.
class AudioReader {
 public:
  AudioReader() = default;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;
  ~AudioReader();

  // An empty path reads standard input (which is not closed).
  InputResult Open(const std::string& path, const AudioOptions& options, Audio& audio);
  // The next piece of samples, exactly the bytes of a WAV data chunk of the
  // format: unsigned 8-bit, or signed 16-bit little-endian; channels
  // interleaved. Empty at the end; a file without samples is NoSamples there.
  InputResult ReadPiece(const Audio& audio, std::vector<std::uint8_t>& piece);
  std::uint64_t BytesRead() const { return read_; }
  // The data bytes the header announces, 0 when it does not say. Only a
  // hint: a header may claim more than the file holds.
  std::uint64_t ExpectedBytes() const { return expected_; }
  // A regular file, whose header's claim libsndfile holds to the file's size.
  bool RegularFile() const { return regular_; }

 private:
  SNDFILE* handle_ = nullptr;
  AudioOptions options_;
  int sourceChannels_ = 0;
  bool floatSource_ = false;
  std::uint64_t expected_ = 0;
  std::uint64_t read_ = 0;
  bool regular_ = false;
  std::vector<short> chunk_;
  std::vector<float> floats_;
};

// All the samples at once, for callers that time the encoder alone.
InputResult ReadAll(AudioReader& reader, const Audio& audio, std::vector<std::uint8_t>& data);

// One line that says what went wrong, without the file name.
std::string Describe(const InputResult& result, const Audio& audio);

}  // namespace korva_cli
