// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// KORVA_PROGRAM_API marks the few functions of the codec's inside that this
// tree's own programs call besides korva.h: tarvelin runs the faithful
// decoder's core itself. The shared library exports them for it under the
// version node KORVA_PRIVATE_<version> (lib/api/korva.map), so that tarvelin
// runs the one copy of the decoder in libkorva.so.1. They are no public
// interface: they may change at any version, and only a tarvelin built from
// the same sources may use them; the node's name carries the version, so
// that the dynamic linker refuses to start a tarvelin of another version on
// this library instead of letting it call functions that changed.
#if defined(__GNUC__)
#define KORVA_PROGRAM_API __attribute__((visibility("default")))
#else
#define KORVA_PROGRAM_API
#endif
