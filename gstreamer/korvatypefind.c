/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* korvatypefind.c: recognises KORVA files for decodebin and playbin. */
#include "korvatypefind.h"

#include <korva.h>

/* The library's header check decides: a whole header it accepts gives the
 * caps with the stream's figures. A file with the signature that it
 * refuses for its version or data length, or one too short to hold a
 * header, still goes to korvadec, so that the library's message about it
 * reaches the application rather than a "could not determine type". A
 * wrong signature is not ours. */
static void find_korva_type(GstTypeFind* find, gpointer user_data) {
  (void)user_data;
  /* A stream may end before a whole header (or its length be unknown):
   * then the signature alone is looked at. */
  guint size = KORVA_HEADER_SIZE;
  const guint8* data = gst_type_find_peek(find, 0, size);
  if (!data) data = gst_type_find_peek(find, 0, size = KORVA_SIGNATURE_SIZE);
  if (!data) return;
  korva_info info;
  int status = korva_read_info(data, size, &info);
  if (status == KORVA_OK) {
    GstCaps* caps = gst_caps_new_simple("audio/x-korva", "rate", G_TYPE_INT, (gint)info.sample_rate,
                                        "channels", G_TYPE_INT, info.channels, "bits", G_TYPE_INT,
                                        info.bits_per_sample, NULL);
    gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
    gst_caps_unref(caps);
  } else if (status == KORVA_ERR_LENGTH || status == KORVA_ERR_VERSION) {
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_LIKELY, "audio/x-korva");
  } else if (status == KORVA_ERR_SHORT_HEADER && size >= KORVA_SIGNATURE_SIZE) {
    /* The whole signature is there, the rest of the header missing. */
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_POSSIBLE, "audio/x-korva");
  }
}

gboolean gst_korva_type_find_register(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple("audio/x-korva");
  gboolean done = gst_type_find_register(plugin, "audio/x-korva", GST_RANK_PRIMARY, find_korva_type,
                                         "kor", caps, NULL, NULL);
  gst_caps_unref(caps);
  return done;
}
