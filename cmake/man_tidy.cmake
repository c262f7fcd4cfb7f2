# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# cmake -DPAGE=<page> -P man_tidy.cmake
# pandoc starts every paragraph with .PP, also the first one after a
# heading, where the man macros start one anyway (mandoc -Tlint: "skipping
# paragraph macro"); those are dropped.
file(READ ${PAGE} roff)
string(REGEX REPLACE "(\n\\.S[HS] [^\n]*\n)\\.PP\n" "\\1" roff "${roff}")
file(WRITE ${PAGE} "${roff}")
