/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* korva_header.h: the header's size and its signature's, as the plugin's
 * elements look at them (the layout drawn in korva.h). */
#ifndef GST_KORVA_HEADER_H
#define GST_KORVA_HEADER_H

enum { KORVA_HEADER_SIZE = 15, KORVA_SIGNATURE_SIZE = 5 };

#endif
