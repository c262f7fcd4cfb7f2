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

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

bool Inside(const std::string& path, const std::string& tree) {
  return path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
         (tree == "/" || path[tree.size()] == '/');
}

void Walk(const std::string& directory, const std::string& tree, bool (*wanted)(const std::string&),
          std::vector<std::string>& files, std::vector<std::string>& problems) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    problems.push_back(directory + ": " + programs::ErrorText(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Walk(path, tree, wanted, files, problems);
    } else if (S_ISREG(st.st_mode)) {
      if (wanted(path)) files.push_back(path);
    } else if (S_ISLNK(st.st_mode) && wanted(path)) {
      struct stat target {};
      if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
          Inside(RealPath(path), tree)) {
        files.push_back(path);
      }
    }
  }
}

}  // namespace

std::vector<std::string> WalkTree(const std::string& root, bool (*wanted)(const std::string&),
                                  std::vector<std::string>& problems) {
  std::vector<std::string> files;
  const std::string tree = RealPath(root);
  if (tree.empty()) {
    problems.push_back(root + ": " + programs::ErrorText(errno));
    return files;
  }
  Walk(root, tree, wanted, files, problems);
  return files;
}

}  // namespace korva_cli
