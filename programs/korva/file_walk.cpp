// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "file_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/error_text.h"

namespace korva_cli {
namespace {

// Lists a directory tree by recursion, gathering wanted paths and recording what could not be read
// or was passed over. WalkTree resolves the root once and hands it down beside the path as given:
// the resolved form serves to judge links, the given one to build the names. RealPath gives "" on
// failure, which Inside takes as outside the tree and WalkTree as an unusable root, whose reason
// it then reads from errno.
std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// Both paths must be resolved already. The slash test keeps "/a/bc" out of "/a/b", where the next
// character is 'c'; the tree "/" ends in its own slash and needs no other.
bool Inside(const std::string& path, const std::string& tree) {
  return path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
         (tree == "/" || path[tree.size()] == '/');
}

struct Lists {
  std::vector<std::string>& files;
  std::vector<std::string>& problems;
  std::vector<std::string>& passed;
};

// Why a symbolic link in the tree is not taken, or "" when it is: only a
// link to a regular file inside the tree is.
std::string LinkProblem(const std::string& path, const std::string& tree) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) {
    if (errno == ELOOP) return "a link in a loop";
    if (errno == ENOENT) return "a link to nothing (dangling)";
    return "a link that cannot be followed: " + programs::ErrorText(errno);
  }
  // Walk compares against this exact text, so both must change together.
  if (S_ISDIR(target.st_mode)) return "a link to a directory (not followed)";
  if (!S_ISREG(target.st_mode)) return "a link to something not a regular file";
  // The whole chain of links is resolved, so one that leaves the tree at its end is refused.
  if (!Inside(RealPath(path), tree)) return "a link out of the tree";
  return {};
}

void Walk(const std::string& directory, const std::string& tree, bool (*wanted)(const std::string&),
          Lists& out) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    out.problems.push_back(directory + ": " + programs::ErrorText(errno));
    return;
  }
  // The names are gathered and the directory closed before going deeper, so nesting does not hold
  // one descriptor open per level.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    // lstat sees the link itself, so a linked directory never reaches the recursion.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      Walk(path, tree, wanted, out);
    } else if (S_ISREG(st.st_mode)) {
      if (wanted(path)) out.files.push_back(path);
    } else if (S_ISLNK(st.st_mode)) {
      const std::string problem = LinkProblem(path, tree);
      // A linked directory is named whatever its name; other links only
      // when they have a name that would have been taken.
      const bool named = wanted(path) || problem == "a link to a directory (not followed)";
      if (problem.empty() && wanted(path)) {
        out.files.push_back(path);
      } else if (!problem.empty() && named) {
        out.passed.push_back(path + ": " + problem);
      }
    } else if (wanted(path)) {
      out.passed.push_back(path + ": not a regular file");
    }
  }
}

}  // namespace

std::vector<std::string> WalkTree(const std::string& root, bool (*wanted)(const std::string&),
                                  std::vector<std::string>& problems,
                                  std::vector<std::string>& passed) {
  std::vector<std::string> files;
  const std::string tree = RealPath(root);
  if (tree.empty()) {
    problems.push_back(root + ": " + programs::ErrorText(errno));
    return files;
  }
  Lists out{files, problems, passed};
  Walk(root, tree, wanted, out);
  return files;
}

}  // namespace korva_cli
