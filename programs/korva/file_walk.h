// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>
#include <vector>

namespace korva_cli {

// The files under directory `root` whose names `wanted` accepts, in sorted
// order, each as root + "/" + its path in the tree. Symbolic links are
// followed only to regular files inside the tree; linked directories are not
// entered (they would lead out of the tree, or into it twice). Directories
// that cannot be read are named in `problems`, one "name: reason" each;
// what is passed over (links that lead nowhere, in a loop, out of the tree
// or to a directory, and other files of a wanted name that are not regular)
// in `passed`, the same way.
std::vector<std::string> WalkTree(const std::string& root, bool (*wanted)(const std::string&),
                                  std::vector<std::string>& problems,
                                  std::vector<std::string>& passed);

}  // namespace korva_cli
