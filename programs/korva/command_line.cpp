// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "command_line.h"

#include <cstdlib>
#include <string_view>

namespace korva_cli {
namespace {

// Turns the argument vector into Options, or into the text that says why the line is wrong. One
// pass reads names, long options and clusters of short letters in whatever order they come,
// writing into the caller's Options as it goes. Rules about single values are applied on the spot,
// while rules that span several options wait until the pass is over, because a later argument can
// still change the mode. Both spellings of a mode go through the same helper, which lets a mode be
// repeated but refuses a second, different one.
bool SetMode(Options& options, Mode mode, bool& modeGiven) {
  if (modeGiven && options.mode != mode) return false;
  options.mode = mode;
  modeGiven = true;
  return true;
}

// The four-character cap keeps the value at 9999 or below, so the sum cannot overflow before the
// range check. Signs and spaces are refused, leading zeros are not: "0256" gives 256, but "00256"
// is too long. The target is written only on success.
bool ParseJobs(std::string_view text, unsigned& jobs) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > MaxJobs) return false;
  jobs = value;
  return true;
}

// The combinations that make no sense, checked once every option is known.
std::string CheckCombination(const Options& o) {
  const bool packing = o.mode == Mode::Pack;
  // Packing and decoding produce output; testing and listing do not, which decides whether -c, -o
  // and --json make sense.
  const bool writing = packing || o.mode == Mode::Decode;
  if (!packing && (o.eightBit || o.mono)) return "-8 and -m are for packing";
  if (!packing && o.noCheck) return "--no-check is for packing";
  if (o.raw && o.mode != Mode::Decode) return "--raw goes with -d";
  if ((o.hasStart || o.hasEnd) && o.mode != Mode::Decode) return "--start and --end go with -d";
  // Compared only when both were given, since an end that was not given still holds its default
  // value.
  if (o.hasStart && o.hasEnd && Before(o.end, o.start)) {
    return "--end " + o.endText + " comes before --start " + o.startText;
  }
  if (o.json && writing) return "--json goes with -l or -t";
  if (!writing && (o.toStdout || !o.output.empty())) return "-c and -o go with packing or -d";
  if (!o.output.empty() && o.toStdout) return "-c and -o together";
  // A recursive walk counts as several inputs even with one name, because a directory can hold
  // many files.
  if (!o.output.empty() && (o.names.size() > 1 || o.recursive)) return "-o takes one input";
  if (o.toStdout && (o.names.size() > 1 || o.recursive)) return "-c takes one input";
  int stdinNames = 0;
  // A "-" given after "--" counts here too, as the list of names does not record where each came
  // from.
  for (const std::string& name : o.names) stdinNames += name == "-" ? 1 : 0;
  if (stdinNames > 1) return "standard input (-) named more than once";
  if (stdinNames > 0 && o.recursive) return "-r walks directories, not standard input";
  return {};
}

}  // namespace

