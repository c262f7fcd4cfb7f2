// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// -d --start TIME --end TIME: a stretch of a file's samples, cut out by
// frames, found through the library's seek points so that only the blocks
// the stretch needs are decoded into the output.

#include <cstdint>
#include <span>
#include <string>

#include "command_line.h"
#include "input_source.h"
#include "job.h"
#include "korva.h"
#include "sample_sink.h"

namespace korva_cli {

// Passes the bytes of the stretch to `inner`, with the stretch's length as
// the header's; Begin refuses a stretch the file does not have.
class StretchSink final : public SampleSink {
 public:
  StretchSink(SampleSink& inner, const Options& options) : inner_(inner), options_(options) {}
  bool Begin(const korva_info& info, std::string& error, bool& inputProblem) override;
  bool Take(std::span<const std::uint8_t> bytes, std::string& error) override;
  bool End(std::string& error) override { return inner_.End(error); }
  std::string Note() const override { return inner_.Note(); }

  std::uint64_t First() const { return first_; }
  bool Empty() const { return end_ <= first_; }
  // Bytes still wanted from the stream position on.
  std::uint64_t Wanted() const { return end_ > position_ ? end_ - position_ : 0; }
  // The next bytes taken are the stream's from `index` on.
  void SkipTo(std::uint64_t index) { position_ = index; }

 private:
  SampleSink& inner_;
  const Options& options_;
  std::uint64_t first_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t position_ = 0;
};

// Decodes the stretch of `input` into `sink` (begun here): a held file from
// the seek point of the stretch's first byte on, any other input from its
// start, discarding the bytes before the stretch; none are decoded past its
// end, and no input is read past what they need. Sets `info` and
// `inputBytes` (read); returns a Status, `problem` naming a failure.
int DecodeStretch(InputSource& input, const Options& options, StretchSink& sink, Meter& meter,
                  korva_info& info, std::uint64_t& inputBytes, std::string& problem);

}  // namespace korva_cli
