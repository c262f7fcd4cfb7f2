// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

/* korvadec.h: the korvadec element, a KORVA file in, raw audio out. */
#ifndef GST_KORVA_DEC_H
#define GST_KORVA_DEC_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KORVA_DEC (gst_korva_dec_get_type())
G_DECLARE_FINAL_TYPE(GstKorvaDec, gst_korva_dec, GST, KORVA_DEC, GstElement)

GST_ELEMENT_REGISTER_DECLARE(korvadec)

G_END_DECLS

#endif
