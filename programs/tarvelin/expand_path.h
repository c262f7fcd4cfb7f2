// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>
#include <string_view>

namespace tarvelin_app {

// The absolute path that a typed name denotes: relative names are taken from
// cwd; "." components are dropped and ".." components climb one directory,
// never above "/". Letter case, empty components and a trailing "/" are kept.
// The result names the same file as the typed name: a ".." after a symbolic
// link to a directory climbs from the link's target, and a ".." after a
// component that does not exist or is no directory is kept, so the name
// fails as typed.
std::string ExpandPath(std::string_view name, std::string_view cwd);

}  // namespace tarvelin_app
