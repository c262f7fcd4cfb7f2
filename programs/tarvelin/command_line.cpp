// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/command_line.h"

#include <algorithm>

#include "tarvelin/console_text.h"
#include "tarvelin/expand_path.h"

namespace tarvelin_app {
namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}

std::size_t FinalComponentStart(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Default extensions follow the name's case: upper case for a final component
// with letters and none of them lower case (SONG -> SONG.KOR), else lower.
bool WantsUpperCase(std::string_view finalComponent) {
  return std::any_of(finalComponent.begin(), finalComponent.end(), IsLetter) &&
         std::none_of(finalComponent.begin(), finalComponent.end(), IsLower);
}

std::string InCase(std::string_view lower, bool upper) {
  std::string text(lower);
  if (upper) {
    for (char& c : text) {
      if (IsLower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

ParsedCommandLine Problem(std::string line) {
  ParsedCommandLine result;
  result.failure = Failure::BadCommandLine;
  result.problemLine = std::move(line);
  return result;
}

}  // namespace

SourceWithExtension ApplyDefaultExtension(std::string name) {
  const std::size_t start = FinalComponentStart(name);
  const std::string_view component = std::string_view(name).substr(start);
  const bool upper = WantsUpperCase(component);
  // Only the final component counts, and in it the last dot that is not one
  // of its leading dots (".song" has no extension).
  const std::size_t leadingDots = std::min(component.find_first_not_of('.'), component.size());
  const std::size_t dot = component.rfind('.');
  SourceWithExtension result;
  if (dot == std::string_view::npos || dot < leadingDots) {
    result.extensionDot = name.size();
    name += InCase(".kor", upper);
  } else {
    result.extensionDot = start + dot;
    if (dot + 1 == component.size()) name += InCase("kor", upper);
  }
  result.name = std::move(name);
  return result;
}

std::string DeriveTargetName(const SourceWithExtension& source, bool rawOutput) {
  const std::string_view name = source.name;
  const bool upper = WantsUpperCase(name.substr(FinalComponentStart(name)));
  return std::string(name.substr(0, source.extensionDot + 1)) +
         InCase(rawOutput ? "snd" : "wav", upper);
}

ParsedCommandLine ParseCommandLine(std::span<const std::string> args, std::string_view cwd) {
  if (args.empty()) return Problem("");
  ParsedCommandLine result;
  std::size_t k = 0;
  for (; k < args.size() && !args[k].empty() && args[k].front() == '-'; ++k) {
    const std::string_view letters = std::string_view(args[k]).substr(1);
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if (letters[i] != 'r')
        return Problem(std::string(BadParameter) + std::string(letters.substr(i)));
      result.settings.RawOutput = true;
    }
  }
  if (k == args.size()) return Problem(std::string(NoSourceFileName));

  // An empty argument names no file, so it stays empty rather than turning
  // into the current directory with a default extension.
  const bool noName = args[k].empty();
  const SourceWithExtension source =
      noName ? SourceWithExtension{} : ApplyDefaultExtension(ExpandPath(args[k], cwd));
  result.settings.SourceName = source.name;
  ++k;
  if (k < args.size()) {
    result.settings.TargetName = args[k];
  } else if (!noName) {
    result.settings.TargetName = DeriveTargetName(source, result.settings.RawOutput);
  }
  ++k;
  if (k < args.size()) return Problem(std::string(UnnecessaryParameter) + args[k]);
  return result;
}

}  // namespace tarvelin_app
