// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/expand_path.h"

#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <vector>

namespace tarvelin_app {
namespace {

using Components = std::vector<std::string>;

std::string Join(const Components& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

Components Split(std::string_view path) {
  Components parts;
  std::size_t start = 1;  // past the leading "/"
  for (;;) {
    const std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Applies one "..". "missing/..", "file/.." and the ".." of a link that
// leads to no directory name nothing to the system: the ".." is kept so
// that the name fails as typed.
void ClimbOne(Components& parts) {
  // Empty components are no directories of their own: "a//.." is "a/..".
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.empty()) return;
  if (parts.back() == "..") {
    parts.emplace_back("..");
    return;
  }
  const std::string prefix = Join(parts);
  struct stat info {};
  if (lstat(prefix.c_str(), &info) != 0) {
    parts.emplace_back("..");
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    parts.pop_back();
    return;
  }
  struct stat target {};
  char resolved[PATH_MAX];
  if (S_ISLNK(info.st_mode) && stat(prefix.c_str(), &target) == 0 && S_ISDIR(target.st_mode) &&
      realpath(prefix.c_str(), resolved) != nullptr) {
    // A link to a directory: ".." climbs from where it points.
    parts = std::string_view(resolved) == "/" ? Components{} : Split(resolved);
    if (!parts.empty()) parts.pop_back();
    return;
  }
  parts.emplace_back("..");
}

}  // namespace

std::string ExpandPath(std::string_view name, std::string_view cwd) {
  std::string full;
  if (!name.empty() && name.front() == '/') {
    full = name;
  } else if (cwd.empty()) {
    return std::string(name);  // no current directory known: leave the name relative
  } else {
    full = cwd;
    if (full.back() != '/') full += '/';
    full += name;
  }

  Components parts;
  for (std::string& part : Split(full)) {
    if (part == ".") continue;
    if (part == "..") {
      ClimbOne(parts);
      continue;
    }
    parts.push_back(std::move(part));
  }
  return Join(parts);
}

}  // namespace tarvelin_app
