#pragma once

#include <string>

namespace korvapack {

struct Options {
  bool help = false;
  bool version = false;
  bool force = false;     // -f: replace an existing output
  bool eightBit = false;  // -8
  bool mono = false;      // -m
  bool verbose = false;   // -v: one line of figures on standard error
  std::string input;
  std::string output;  // derived from input when not given
};

// Options come before the names (as POSIX has it: the first name ends them,
// and so does "--"). Returns an empty string or the reason the line is bad.
std::string ParseCommandLine(int argc, char** argv, Options& options);

// input with the extension of its last component replaced by ".kor", or
// ".kor" appended when it has none (a leading dot starts no extension).
std::string DefaultOutputName(const std::string& input);

}  // namespace korvapack
