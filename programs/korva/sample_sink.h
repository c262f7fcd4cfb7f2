// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "korva.h"
#include "output_file.h"

namespace korva_cli {

// How decoded samples are written: a standard WAV (our own writer), the bare
// sample bytes, or another sound format through libsndfile.
enum class SinkKind { Wave, Raw, Sound };

struct SinkFormat {
  SinkKind kind = SinkKind::Wave;
  int soundFormat = 0;  // libsndfile's major format, for SinkKind::Sound
};

// The format an output name asks for: .wav a WAV, .snd and .raw the bare
// bytes, anything libsndfile writes by its extension. False (with the reason)
// for an extension no writer knows.
bool SinkFormatFor(const std::string& name, SinkFormat& format, std::string& error);

// Takes the decoded bytes of one file in order and writes them to `file`.
// Begin is called once the header is known, End after the last byte.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // BadInput-type refusals (a header no writer can state) return false with
  // `inputProblem` set; write failures return false without it.
  virtual bool Begin(const korva_info& info, std::string& error, bool& inputProblem) = 0;
  virtual bool Take(std::span<const std::uint8_t> bytes, std::string& error) = 0;
  virtual bool End(std::string& error) = 0;
  // A note for the user once the file is done ("" for none).
  virtual std::string Note() const { return {}; }
};

std::unique_ptr<SampleSink> MakeSink(const SinkFormat& format, OutputFile& file);

}  // namespace korva_cli
