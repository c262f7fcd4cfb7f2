#pragma once

#include <cstdint>
#include <string>

#include "stream/stream_header.h"

namespace tarvelin {

// What one run holds from start to exit.
struct RunState {
  bool RawOutput = false;
  std::string SourceName;
  std::string TargetName;
  int InputFile = -1;
  int OutputFile = -1;
  // Only a regular file that this run created or truncated is ever deleted;
  // a device such as /dev/null given as the output is left alone.
  bool OutputDeletable = false;
  StreamHeader Header;
  std::int64_t InputSize = 0;
};

RunState& TheRun();

}  // namespace tarvelin
