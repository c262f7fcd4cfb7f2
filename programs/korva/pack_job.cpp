// Packing: a sound file that libsndfile reads to the smallest KORVA file the
// format allows, through the library's encoder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "audio_input.h"
#include "file_names.h"
#include "job.h"
#include "korva.h"
#include "output_file.h"

namespace korva_cli {
namespace {

void CountRead(void* meter, std::uint64_t bytes) {
  static_cast<Meter*>(meter)->Add(bytes);
}

std::string Figures(const Audio& audio, std::size_t fileBytes, double seconds) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%d-bit %s %d Hz, %zu bytes of samples -> %zu bytes (%.1f%%), %.1f MB/s",
                audio.format.bits_per_sample, audio.format.channels == 2 ? "stereo" : "mono",
                audio.format.sample_rate, audio.data.size(), fileBytes,
                100.0 * static_cast<double>(fileBytes) / static_cast<double>(audio.data.size()),
                static_cast<double>(audio.data.size()) / 1e6 / std::max(seconds, 1e-9));
  return text;
}

}  // namespace

Outcome PackFile(const Task& task, const Options& options, Meter& meter) {
  Outcome outcome;
  const std::string name = ShownName(task.input);
  const std::string target = ShownName(task.output, true);
  const auto start = std::chrono::steady_clock::now();
  if (task.input == "-" && !options.force && isatty(STDIN_FILENO) == 1) {
    Report(outcome, name, "refusing to read sound from a terminal (-f forces it)", BadInput);
    return outcome;
  }
  AudioReader reader;
  Audio audio;
  InputResult input = reader.Open(task.input == "-" ? std::string() : task.input,
                                  {options.eightBit, options.mono}, audio);
  if (input.status == InputStatus::NotAudio && LowerExtension(task.input) == "kor") {
    Report(outcome, name, "is a KORVA file, not a sound file to pack (-d unpacks it)", BadInput);
    return outcome;
  }
  if (input.status != InputStatus::Ok) {
    Report(outcome, name, Describe(input, audio), BadInput);
    return outcome;
  }
  if (!OutputAllowed(task, options, outcome)) return outcome;
  OutputFile file;
  std::string problem;
  if (task.output == "-") {
    file.UseStandardOutput();
  } else if (!file.Create(task.output, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  input = reader.Read(audio, CountRead, &meter);
  if (input.status != InputStatus::Ok) {
    Report(outcome, name, Describe(input, audio), BadInput);
    return outcome;
  }
  std::vector<std::uint8_t> packed(korva_encode_bound(audio.data.size()));
  std::size_t written = 0;
  korva_encode_options encoding{};
  encoding.threads = options.planThreads;
  const int status = korva_encode_with(audio.data.data(), audio.data.size(), &audio.format,
                                       &encoding, packed.data(), packed.size(), &written);
  if (status == KORVA_ERR_NO_MEMORY) {
    Report(outcome, name, korva_strerror(status), OutputFailed);
    return outcome;
  }
  if (status != KORVA_OK) {
    Report(outcome, name, std::string("cannot be packed: ") + korva_strerror(status), BadInput);
    return outcome;
  }
  if (!file.Write(std::span(packed.data(), written), problem) ||
      !file.Commit(options.force, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  if (options.verbose) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(outcome, name, Figures(audio, written, seconds), Success);
  }
  return outcome;
}

}  // namespace korva_cli
