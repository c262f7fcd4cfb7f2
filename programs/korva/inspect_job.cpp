// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// -t and -l: a KORVA file checked whole without writing anything. A held
// file is walked by korva_scan_with (the same status as decoding it, but
// for the samples' checksum, which -t then verifies by decoding a file that
// carries a check record); larger files, standard input and pipes go through
// the streaming decoder, the samples dropped, read ahead while it works.

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "decode_pipeline.h"
#include "decoder_handle.h"
#include "input_source.h"
#include "job.h"
#include "json_text.h"
#include "korva.h"
#include "list_text.h"
#include "wave_file.h"

namespace korva_cli {
namespace {

// Checks one input and turns the outcome into text or JSON, with figures for the list. InspectFile
// opens the input, Inspect fills an Inspection either from a scan of the held bytes or by pushing
// pieces through a decoder, and FiguresOf derives the numbers to print. Both ways fill the same
// fields, so the code after them need not know which was taken. The figures count only when the
// status is KORVA_OK.
struct Inspection {
  korva_info info{};
  korva_layout layout{};
  std::uint64_t fileSize = 0;
};

// Pushes one piece of input; the samples are dropped. Past the stream's end
// only a check record that starts right after it is taken.
int PushPiece(korva_decoder* decoder, std::span<const std::uint8_t> piece, int status,
              std::vector<std::uint8_t>& scratch) {
  bool first = true;
  while (status == KORVA_MORE || (status == KORVA_OK && first)) {
    first = false;
    std::size_t used = 0;
    std::size_t got = 0;
    status = korva_decoder_push(decoder, piece.data(), piece.size(), &used, scratch.data(),
                                scratch.size(), &got);
    piece = piece.subspan(used);
    if (piece.empty() && got < scratch.size()) break;
  }
  return status;
}

// The status through the streaming decoder, over pieces from `next` (an
// empty piece ends them); the figures on KORVA_OK.
template <typename Next>
int DecodeDropping(const korva_decode_options& decoding, Next&& next, Inspection& result) {
  const DecoderHandle decoder(korva_decoder_new_with(&decoding));
  if (!decoder) throw std::bad_alloc();
  // Room enough for the decoder's threads (korva.h).
  std::vector<std::uint8_t> scratch(4 << 20);
  int status = KORVA_MORE;
  for (;;) {
    std::span<const std::uint8_t> piece;
    if (!next(piece)) return KORVA_ERR_READ;
    if (piece.empty()) break;
    // Past the stream's end the rest is only counted, as trailing bytes.
    status = PushPiece(decoder.get(), piece, status, scratch);
    if (status < KORVA_OK) return status;
  }
  status = korva_decoder_finish(decoder.get());
  if (status != KORVA_OK) return status;
  korva_decoder_info(decoder.get(), &result.info);
  korva_decoder_layout(decoder.get(), &result.layout);
  return KORVA_OK;
}

// The status, and on KORVA_OK the figures. A read error gives KORVA_ERR_READ
// with `problem` set.
int Inspect(InputSource& input, const Options& options, Meter& meter, Inspection& result,
            std::string& problem) {
  if (input.Held()) {
    const auto whole = input.Whole();
    result.fileSize = whole.size();
    meter.Add(whole.size());
    const korva_decode_options scanning{ThreadsForOneFile(options)};
    const int status =
        korva_scan_with(whole.data(), whole.size(), &scanning, &result.info, &result.layout);
    if (status != KORVA_OK || options.mode != Mode::Test ||
        result.info.check != KORVA_CHECK_PRESENT) {
      return status;
    }
    // The samples against the record, in constant memory.
    bool given = false;
    return DecodeDropping(
        scanning,
        [&](std::span<const std::uint8_t>& piece) {
          piece = given ? std::span<const std::uint8_t>() : whole;
          given = true;
          return true;
        },
        result);
  }
  // The input read ahead on a thread of its own while the decoder works,
  // where -j leaves one for it (it is one of the threads -j counts).
  const int threads = ThreadsForOneFile(options);
  const bool ahead = threads == 0 || threads >= 2;
  const korva_decode_options decoding{threads == 0 ? 0 : ahead ? threads - 1 : threads};
  PieceReader pieces(input, ahead);
  return DecodeDropping(
      decoding,
      [&](std::span<const std::uint8_t>& piece) {
        if (!pieces.Next(piece, problem)) return false;
        result.fileSize += piece.size();
        meter.Add(piece.size());
        return true;
      },
      result);
}

ListFigures FiguresOf(const Inspection& r) {
  ListFigures f;
  f.present = true;
  f.dataLength = r.info.data_length;
  const auto frame = static_cast<std::uint64_t>(r.info.channels * BytesPerSample(r.info));
  f.samples = r.info.data_length / frame;
  f.compressed = r.layout.stream_size;
  f.timed = r.info.sample_rate > 0;
  f.seconds = f.timed ? static_cast<double>(f.samples) / r.info.sample_rate : 0;
  f.check = CheckName(r.info.check);
  return f;
}

}  // namespace

Outcome InspectFile(const Task& task, const Options& options, Meter& meter) {
  Outcome outcome;
  const std::string name = ShownName(task.input);
  InputSource input;
  std::string problem;
  Inspection result;
  int status = KORVA_ERR_READ;
  if (input.Open(task.input, options.force, problem)) {
    status = Inspect(input, options, meter, result, problem);
    if (status != KORVA_OK && problem.empty()) problem = korva_strerror(status);
  }
  if (status != KORVA_OK) {
    Report(outcome, name, problem, BadInput);
    if (options.json) {
      JsonObject o;
      o.String("file", task.input);
      o.String("status", "error");
      o.String("error", problem);
      outcome.out = o.Close();
    }
    return outcome;
  }
  const std::vector<std::string> warnings =
      StreamWarnings(result.layout, result.fileSize, result.info.check);
  if (options.mode == Mode::Test && result.info.check == KORVA_CHECK_DAMAGED) {
    Report(outcome, name, DamagedCheckText, BadInput);
    if (options.json) {
      JsonObject o;
      o.String("file", task.input);
      o.String("status", "error");
      o.String("error", DamagedCheckText);
      outcome.out = o.Close();
    }
    return outcome;
  }
  if (options.mode == Mode::Test) {
    for (const std::string& w : warnings) Report(outcome, name, "warning: " + w, Success);
    if (options.json) {
      JsonObject o;
      o.String("file", task.input);
      o.String("status", "ok");
      o.Bool("checked", result.info.check == KORVA_CHECK_PRESENT);
      o.Strings("warnings", warnings);
      outcome.out = o.Close();
    } else if (!options.quiet) {
      outcome.out = name + ": ok\n";
    }
    return outcome;
  }
  outcome.figures = FiguresOf(result);
  if (options.json) {
    JsonObject o;
    o.String("file", task.input);
    o.Integer("sample_rate", static_cast<std::int64_t>(result.info.sample_rate));
    o.Integer("bits_per_sample", result.info.bits_per_sample);
    o.Integer("channels", result.info.channels);
    o.Integer("file_size", result.fileSize);
    o.Integer("blocks", result.layout.blocks);
    o.String("check", CheckName(result.info.check));
    o.Strings("warnings", warnings);
    outcome.out = ListJson(outcome.figures, o.Body());
  } else {
    outcome.out = ListRow(outcome.figures, std::to_string(result.info.sample_rate),
                          std::to_string(result.info.bits_per_sample),
                          std::to_string(result.info.channels), name);
  }
  return outcome;
}

}  // namespace korva_cli
