// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// xxHash compiled into the including file, every function of it static.
// The page (WebAssembly) carries the code in its download: there it is kept
// small rather than inlined for speed.
#define XXH_INLINE_ALL
#if defined(__EMSCRIPTEN__)
#define XXH_NO_INLINE_HINTS 1
#endif
#include <xxhash.h>
