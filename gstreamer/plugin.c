/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* plugin.c: the korva plugin, its type finder and its decoder. */
#include <gst/gst.h>

#include "korvadec.h"
#include "korvatypefind.h"

static gboolean plugin_init(GstPlugin* plugin) {
  gboolean found = gst_korva_type_find_register(plugin);
  gboolean decoder = GST_ELEMENT_REGISTER(korvadec, plugin);
  return found && decoder;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korva,
                  "Decodes KORVA sound files (.kor) with libkorva", plugin_init,
                  KORVA_PLUGIN_VERSION, "BSD", "tarvelin", "https://example.invalid/tarvelin")
