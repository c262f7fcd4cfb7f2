// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// korva: packs sound files into KORVA files and unpacks, tests and lists
// them, many at a time, through libkorva's public API.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "common/posix_io.h"
#include "common/standard_fds.h"
#include "file_names.h"
#include "file_walk.h"
#include "job.h"
#include "json_text.h"
#include "korva.h"
#include "list_text.h"
#include "temp_registry.h"

#ifndef KORVA_CLI_VERSION
#define KORVA_CLI_VERSION "0"
#endif

namespace korva_cli {
namespace {

constexpr const char* Usage =
    "Usage: korva [options] [file ...]\n"
    "Packs sound files into KORVA files (NAME.kor beside each), or with -d unpacks\n"
    "KORVA files into standard WAV files (NAME.wav). No file, or -, is standard\n"
    "input, whose result goes to standard output.\n"
    "\n"
    "  -d, --decode     unpack .kor files\n"
    "  -t, --test       check .kor files (cuts, lengths) without writing anything\n"
    "  -l, --list       a table of the files' figures\n"
    "      --json       -l and -t as JSON lines\n"
    "      --raw        with -d, the bare sample bytes (NAME.snd)\n"
    "      --start T, --end T  with -d, only the stretch from T to T (seconds,\n"
    "                   12.5, or [h:]mm:ss[.frac]; the file's start and end)\n"
    "  -o, --output F   the output file (one input only); -d takes the format\n"
    "                   from its extension: .wav, .aiff, .flac, .caf, .snd, ...\n"
    "  -c, --stdout     write to standard output (one input only)\n"
    "  -f, --force      replace existing outputs; write binary data to a terminal\n"
    "  -k, --keep       keep the inputs (korva always does)\n"
    "  -j, --jobs N     files at once (default: every online core)\n"
    "  -r, --recursive  walk directories for .kor files (-d, -t, -l) or sound files\n"
    "  -8               pack as unsigned 8-bit (much smaller)\n"
    "  -m               mix the channels down to mono (needed beyond two channels)\n"
    "      --no-check   pack without the check record at the file's end\n"
    "  -q, --quiet      no progress line, no report of good files\n"
    "  -v, --verbose    the figures of each file on standard error\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the versions\n"
    "\n"
    "Packing reads what libsndfile reads (WAV, AIFF, FLAC, Ogg Vorbis, ...) and\n"
    "writes the smallest KORVA stream the format allows, then a check record of\n"
    "24 bytes that -d and -t verify the samples against (other players ignore\n"
    "it); 8-bit sources stay 8-bit, others become signed 16-bit. Outputs appear\n"
    "only when complete; an existing one is skipped unless -f; each takes its\n"
    "input's mode and times (and owner, where allowed). Inputs are never\n"
    "changed. A source that holds fewer samples than its header states is\n"
    "damaged (status 2).\n"
    "\n"
    "Exit status: 0 when every file succeeded; 1 for a wrong command line or an\n"
    "output not written (or skipped as existing); 2 when an input is not a usable\n"
    "KORVA or sound file. With several failures, the highest.\n";

bool IsKorvaName(const std::string& path) {
  return LowerExtension(path) == "kor";
}

// The names -r packs: every extension libsndfile gives its formats (major
// ones, and the common ones it lists as "simple": ogg, mp3, opus, ...), and
// usual other spellings. Headerless formats (raw, vox) are left out: their
// files cannot be read without being told the format.
bool IsSoundName(const std::string& path) {
  const std::string extension = LowerExtension(path);
  for (const char* never : {"", "kor", "raw", "snd", "vox"}) {
    if (extension == never) return false;
  }
  for (const char* known : {"aif", "aifc", "wave", "oga", "ogg", "opus", "mp3", "mp2", "sph"}) {
    if (extension == known) return true;
  }
  for (const auto& [countCommand, command] :
       {std::pair{SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR},
        std::pair{SFC_GET_SIMPLE_FORMAT_COUNT, SFC_GET_SIMPLE_FORMAT}}) {
    int count = 0;
    sf_command(nullptr, countCommand, &count, sizeof count);
    for (int k = 0; k < count; ++k) {
      SF_FORMAT_INFO info{};
      info.format = k;
      sf_command(nullptr, command, &info, sizeof info);
      if (info.extension != nullptr && extension == info.extension) return true;
    }
  }
  return false;
}

std::string OutputFor(const std::string& input, const Options& options) {
  if (options.mode == Mode::Test || options.mode == Mode::List) return {};
  if (!options.output.empty()) return options.output;
  if (options.toStdout || input == "-") return "-";
  if (options.mode == Mode::Pack) return WithExtension(input, "kor");
  return WithExtension(input, options.raw ? "snd" : "wav");
}

std::uint64_t SizeOf(const std::string& name) {
  struct stat st {};
  if (name == "-" || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool ReadOnlyNullOn(int fd) {
  const int opened = open("/dev/null", O_RDONLY | O_NOCTTY);
  if (opened < 0) return false;
  const bool placed = dup2(opened, fd) == fd;
  close(opened);
  return placed;
}

void WriteError(const std::string& text) {
  programs::WriteAll(STDERR_FILENO, text);
}

// What names an output file whatever the spelling of its directory
// ("a.wav", "./a.wav", a path through a symbolic link): the directory's
// device and inode and the last component. A name whose directory cannot be
// looked at stays as it is spelt; creating the file will then fail anyway.
std::string OutputKey(const std::string& output) {
  struct stat st {};
  if (stat(DirectoryOf(output).c_str(), &st) != 0) return "name:" + output;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
         std::string(LastComponent(output));
}

// An input whose output name may not be made from its own: anything but a
// regular file (a FIFO, a device), and any name under /dev or /proc, which
// stand for descriptors (/dev/stdin is the file on standard input): the
// output would land beside a pipe or among the devices.
bool NotAFileToNameAfter(const std::string& input) {
  struct stat st {};
  if (stat(input.c_str(), &st) != 0) return false;  // the job says what is wrong
  if (S_ISDIR(st.st_mode)) return false;
  return !S_ISREG(st.st_mode) || input.starts_with("/dev/") || input.starts_with("/proc/");
}

// A message in the tasks' order.
Task Note(const std::string& text, int status) {
  Task task;
  task.note = "korva: " + text + "\n";
  task.noteStatus = status;
  return task;
}

// The tasks in the order named, with the problems met walking directories
// and refusals known beforehand as notes among them, so that every message
// comes in the order of the inputs; tasks of one output file are chained.
std::vector<Task> MakeTasks(const Options& options) {
  std::vector<Task> tasks;
  const bool derivedNames = options.output.empty() && !options.toStdout;
  std::map<std::string, std::size_t> lastOfOutput;
  auto add = [&](const std::string& input) {
    Task task{input, OutputFor(input, options), SizeOf(input)};
    if (derivedNames && task.output != "-" && !task.output.empty() && NotAFileToNameAfter(input)) {
      tasks.push_back(Note(
          input + ": names no regular file to put the output beside (-c or -o names the output)",
          OutputFailed));
      return;
    }
    if (!task.output.empty() && task.output != "-") {
      auto [at, fresh] = lastOfOutput.try_emplace(OutputKey(task.output), tasks.size());
      if (!fresh) {
        task.sameOutputAs = at->second;
        at->second = tasks.size();
      }
    }
    tasks.push_back(std::move(task));
  };
  for (const std::string& name : options.names) {
    struct stat st {};
    if (options.recursive && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<std::string> problems;
      std::vector<std::string> passed;
      const auto files =
          WalkTree(name, options.mode == Mode::Pack ? IsSoundName : IsKorvaName, problems, passed);
      for (const std::string& p : problems) tasks.push_back(Note(p, BadInput));
      if (options.verbose) {
        for (const std::string& p : passed) tasks.push_back(Note(p + ", passed over", Success));
      }
      for (const std::string& file : files) add(file);
    } else {
      add(name);
    }
  }
  return tasks;
}

struct Totals {
  ListFigures sum;
  std::size_t files = 0;
};

int Run(Options options) {
  int status = Success;
  const std::vector<Task> tasks = MakeTasks(options);
  bool outputFailed = false;
  // Text for standard output, flushed at once; a failure is reported at the
  // end, unless the reader went away, which ends the program here.
  const auto put = [&outputFailed](const std::string& text) {
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!written) {
      EndIfReaderGone(errno);
      outputFailed = true;
    }
  };
  Totals totals;
  const bool listing = options.mode == Mode::List;
  // The table's heading comes with its first row: a run that lists nothing
  // prints none.
  bool headed = !listing || options.json;
  const Consume consume = [&](Outcome& outcome) {
    if (!headed && outcome.figures.present) {
      put(ListHeader());
      headed = true;
    }
    put(outcome.out);
    WriteError(outcome.err);
    if (outcome.figures.present) {
      ListFigures& s = totals.sum;
      s.dataLength += outcome.figures.dataLength;
      s.samples += outcome.figures.samples;
      s.compressed += outcome.figures.compressed;
      s.seconds += outcome.figures.seconds;
      s.timed = totals.files == 0 ? outcome.figures.timed : s.timed && outcome.figures.timed;
      ++totals.files;
    }
  };
  const auto inputs =
      std::count_if(tasks.begin(), tasks.end(), [](const Task& t) { return t.note.empty(); });
  if (inputs > 1 && JobCount(options) > 1) options.planThreads = 1;
  options.threadLimit = static_cast<int>(options.jobs);
  Work work = PackFile;
  if (options.mode == Mode::Decode) work = DecodeFile;
  if (options.mode == Mode::Test || listing) work = InspectFile;
  status = std::max(status, RunBatch(tasks, options, work, consume));
  if (listing && totals.files > 1) {
    const std::string files = std::to_string(totals.files);
    if (options.json) {
      JsonObject o;
      o.Bool("total", true);
      o.Integer("files", static_cast<std::uint64_t>(totals.files));
      put(ListJson(totals.sum, o.Body()));
    } else {
      put(ListRow(totals.sum, "", "", "", "total, " + files + " files"));
    }
  }
  put("");
  if (outputFailed) {
    WriteError("korva: (stdout): write error\n");
    status = std::max<int>(status, OutputFailed);
  }
  return status;
}

}  // namespace
}  // namespace korva_cli

int main(int argc, char** argv) {
  using namespace korva_cli;
  const bool stdoutClosed = fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF;
  if (!programs::OpenClosedStandardFds()) return OutputFailed;
  // Output meant for a closed standard output must fail, not vanish into
  // the /dev/null that now holds its place: one opened for reading only
  // makes every write there fail (EBADF).
  if (stdoutClosed && !ReadOnlyNullOn(STDOUT_FILENO)) return OutputFailed;
  PrepareSignalsAndFiles();
  Options options;
  if (const std::string problem = ParseCommandLine(argc, argv, options); !problem.empty()) {
    WriteError("korva: " + problem + " (korva --help shows the usage)\n");
    return OutputFailed;
  }
  if (options.help) {
    std::fputs(Usage, stdout);
    return std::fflush(stdout) == 0 ? Success : OutputFailed;
  }
  const bool readsStdin =
      std::find(options.names.begin(), options.names.end(), "-") != options.names.end();
  if (readsStdin && !options.force && isatty(STDIN_FILENO) == 1) {
    WriteError(
        "korva: standard input is a terminal: name a file, or -f reads it; see korva --help\n");
    return OutputFailed;
  }
  if (options.version) {
    std::printf("korva %s (libkorva %s, %s)\n", KORVA_CLI_VERSION, korva_version(),
                sf_version_string());
    return std::fflush(stdout) == 0 ? Success : OutputFailed;
  }
  return Run(options);
}
