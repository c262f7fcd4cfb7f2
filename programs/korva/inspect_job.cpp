// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// -t and -l: a KORVA file checked whole without writing anything. A held
// file is walked by korva_scan_with (the same status as decoding it); larger
// files, standard input and pipes go through the streaming decoder, the
// samples dropped, read ahead while it works.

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

struct Inspection {
  korva_info info{};
  korva_layout layout{};
  std::uint64_t fileSize = 0;
};

// The status, and on KORVA_OK the figures. A read error gives KORVA_ERR_READ
// with `problem` set.
int Inspect(InputSource& input, const Options& options, Meter& meter, Inspection& result,
            std::string& problem) {
  if (input.Held()) {
    const auto whole = input.Whole();
    result.fileSize = whole.size();
    meter.Add(whole.size());
    const korva_decode_options scanning{ThreadsForOneFile(options)};
    return korva_scan_with(whole.data(), whole.size(), &scanning, &result.info, &result.layout);
  }
  // The input read ahead on a thread of its own while the decoder works,
  // where -j leaves one for it (it is one of the threads -j counts).
  const int threads = ThreadsForOneFile(options);
  const bool ahead = threads == 0 || threads >= 2;
  const korva_decode_options decoding{threads == 0 ? 0 : ahead ? threads - 1 : threads};
  const DecoderHandle decoder(korva_decoder_new_with(&decoding));
  if (!decoder) throw std::bad_alloc();
  // Room enough for the decoder's threads (korva.h).
  std::vector<std::uint8_t> scratch(4 << 20);
  int status = KORVA_MORE;
  std::span<const std::uint8_t> piece;
  PieceReader pieces(input, ahead);
  for (;;) {
    if (!pieces.Next(piece, problem)) return KORVA_ERR_READ;
    if (piece.empty()) break;
    result.fileSize += piece.size();
    meter.Add(piece.size());
    while (status == KORVA_MORE) {
      std::size_t used = 0;
      std::size_t got = 0;
      status = korva_decoder_push(decoder.get(), piece.data(), piece.size(), &used, scratch.data(),
                                  scratch.size(), &got);
      piece = piece.subspan(used);
      if (piece.empty() && got < scratch.size()) break;
    }
    // Past the stream's end the rest is only counted, as trailing bytes.
    if (status != KORVA_MORE && status != KORVA_OK) return status;
  }
  if (status == KORVA_MORE) status = korva_decoder_finish(decoder.get());
  if (status != KORVA_OK) return status;
  korva_decoder_info(decoder.get(), &result.info);
  korva_decoder_layout(decoder.get(), &result.layout);
  return KORVA_OK;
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
  const std::vector<std::string> warnings = StreamWarnings(result.layout, result.fileSize);
  if (options.mode == Mode::Test) {
    for (const std::string& w : warnings) Report(outcome, name, "warning: " + w, Success);
    if (options.json) {
      JsonObject o;
      o.String("file", task.input);
      o.String("status", "ok");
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
