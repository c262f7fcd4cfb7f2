// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <array>
#include <string_view>

namespace tarvelin_app {

// The console dialogue, byte for byte. Lines end in CR LF.
inline constexpr std::string_view LineEnd = "\r\n";

// The adjacent literals join with nothing between them, so each line has to carry its own CR LF;
// the last one leaves an empty line below the title.
inline constexpr std::string_view TitleBlock =
    "Tarvelin:  Korva Delta Sound Packing   (KORVA: KOR-vah)\r\n"
    "V0.0 - POSIX edition, 2026; contact: see the project's README\r\n"
    "\r\n";

// Opens with a CR LF, which ends a problem line printed before it without one, or else leaves an
// empty line.
inline constexpr std::string_view UsageScreen =
    "\r\n"
    "Usage: tarvelin [-options] korfile[.kor] [fileout[.wav]]\r\n"
    "\r\n"
    " -r = set output file to raw SND file without header\r\n"
    "\r\n"
    "If you find this program useful and wish to ensure future upgrades and product\r\n"
    "support, a donation of at least $5 is encouraged and appreciated.  Please send\r\n"
    "donations in the form of check or money order to: The Tarvelin maintainers\r\n"
    "(no postal address: this edition takes no donations)\r\n"
    "(questions and reports: see the project's README)\r\n";

// Indexed by failure code.
inline constexpr std::array<std::string_view, 7> ErrorMessages = {
    "File does not exist!",
    "",
    "No KORVA signature/not a KORVA compressed file!",
    "This version of Tarvelin is obsolete and cannot extract this file.",
    "GetData fault: byte expected not there, apparently.",
    "Blockwrite error to output file.",
    "Blockread error from input file.",
};

// Followed by the rest of the argument from the first bad letter on: "-rx" reports "x", but "-xr"
// reports "xr".
inline constexpr std::string_view BadParameter = "Bad parameter: ";
// Reported when only options were given, as with "-r" or "-r -"; an empty argument list gives an
// empty problem line instead.
inline constexpr std::string_view NoSourceFileName = "No source file name!";
// Followed by the first surplus argument only: "a b c d" reports "c".
inline constexpr std::string_view UnnecessaryParameter = "Unnecessary parameter: ";
inline constexpr std::string_view OutputIsSource = "Output file is the source file!";
// Begins with the closing quote of the file name, so the text before it must supply the opening
// quote and the name.
inline constexpr std::string_view OverwritePromptTail = "\" exists!  Overwrite (y/n)? ";
// Has no line end, so that what is written next stays on the same line.
inline constexpr std::string_view DecompressionLabel = "Decompression: ";

}  // namespace tarvelin_app
