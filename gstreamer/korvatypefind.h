// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

/* korvatypefind.h: the type finder for KORVA files (audio/x-korva). */
#ifndef GST_KORVA_TYPE_FIND_H
#define GST_KORVA_TYPE_FIND_H

#include <gst/gst.h>

gboolean gst_korva_type_find_register(GstPlugin* plugin);

#endif