// On an error the options keep whatever was set before it, so they are meaningful only when the
// returned string is empty.
std::string ParseCommandLine(int argc, char** argv, Options& options) {
  bool modeGiven = false;
  bool optionsEnded = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    // A lone "-" is too short to be an option and so becomes a name. An empty argument takes the
    // same path and is refused there.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (arg.empty()) return "empty file name";
      options.names.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const auto equals = arg.find('=');
      // For "--jobs=8" the equals sign is at index 6, so the name is the 4 characters from index
      // 2.
      const std::string_view name =
          arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
      const bool hasValue = equals != std::string_view::npos;
      // "--output=" has a value, though an empty one, so it does not reach for the next argument
      // and is refused further down.
      std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view{};
      const bool wantsValue =
          name == "output" || name == "jobs" || name == "start" || name == "end";
      if (hasValue && !wantsValue) return "option --" + std::string(name) + " takes no value";
      if (wantsValue && !hasValue) {
        if (k + 1 >= argc) return "option --" + std::string(name) + " needs a value";
        // The next argument is taken as it is, even if it starts with a dash; advancing k keeps
        // the loop from reading it again.
        value = argv[++k];
      }
      // Turns false only when a mode option conflicts with an earlier one; an unknown name returns
      // by itself.
      bool known = true;
      if (name == "decode") {
        known = SetMode(options, Mode::Decode, modeGiven);
      } else if (name == "test") {
        known = SetMode(options, Mode::Test, modeGiven);
      } else if (name == "list") {
        known = SetMode(options, Mode::List, modeGiven);
      } else if (name == "json") {
        options.json = true;
      } else if (name == "no-check") {
        options.noCheck = true;
      } else if (name == "raw") {
        options.raw = true;
      } else if (name == "stdout" || name == "to-stdout") {
        options.toStdout = true;
      } else if (name == "force") {
        options.force = true;
      } else if (name == "keep") {
        // Keep the input: korva always does (taken, as gzip users type it).
      } else if (name == "recursive") {
        options.recursive = true;
      } else if (name == "quiet") {
        options.quiet = true;
      } else if (name == "verbose") {
        options.verbose = true;
      } else if (name == "help") {
        options.help = true;
      } else if (name == "version") {
        options.version = true;
      } else if (name == "output") {
        if (value.empty()) return "empty output name";
        options.output = value;
      } else if (name == "start" || name == "end") {
        const bool start = name == "start";
        if (!ParseSoundTime(value, start ? options.start : options.end)) {
          return "--" + std::string(name) +
                 " wants a time in seconds (12.5) or [h:]mm:ss[.frac], not '" + std::string(value) +
                 "'";
        }
        (start ? options.hasStart : options.hasEnd) = true;
        (start ? options.startText : options.endText) = value;
      } else if (name == "jobs") {
        if (!ParseJobs(value, options.jobs)) return "-j wants a number from 1 to 256";
      } else {
        return "unknown option " + std::string(arg);
      }
      if (!known) return "-d, -t and -l exclude each other";
      continue;
    }
    // In "-dfj3", d and f are set in turn, then j at index 3 takes the remaining "3" as its value.
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char letter = arg[i];
      bool known = true;
      switch (letter) {
        case 'd':
          known = SetMode(options, Mode::Decode, modeGiven);
          break;
        case 't':
          known = SetMode(options, Mode::Test, modeGiven);
          break;
        case 'l':
          known = SetMode(options, Mode::List, modeGiven);
          break;
        case 'c':
          options.toStdout = true;
          break;
        case 'f':
          options.force = true;
          break;
        case 'k':  // keep the input: korva always does
          break;
        case 'r':
          options.recursive = true;
          break;
        case 'q':
          options.quiet = true;
          break;
        case 'v':
          options.verbose = true;
          break;
        case '8':
          options.eightBit = true;
          break;
        case 'm':
          options.mono = true;
          break;
        case 'h':
          options.help = true;
          break;
        case 'V':
          options.version = true;
          break;
        case 'o':
        case 'j': {
          // The value is the rest of this argument, or the next one.
          std::string_view value = arg.substr(i + 1);
          if (value.empty()) {
            if (k + 1 >= argc) return std::string("option -") + letter + " needs a value";
            value = argv[++k];
          }
          if (letter == 'o') {
            if (value.empty()) return "empty output name";
            options.output = value;
          } else if (!ParseJobs(value, options.jobs)) {
            return "-j wants a number from 1 to 256";
          }
          // Ends the walk over the letters; otherwise the 3 of "-j3" would be read as an option of
          // its own.
          i = arg.size();
          break;
        }
        default:
          return std::string("unknown option -") + letter;
      }
      if (!known) return "-d, -t and -l exclude each other";
    }
  }
  // Help and version skip the default name and the combination checks, but a line the loop refused
  // has already returned its error.
  if (options.help || options.version) return {};
  // Added before the checks so that they see it: -r with no name is refused, as standard input
  // cannot be walked.
  if (options.names.empty()) options.names.emplace_back("-");
  return CheckCombination(options);
}

}  // namespace korva_cli
