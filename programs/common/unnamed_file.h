// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>

namespace programs {

// A temporary file without a name, open for reading and writing, in
// $TMPDIR (else /tmp): gone with its last descriptor, whatever ends the
// program. Returns the descriptor, or -1 with `error` set.
int OpenUnnamedFile(std::string& error);

}  // namespace programs
