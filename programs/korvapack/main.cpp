// korvapack: packs a sound file into a KORVA file, in the fewest bits the
// format allows.

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio_input.h"
#include "command_line.h"
#include "output_file.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"
#include "progress_line.h"

#ifndef KORVAPACK_VERSION
// Stands in when the build does not define a version.
#define KORVAPACK_VERSION "0"
#endif

namespace korvapack {
namespace {

// These values go out of main as the exit status and must agree with the end of Usage.
enum ExitStatus { Success = 0, Failed = 1, BadUsage = 2 };

constexpr const char* Usage =
    "Usage: korvapack [options] input [output.kor]\n"
    "Packs a sound file (WAV, AIFF, FLAC, Ogg Vorbis and whatever else libsndfile\n"
    "reads) into a KORVA file, in the fewest bits the format allows. The output\n"
    "is input with its extension replaced by .kor unless named.\n"
    "8-bit sources stay unsigned 8-bit, all others become signed 16-bit.\n"
    "\n"
    "  -8         convert to unsigned 8-bit (much smaller)\n"
    "  -m         mix the channels down to mono (needed beyond two channels)\n"
    "  -f         replace an existing output file\n"
    "  -v         print the sizes on standard error\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 when the output was written, 1 on any failure, 2 for a bad\n"
    "command line. A failed or interrupted run leaves no output file behind.\n";

// Returns Failed so that a caller can report and leave in one statement.
int Fail(const std::string& name, const std::string& problem) {
  std::fprintf(stderr, "korvapack: %s: %s\n", name.c_str(), problem.c_str());
  return Failed;
}

// An existing output must be a regular file other than the input, and is
// replaced only with -f.
int CheckOutput(const Options& options) {
  struct stat out {};
  // A failing stat is taken as no output being there; a directory that cannot be written to shows
  // up in OutputFile::Create.
  if (stat(options.output.c_str(), &out) != 0) return Success;
  struct stat in {};
  // Device and inode tell the same file under another spelling or through a link. This comes
  // before the -f test, so -f cannot replace the input either.
  if (stat(options.input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    return Fail(options.output, "is the input file");
  }
  // Tested before -f, so that the message does not suggest an option that would not help.
  if (!S_ISREG(out.st_mode)) return Fail(options.output, "exists and is not a regular file");
  if (!options.force) return Fail(options.output, "exists (-f overwrites it)");
  return Success;
}

// Does the whole job in an order that brings cheap failures forward: the output's name, the
// input's header and the temporary file are all dealt with before the long reading and packing.
// Each step reports its own failure and ends the run.
int Run(const Options& options) {
  if (const int status = CheckOutput(options); status != Success) return status;

  AudioReader reader;
  Audio audio;
  InputResult input = reader.Open(options.input, {options.eightBit, options.mono}, audio);
  if (input.status != InputStatus::Ok) return Fail(options.input, Describe(input, audio));

  // Its destructor removes the temporary file on every return before a successful Commit.
  OutputFile output;
  std::string error;
  if (!output.Create(options.output, error)) return Fail(options.output, error);

  ProgressLine progress(reader.ExpectedBytes());
  progress.Stage("reading");
  // OnRead is a static function, so the object travels beside it as the self pointer.
  input = reader.Read(audio, &ProgressLine::OnRead, &progress);
  if (input.status != InputStatus::Ok) {
    // The percentage has no newline after it, so it is wiped before a message is printed on the
    // same line.
    progress.Clear();
    return Fail(options.input, Describe(input, audio));
  }

  progress.Stage("packing");
  // Calls back through the PlanProgress interface, whose Planned override leads to Show.
  const auto plan = tarvelin::pack::PlanOptimal(audio.data, &progress);
  std::vector<std::uint8_t> file;
  const auto packed = tarvelin::pack::PackFile(audio.format, audio.data, plan, file);
  progress.Clear();
  if (packed != tarvelin::pack::PackFailure::None) {
    return Fail(options.input, "cannot be packed (unsupported format)");
  }
  // Commit runs only after every byte is written, so the target's name never gets a partial file.
  // Without -f it looks for an existing target again, since one may have appeared after
  // CheckOutput.
  if (!output.Write(file, error) || !output.Commit(options.force, error)) {
    return Fail(options.output, error);
  }
  if (options.verbose) {
    std::fprintf(stderr,
                 "korvapack: %s: %u-bit %s %d Hz, %zu bytes of samples -> %zu bytes (%.1f%%)\n",
                 options.output.c_str(), audio.format.bitsPerSample,
                 audio.format.channels == 2 ? "stereo" : "mono", audio.format.sampleRate,
                 audio.data.size(), file.size(),
                 100.0 * static_cast<double>(file.size()) / static_cast<double>(audio.data.size()));
  }
  return Success;
}

}  // namespace
}  // namespace korvapack

int main(int argc, char** argv) {
  using namespace korvapack;
  // Must come before Run makes the temporary file, or a signal would end the program and leave
  // that file behind.
  InstallCleanupHandlers();
  Options options;
  if (const std::string problem = ParseCommandLine(argc, argv, options); !problem.empty()) {
    std::fprintf(stderr, "korvapack: %s (korvapack --help shows the usage)\n", problem.c_str());
    return BadUsage;
  }
  if (options.help) {
    std::fputs(Usage, stdout);
    // The text may still sit in stdio's buffer, so a failed write to standard output may show only
    // at the flush.
    return std::fflush(stdout) == 0 ? Success : Failed;
  }
  if (options.version) {
    std::printf("korvapack %s (%s)\n", KORVAPACK_VERSION, sf_version_string());
    return std::fflush(stdout) == 0 ? Success : Failed;
  }
  return Run(options);
}
