// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Packing: a sound file, read a piece at a time by the sample reader, to the
// smallest KORVA file the format allows, through the library's streaming
// encoder.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio_input.h"
#include "file_names.h"
#include "held_stream.h"
#include "job.h"
#include "korva.h"
#include "output_file.h"
#include "read_ahead.h"

namespace korva_cli {
namespace {

constexpr std::size_t HeaderBytes = 15;
std::string Figures(const sound_input::Sound& audio, std::uint64_t sampleBytes,
                    std::uint64_t fileBytes, double seconds) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%d-bit %s %d Hz, %llu bytes of samples -> %llu bytes (%.1f%%), %.1f MB/s",
                audio.format.bits_per_sample, audio.format.channels == 2 ? "stereo" : "mono",
                audio.format.sample_rate, static_cast<unsigned long long>(sampleBytes),
                static_cast<unsigned long long>(fileBytes),
                100.0 * static_cast<double>(fileBytes) / static_cast<double>(sampleBytes),
                static_cast<double>(sampleBytes) / 1e6 / std::max(seconds, 1e-9));
  return text;
}

// The encoder's source (the sound file, read straight into the encoder's
// buffer) and sink (the output file, or a held stream when standard output
// needs the header first and the length is not known beforehand). Failures
// are kept for the messages.
struct PackIo {
  PackIo(sound_input::ReadAhead& r, Meter& m, OutputFile& f) : reader(r), meter(m), file(f) {}
  sound_input::ReadAhead& reader;
  Meter& meter;
  OutputFile& file;
  HeldStream* held = nullptr;
  sound_input::ReadResult input;
  std::string problem;
  std::uint64_t written = 0;

  static long long Read(void* user, void* buffer, std::size_t size) {
    auto& self = *static_cast<PackIo*>(user);
    std::size_t got = 0;
    self.input = self.reader.Read(static_cast<std::uint8_t*>(buffer), size, got);
    if (self.input.status != sound_input::ReadStatus::Ok) return -1;
    self.meter.Add(got);
    return static_cast<long long>(got);
  }
  static int Write(void* user, const void* bytes, std::size_t size) {
    auto& self = *static_cast<PackIo*>(user);
    const std::span data(static_cast<const std::uint8_t*>(bytes), size);
    self.written += size;
    if (self.held != nullptr) return self.held->Add(data, self.problem) ? 0 : 1;
    return self.file.Write(data, self.problem) ? 0 : 1;
  }
};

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
  sound_input::SoundReader reader;
  sound_input::Sound audio;
  const sound_input::ReadResult input = reader.Open(task.input == "-" ? std::string() : task.input,
                                                    {options.eightBit, options.mono}, audio);
  if (input.status == sound_input::ReadStatus::NotAudio && LowerExtension(task.input) == "kor") {
    Report(outcome, name, "is a KORVA file, not a sound file to pack (-d unpacks it)", BadInput);
    return outcome;
  }
  // As for the encoder's own allocations: the batch may try it again alone.
  if (input.status == sound_input::ReadStatus::NoMemory) {
    ReportOutOfMemory(outcome, name);
    return outcome;
  }
  if (input.status != sound_input::ReadStatus::Ok) {
    Report(outcome, name, Describe(input, audio), BadInput);
    return outcome;
  }
  if (!OutputAllowed(task, options, outcome)) return outcome;
  OutputFile file;
  std::string problem;
  if (task.output == "-") {
    file.UseStandardOutput();
  } else if (!file.Create(task.output, task.input, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  // A regular file leaves room for the header, which states the length and
  // so is written last; standard output cannot go back and needs the length
  // beforehand (the one the sound's header states: the reader refuses a
  // source that holds fewer), or else the whole stream held first.
  const std::uint64_t knownLength = file.IsStandardOutput() ? reader.KnownBytes() : 0;
  if (knownLength != 0) reader.RelyOnLength();
  sound_input::ReadAhead ahead(reader);
  PackIo io{ahead, meter, file};
  std::unique_ptr<HeldStream> held;
  if (file.IsStandardOutput() && knownLength == 0) {
    held = std::make_unique<HeldStream>();
    io.held = held.get();
  }
  if (!file.IsStandardOutput()) {
    const std::array<std::uint8_t, HeaderBytes> placeholder{};
    if (!file.Write(placeholder, problem)) {
      Report(outcome, target, problem, OutputFailed);
      return outcome;
    }
  }
  korva_encode_options encoding{};
  // The library starts the threads only once an input has proved long
  // enough (a pipe's header may claim gigabytes it does not hold).
  encoding.threads = ThreadsForOneFile(options);
  encoding.check = options.noCheck ? 0 : 1;
  // Reading goes on on a thread of its own while the encoder plans: a
  // pipe's (so that its writer keeps writing) and any that converts or
  // decodes; a file's plain bytes are read quickly enough in turn.
  if (!reader.RegularFile() || reader.Converts()) ahead.Start();
  std::array<unsigned char, HeaderBytes> header{};
  const int status = korva_encode_stream(PackIo::Read, PackIo::Write, &io, &audio.format, &encoding,
                                         knownLength, header.data());
  ahead.Stop();
  if (status == KORVA_ERR_NO_MEMORY || io.input.status == sound_input::ReadStatus::NoMemory) {
    ReportOutOfMemory(outcome, name);
    return outcome;
  }
  if (status == KORVA_ERR_READ || io.input.status != sound_input::ReadStatus::Ok) {
    Report(outcome, name, Describe(io.input, audio), BadInput);
    return outcome;
  }
  if (status == KORVA_ERR_WRITE) {
    Report(outcome, target, io.problem, OutputFailed);
    return outcome;
  }
  if (status != KORVA_OK) {
    Report(outcome, name, std::string("cannot be packed: ") + korva_strerror(status), BadInput);
    return outcome;
  }
  bool done = true;
  if (held != nullptr) {
    done = file.Write(header, problem) && held->CopyTo(file, problem);
  } else if (knownLength == 0) {
    done = file.WriteAt(header, 0, problem);
  }
  if (!done || !file.Commit(options.force, problem)) {
    Report(outcome, target, problem, OutputFailed);
    return outcome;
  }
  if (options.verbose) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t fileBytes = io.written + (knownLength == 0 ? HeaderBytes : 0);
    Report(outcome, name, Figures(audio, reader.BytesRead(), fileBytes, seconds), Success);
  }
  return outcome;
}

}  // namespace korva_cli
