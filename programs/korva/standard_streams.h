#pragma once

namespace korva_cli {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file the program opens later becomes standard input, output or error
// (console text would go into an output file opened as descriptor 1). Call
// first thing in main. False when /dev/null cannot be opened.
bool OpenStandardStreams();

}  // namespace korva_cli
