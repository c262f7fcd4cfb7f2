// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

namespace programs {

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file the program opens later lands on one of them
// (console text would then go into the output file). Call it first in main,
// before anything else opens a file. Returns false when /dev/null cannot be
// opened.
bool OpenClosedStandardFds();

}  // namespace programs
