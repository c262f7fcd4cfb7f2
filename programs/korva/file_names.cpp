// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "file_names.h"

namespace korva_cli {

// Takes paths apart as plain text, without asking the file system whether they exist.
std::string_view LastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash of "/file" is itself the directory; cutting before it would leave an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::size_t ExtensionDot(std::string_view path) {
  const std::string_view last = LastComponent(path);
  // Turns an index in the last component into one in path: for "dir.x/a.b", base is 6 and dot 1,
  // giving 7.
  const std::size_t base = path.size() - last.size();
  const auto firstOther = last.find_first_not_of('.');
  if (firstOther == std::string_view::npos) return std::string_view::npos;
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot < firstOther) return std::string_view::npos;
  return base + dot;
}

std::string LowerExtension(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  if (dot == std::string_view::npos) return {};
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    // ASCII letters only, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  const std::size_t dot = ExtensionDot(path);
  // With no dot, npos as the length takes the whole path.
  std::string result(path.substr(0, dot));
  result += '.';
  result += extension;
  return result;
}

}  // namespace korva_cli
