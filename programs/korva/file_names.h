// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>
#include <string_view>

namespace korva_cli {

// Where the extension of the last component of `path` starts: the index of
// its last '.' that follows some other character than '.', or npos. Leading
// dots never start an extension: ".hidden" and "..song" have none.
std::size_t ExtensionDot(std::string_view path);

// The extension, without its dot, in lower case ("" when there is none).
std::string LowerExtension(std::string_view path);

// `path` with its extension replaced by `extension` (given without the dot),
// or with "." and `extension` appended when it has none.
std::string WithExtension(std::string_view path, std::string_view extension);

// The directory part of `path` ("." when there is none) and its last component.
std::string DirectoryOf(std::string_view path);
std::string_view LastComponent(std::string_view path);

}  // namespace korva_cli
