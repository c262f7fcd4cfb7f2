/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* The page's JavaScript reads korva_info out of the module's memory at fixed
 * offsets (app.js, worker.js); this keeps those offsets honest. */
#include <stddef.h>

#include "korva.h"

_Static_assert(offsetof(korva_info, sample_rate) == 0, "korva_info layout");
_Static_assert(offsetof(korva_info, data_length) == 4, "korva_info layout");
_Static_assert(offsetof(korva_info, bits_per_sample) == 8, "korva_info layout");
_Static_assert(offsetof(korva_info, channels) == 12, "korva_info layout");
_Static_assert(offsetof(korva_info, first_sample) == 16, "korva_info layout");
_Static_assert(offsetof(korva_info, check) == 17, "korva_info layout");
_Static_assert(sizeof(korva_info) == 20, "korva_info layout");
_Static_assert(offsetof(korva_layout, stream_size) == 0, "korva_layout layout");
_Static_assert(offsetof(korva_layout, blocks) == 8, "korva_layout layout");
_Static_assert(offsetof(korva_layout, overshoot) == 16, "korva_layout layout");
_Static_assert(offsetof(korva_format, sample_rate) == 0, "korva_format layout");
_Static_assert(offsetof(korva_format, bits_per_sample) == 4, "korva_format layout");
_Static_assert(offsetof(korva_format, channels) == 8, "korva_format layout");
_Static_assert(sizeof(korva_format) == 12, "korva_format layout");
_Static_assert(sizeof(size_t) == 4, "wasm32: size_t is 32 bits");
