// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "stretch.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "decoder_handle.h"
#include "wave_file.h"

namespace korva_cli {
namespace {

// Cuts a time range out of a decoded stream. StretchSink turns the times into byte offsets and
// passes on only the bytes between them, while DecodeStretch feeds the decoder and stops once the
// sink wants no more. They share the sink's stream position: Begin sets the range, SkipTo moves
// the position after a seek, and Take advances it, so Begin has to come first and bytes have to
// arrive in stream order.
std::string Seconds(std::uint64_t frames, std::int32_t rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s",
                static_cast<double>(frames) / static_cast<double>(rate));
  return text;
}

// Output room for the streaming decoder, as for a whole decoding: enough for
// its threads to pay for starting.
constexpr std::size_t OutputChunk = 32 << 20;

}  // namespace

bool StretchSink::Begin(const korva_info& info, std::string& error, bool& inputProblem) {
  inputProblem = true;
  if (info.sample_rate <= 0) {
    error = "sample rate " + std::to_string(info.sample_rate) + " gives no times to cut at";
    return false;
  }
  // Offsets are whole frames, so channels stay aligned. With 4-byte frames at 8000 Hz, --start 1.5
  // is frame 12000 and first_ 48000; --end 2 makes end_ 64000, a stretch of 16000 bytes.
  const auto frame = static_cast<std::uint64_t>(BytesPerSample(info) * info.channels);
  const std::uint64_t frames = info.data_length / frame;
  const std::uint64_t start = options_.hasStart ? FrameAt(options_.start, info.sample_rate) : 0;
  // A start exactly at the end is accepted and gives an empty stretch.
  if (start > frames) {
    error = "--start " + options_.startText + " is past the end of the sound (" +
            Seconds(frames, info.sample_rate) + ")";
    return false;
  }
  first_ = start * frame;
  end_ = info.data_length;
  if (options_.hasEnd) {
    // An --end past the sound means its end.
    end_ = std::min<std::uint64_t>(end_, FrameAt(options_.end, info.sample_rate) * frame);
    end_ = std::max(end_, first_);  // the same frame, from times a fraction apart
  }
  position_ = 0;
  korva_info stretch = info;
  stretch.data_length = static_cast<std::uint32_t>(end_ - first_);
  return inner_.Begin(stretch, error, inputProblem);
}

bool StretchSink::Take(std::span<const std::uint8_t> bytes, std::string& error) {
  const std::uint64_t from = position_;
  // Dropped bytes count too, since Wanted() measures from here.
  position_ += bytes.size();
  // The overlap of this piece with the stretch: for 48000 to 64000, a piece covering 40000 to
  // 56000 passes on its last 8000 bytes.
  const std::uint64_t lo = std::max(from, first_);
  const std::uint64_t hi = std::min(position_, end_);
  if (lo >= hi) return true;
  return inner_.Take(
      bytes.subspan(static_cast<std::size_t>(lo - from), static_cast<std::size_t>(hi - lo)), error);
}

int DecodeStretch(InputSource& input, const Options& options, StretchSink& sink, Meter& meter,
                  korva_info& info, std::uint64_t& inputBytes, std::string& problem) {
  const DecoderHandle decoder = NewDecoder(options);
  bool begun = false;
  bool inputProblem = false;
  std::span<const std::uint8_t> piece;
  if (input.Held()) {
    // Straight to the seek point of the stretch's first byte.
    const std::span<const std::uint8_t> whole = input.Whole();
    if (korva_read_info(whole.data(), whole.size(), &info) != KORVA_OK) return BadInput;
    if (!sink.Begin(info, problem, inputProblem)) return inputProblem ? BadInput : OutputFailed;
    begun = true;
    if (sink.Empty()) {
      return sink.End(problem) ? Success : OutputFailed;
    }
    // From the start, the file is decoded as a whole stream.
    piece = whole;
    if (sink.First() > 0) {
      const korva_decode_options decoding{ThreadsForOneFile(options)};
      korva_seek_point point{};
      int status = korva_seek_point_at(whole.data(), whole.size(),
                                       static_cast<std::uint32_t>(sink.First()), &decoding, &point);
      if (status == KORVA_OK) status = korva_decoder_start_at(decoder.get(), whole.data(), &point);
      // Thrown, so that a shortage of memory is not returned as BadInput below.
      if (status == KORVA_ERR_NO_MEMORY) throw std::bad_alloc();
      if (status != KORVA_OK) {
        problem = korva_strerror(status);
        return BadInput;
      }
      // The point may lie before the stretch; Take drops the bytes between. Its index counts from
      // 1, the sink's position from 0.
      sink.SkipTo(point.index - 1);
      piece = whole.subspan(static_cast<std::size_t>(point.bit / 8));
      // Input skipped by the seek counts as done.
      meter.Add(point.bit / 8);
      inputBytes = point.bit / 8;
    }
  }
  std::vector<std::uint8_t> out(OutputChunk);
  GatheredInput pieces(input);
  int status = KORVA_MORE;
  // A held file is already whole in piece, so there is nothing to fetch.
  bool more = !input.Held();
  // Wanted() is 0 until Begin has run, hence the test of begun.
  while (status == KORVA_MORE && (!begun || sink.Wanted() > 0)) {
    if (piece.empty()) {
      if (!more) break;
      if (!pieces.Next(piece, problem)) return BadInput;
      // An empty piece from a successful Next is the end of the input.
      if (piece.empty()) break;
    }
    // No more room than the stretch still wants: no block past it is decoded.
    // Before the header is known, none: the header alone is taken.
    const std::size_t room =
        begun ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), sink.Wanted())) : 0;
    std::size_t used = 0;
    std::size_t got = 0;
    status = korva_decoder_push(decoder.get(), piece.data(), piece.size(), &used, out.data(), room,
                                &got);
    // What the decoder left unused is offered again on the next turn.
    piece = piece.subspan(used);
    inputBytes += used;
    meter.Add(used);
    // Begin runs as soon as the header is complete; room was 0 until then, so no samples can reach
    // Take before it.
    if (!begun && korva_decoder_info(decoder.get(), &info) == KORVA_OK) {
      if (!sink.Begin(info, problem, inputProblem)) return inputProblem ? BadInput : OutputFailed;
      begun = true;
    }
    if (got > 0 && !sink.Take(std::span(out.data(), got), problem)) return OutputFailed;
  }
  // The input ended or decoding stopped too early. Once the stretch is complete, the rest of the
  // stream is not checked.
  if (!begun || sink.Wanted() > 0) {
    if (status == KORVA_MORE) status = korva_decoder_finish(decoder.get());
    if (status != KORVA_OK) {
      problem = korva_strerror(status);
      return BadInput;
    }
  }
  return sink.End(problem) ? Success : OutputFailed;
}

}  // namespace korva_cli
