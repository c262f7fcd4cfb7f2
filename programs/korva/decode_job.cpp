// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// -d: a KORVA file to a WAV (or the bare bytes, or another sound format):
// small files decoded whole, large ones and streams in constant memory.

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "decode_pipeline.h"
#include "decoder_handle.h"
#include "input_source.h"
#include "job.h"
#include "korva.h"
#include "sample_sink.h"
#include "stretch.h"

namespace korva_cli {
namespace {

std::string FormatText(const korva_info& info) {
  return std::to_string(info.bits_per_sample) + "-bit " +
         (info.channels == 2 ? "stereo " : "mono ") + std::to_string(info.sample_rate) + " Hz";
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

struct Decoded {
  korva_info info{};
  std::uint64_t inputBytes = 0;
  korva_layout layout{};
  std::uint64_t fileBytes = 0;  // the stream and what trails it
};

// A held file of up to this many sample bytes is decoded whole by
// korva_decode (the library's fast core) into memory, one buffer per job;
// larger ones and streams go through the streaming decoder in constant memory.
constexpr std::uint32_t WholeDecodeLimit = 8u << 20;

int DecodeWhole(std::span<const std::uint8_t> file, const korva_info& info, const Options& options,
                SampleSink& sink, Meter& meter, Decoded& decoded, std::string& problem) {
  decoded.info = info;
  bool inputProblem = false;
  if (!sink.Begin(info, problem, inputProblem)) return inputProblem ? BadInput : OutputFailed;
  std::vector<std::uint8_t> samples(info.data_length);
  const korva_decode_options decoding{ThreadsForOneFile(options)};
  const int status = korva_decode_with(file.data(), file.size(), &decoding, samples.data(),
                                       samples.size(), nullptr);
  // Memory running short is the batch's to handle (the file may be tried
  // again alone), as for any other allocation.
  if (status == KORVA_ERR_NO_MEMORY) throw std::bad_alloc();
  if (status != KORVA_OK) {
    problem = korva_strerror(status);
    return BadInput;
  }
  decoded.inputBytes = file.size();
  meter.Add(file.size());
  if (!sink.Take(samples, problem) || !sink.End(problem)) return OutputFailed;
  return Success;
}

// A room is handed on to be written once less than this is left in it: the
// decoder's threads want 4 MiB of room (korva.h).
constexpr std::size_t HandOnBelow = std::size_t{4} << 20;

// Runs the streaming decoder over the whole input into the sink, reading
// ahead and writing behind on threads of their own when the file's work may
// have more than one (PieceReader, PieceWriter). Returns the outcome's
// status; `problem` names the failure.
int DecodeStream(InputSource& input, const Options& options, SampleSink& sink, Meter& meter,
                 Decoded& decoded, std::string& problem) {
  const int threads = ThreadsForOneFile(options);
  // -j bounds every thread: the reader and the writer are two of them.
  const bool ahead = threads == 0 || threads >= 3;
  const bool readAhead = ahead && !input.Held();
  const int others = (readAhead ? 1 : 0) + (ahead ? 1 : 0);
  const korva_decode_options decoding{threads == 0 ? 0 : threads - others};
  const DecoderHandle decoder(korva_decoder_new_with(&decoding));
  if (!decoder) throw std::bad_alloc();
  PieceReader reader(input, readAhead);
  // A failed write stops the reading too, as the writing itself would.
  PieceWriter writer(sink, ahead, [&reader] { reader.Stop(); });
  std::span<std::uint8_t> room = writer.Room();
  bool begun = false;
  std::size_t filled = 0;
  int status = KORVA_MORE;
  // A failure of the input or of the stream comes after the bytes handed on
  // before it are written; a write that failed first is the failure then.
  auto failedInput = [&]() -> int {
    std::string writing;
    if (!writer.Drain(writing)) {
      problem = writing;
      return OutputFailed;
    }
    return BadInput;
  };
  // Starts the sink once the header is known.
  auto begin = [&]() -> int {
    if (begun || korva_decoder_info(decoder.get(), &decoded.info) != KORVA_OK) return Success;
    bool inputProblem = false;
    if (!sink.Begin(decoded.info, problem, inputProblem)) {
      return inputProblem ? BadInput : OutputFailed;
    }
    begun = true;
    return Success;
  };
  std::span<const std::uint8_t> piece;
  // On past the stream's end for a check record in a later piece; bytes
  // that the decoder leaves are the trailing ones.
  while (status >= KORVA_OK) {
    if (status == KORVA_OK && !piece.empty()) break;
    if (!reader.Next(piece, problem)) return failedInput();
    if (piece.empty()) break;
    bool roomFull = false;
    do {
      std::size_t used = 0;
      std::size_t got = 0;
      status = korva_decoder_push(decoder.get(), piece.data(), piece.size(), &used,
                                  room.data() + filled, room.size() - filled, &got);
      piece = piece.subspan(used);
      decoded.inputBytes += used;
      meter.Add(used);
      roomFull = filled + got == room.size();
      filled += got;
      if (const int failed = begin(); failed != Success) return failed;
      if (begun && room.size() - filled < HandOnBelow) {
        if (!writer.Hand(filled, problem)) return OutputFailed;
        room = writer.Room();
        filled = 0;
      }
    } while (status == KORVA_MORE && (!piece.empty() || roomFull));
  }
  // What trails the stream is read to the end and counted, for the warning,
  // and shown to the decoder, which finds a check record at the very end
  // that does not follow the stream.
  decoded.fileBytes = decoded.inputBytes + piece.size();
  while (status == KORVA_OK) {
    if (!reader.Next(piece, problem)) return failedInput();
    if (piece.empty()) break;
    decoded.fileBytes += piece.size();
    std::size_t used = 0;
    std::size_t got = 0;
    status = korva_decoder_push(decoder.get(), piece.data(), piece.size(), &used, nullptr, 0, &got);
  }
  if (status >= KORVA_OK) status = korva_decoder_finish(decoder.get());
  if (status != KORVA_OK) {
    const int failed = failedInput();
    if (failed == BadInput) problem = korva_strerror(status);
    return failed;
  }
  korva_decoder_layout(decoder.get(), &decoded.layout);
  korva_decoder_info(decoder.get(), &decoded.info);
  if (const int failed = begin(); failed != Success) return failed;
  if (!writer.Hand(filled, problem) || !writer.Drain(problem)) return OutputFailed;
  if (!sink.End(problem)) return OutputFailed;
  return Success;
}

}  // namespace

Outcome DecodeFile(const Task& task, const Options& options, Meter& meter) {
  Outcome outcome;
  const std::string name = ShownName(task.input);
  const std::string target = ShownName(task.output, true);
  SinkFormat format;
  std::string problem;
  if (!options.raw && task.output != "-" && !SinkFormatFor(task.output, format, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  if (options.raw) format.kind = SinkKind::Raw;

  const auto start = std::chrono::steady_clock::now();
  InputSource input;
  if (!input.Open(task.input, options.force, problem)) {
    Report(outcome, name, problem, BadInput);
    return outcome;
  }
  // A held file is checked whole first: a damaged one never starts an output.
  korva_info info{};
  korva_layout layout{};
  if (input.Held()) {
    const std::span<const std::uint8_t> whole = input.Whole();
    const korva_decode_options scanning{ThreadsForOneFile(options)};
    if (const int status = korva_scan_with(whole.data(), whole.size(), &scanning, &info, &layout);
        status != KORVA_OK) {
      Report(outcome, name, korva_strerror(status), BadInput);
      return outcome;
    }
  }
  if (!OutputAllowed(task, options, outcome)) return outcome;
  OutputFile file;
  if (task.output == "-") {
    file.UseStandardOutput();
  } else if (!file.Create(task.output, task.input, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  const std::unique_ptr<SampleSink> sink = MakeSink(format, file);
  Decoded decoded;
  StretchSink stretch(*sink, options);
  const int status =
      options.hasStart || options.hasEnd
          ? DecodeStretch(input, options, stretch, meter, decoded.info, decoded.inputBytes, problem)
      : input.Held() && info.data_length <= WholeDecodeLimit
          ? DecodeWhole(input.Whole(), info, options, *sink, meter, decoded, problem)
          : DecodeStream(input, options, *sink, meter, decoded, problem);
  if (status == Success && !file.Commit(options.force, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  if (status != Success) {
    Report(outcome, status == BadInput ? name : target, problem, status);
    return outcome;
  }
  const bool scanned = input.Held();
  const int check = scanned ? info.check : decoded.info.check;
  for (const std::string& w : scanned ? StreamWarnings(layout, input.Whole().size(), check)
                                      : StreamWarnings(decoded.layout, decoded.fileBytes, check)) {
    Report(outcome, name, "warning: " + w, Success);
  }
  if (check == KORVA_CHECK_DAMAGED) {
    Report(outcome, name, std::string("warning: ") + DamagedCheckText, Success);
  }
  if (const std::string note = sink->Note(); !note.empty()) {
    Report(outcome, target, "note: " + note, Success);
  }
  if (options.verbose) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char speed[48];
    std::snprintf(speed, sizeof speed, "%.1f MB/s",
                  static_cast<double>(decoded.info.data_length) / 1e6 / std::max(seconds, 1e-9));
    Report(outcome, name,
           FormatText(decoded.info) + ", " + std::to_string(decoded.inputBytes) + " bytes -> " +
               std::to_string(decoded.info.data_length) + " bytes of samples (" +
               Percent(decoded.inputBytes, decoded.info.data_length) + "), " + speed,
           Success);
  }
  return outcome;
}

}  // namespace korva_cli
