// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/run_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <array>
#include <string>
#include <vector>

#include "common/posix_io.h"
#include "fast/decompress_fast.h"
#include "tarvelin/command_line.h"
#include "tarvelin/console.h"
#include "tarvelin/console_text.h"
#include "tarvelin/decode_while_writing.h"
#include "tarvelin/error_halt.h"
#include "tarvelin/exit_status.h"
#include "tarvelin/faithful_wave_header.h"
#include "tarvelin/file_checks.h"
#include "tarvelin/file_io.h"
#include "tarvelin/output_file.h"
#include "tarvelin/progress_display.h"
#include "tarvelin/run_state.h"

namespace tarvelin_app {
namespace {

std::string CurrentDirectory() {
  std::array<char, PATH_MAX> buffer{};
  return getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data()) : "";
}

// The answer keeps the first 255 characters of its line.
constexpr std::size_t AnswerKept = 255;
// A line still without its end after this many characters is no answer a
// user typed (standard input on /dev/zero, say): it counts as "no".
constexpr std::size_t LongestAnswerLine = 65535;

// One line from standard input, unbuffered so that nothing after it is
// consumed. End of input or a read error ends the answer.
std::string ReadAnswer(Console& console) {
  std::string answer;
  for (std::size_t length = 0;;) {
    console.CheckBreak();
    char c = 0;
    // Not programs::ReadSome: a break that interrupts the wait must be acted
    // on before the read is tried again.
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    // A break that arrived while the read was waiting counts, whatever it read.
    console.CheckBreak();
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return answer;
    if (++length > LongestAnswerLine) return "";
    if (answer.size() < AnswerKept) answer += c;
  }
}

void AskBeforeOverwriting(Console& console, const std::string& target) {
  console.Text("File \"" + target + std::string(OverwritePromptTail));
  console.Flush();
  const std::string answer = ReadAnswer(console);
  if (answer.empty() || (answer.front() != 'y' && answer.front() != 'Y')) EndRun(ExitNotWritten);
}

// Reads the header with one read; a short file leaves the rest zero and
// fails the signature check.
std::size_t ReadHeader(int fd, std::array<std::uint8_t, HeaderSize>& bytes) {
  if (fd < 0) return 0;
  const ssize_t n = programs::ReadSome(fd, bytes);
  return n >= 0 ? static_cast<std::size_t>(n) : 0;
}

std::int64_t FileSize(int fd) {
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

}  // namespace

void RunProgram(int argc, char** argv) {
  InstallSignalHandlers();
  Console& console = TheConsole();
  RunState& run = TheRun();
  console.Text(TitleBlock);

  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args, CurrentDirectory());
  if (parsed.failure != Failure::None) {
    if (!parsed.problemLine.empty()) console.Text(parsed.problemLine + std::string(LineEnd));
    ErrorHalt(parsed.failure);
  }
  run.RawOutput = parsed.settings.RawOutput;
  run.SourceName = parsed.settings.SourceName;
  run.TargetName = parsed.settings.TargetName;

  if (!FileExists(run.SourceName)) ErrorHalt(Failure::SourceMissing);
  // Answering "y" would truncate the input before it is read.
  if (SameFile(run.SourceName, run.TargetName)) {
    console.Text(std::string(OutputIsSource) + std::string(LineEnd));
    EndRun(ExitNotWritten);
  }
  if (OutputExists(run.TargetName)) AskBeforeOverwriting(console, run.TargetName);

  run.InputFile = open(run.SourceName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  std::array<std::uint8_t, HeaderSize> headerBytes{};
  const std::size_t headerRead = ReadHeader(run.InputFile, headerBytes);
  run.Header = ParseStreamHeader(headerBytes);
  run.InputSize = FileSize(run.InputFile);
  // Created (an existing file truncated) before the header is examined.
  run.OutputFile = CreateOutput(run.TargetName, run.Output);

  const Failure headerFailure = CheckStreamHeader(run.Header, headerRead);
  if (headerFailure != Failure::None) ErrorHalt(headerFailure);

  FileSink output(run.OutputFile, &console);
  if (!run.RawOutput) WriteFaithfulWaveHeader(run.Header, output, console);

  console.Text(DecompressionLabel);
  FileSource input(run.InputFile);
  ProgressDisplay progress(console);
  // The decoder's buffers are too large for a small stack.
  static fast::FastState decoderState;
  const Failure decodeFailure = DecodeWhileWriting(decoderState, run.Header, input, run.InputSize,
                                                   output, progress, &console);
  if (decodeFailure != Failure::None) ErrorHalt(decodeFailure);

  // A failure closing the output means the data may not have reached it.
  const int outputFile = run.OutputFile;
  run.OutputFile = -1;
  if (outputFile >= 0 && close(outputFile) != 0) ErrorHalt(Failure::BlockWrite);
  close(run.InputFile);
  run.InputFile = -1;
  EndRun(ExitSuccess);
}

}  // namespace tarvelin_app
