// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tarvelin/engine.h"

namespace tarvelin_app {

struct CommandLine {
  bool RawOutput = false;
  std::string SourceName;  // expanded, with the default extension
  std::string TargetName;  // as typed, or derived from SourceName
};

struct ParsedCommandLine {
  Failure failure = Failure::None;  // BadCommandLine, or None
  std::string problemLine;          // the line shown before the usage screen, if any
  CommandLine settings;
};

// Options come first: arguments that begin with "-", each letter an "r"; a
// lone "-" does nothing. Then the source name and an optional output name;
// anything after them is an error. cwd expands a relative source name.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args, std::string_view cwd);

// The source name with its default extension, and the position of the dot
// that begins its extension, from which a derived output name is cut.
struct SourceWithExtension {
  std::string name;
  std::size_t extensionDot = 0;
};
SourceWithExtension ApplyDefaultExtension(std::string name);
std::string DeriveTargetName(const SourceWithExtension& source, bool rawOutput);

}  // namespace tarvelin_app
