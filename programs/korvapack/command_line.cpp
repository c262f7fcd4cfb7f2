/*
 * Turns the program's arguments into an Options. ParseCommandLine moves k over the options, stops
 * at the first name or just past "--", and takes the one or two names left from there;
 * DefaultOutputName supplies the output when only the input is named. The fields are set as the
 * scan goes, so after a returned reason they may be half filled.
 */
#include "command_line.h"

#include <string_view>

namespace korvapack {

std::string ParseCommandLine(int argc, char** argv, Options& options) {
  int k = 1;
  for (; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--") {
      ++k;
      break;
    }
    // A lone "-" or an empty argument counts as a name and ends the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg.starts_with("--")) {
      return "unknown option " + std::string(arg);
    } else {
      // Letters may share one dash: "-8mf" sets three options.
      for (const char letter : arg.substr(1)) {
        switch (letter) {
          case 'h':
            options.help = true;
            break;
          case 'f':
            options.force = true;
            break;
          case '8':
            options.eightBit = true;
            break;
          case 'm':
            options.mono = true;
            break;
          case 'v':
            options.verbose = true;
            break;
          default:
            return std::string("unknown option -") + letter;
        }
      }
    }
  }
  // Decided before the names are counted, so that --help needs no input.
  if (options.help || options.version) return {};
  const int names = argc - k;
  if (names == 0) return "no input file named";
  if (names > 2) return "too many names (an input and at most one output)";
  options.input = argv[k];
  if (options.input.empty()) return "empty input name";
  if (names == 2) {
    options.output = argv[k + 1];
    if (options.output.empty()) return "empty output name";
  } else {
    options.output = DefaultOutputName(options.input);
  }
  return {};
}

std::string DefaultOutputName(const std::string& input) {
  const auto slash = input.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = input.rfind('.');
  // A dot in a directory name or at the start of the last component does not count: "a.b/c" gives
  // "a.b/c.kor" and "dir/.wav" gives "dir/.wav.kor", while "x.tar.wav" gives "x.tar.kor".
  if (dot == std::string::npos || dot <= base) return input + ".kor";
  return input.substr(0, dot) + ".kor";
}

}  // namespace korvapack
