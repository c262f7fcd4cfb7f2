/* seek_check FILE OUT TIME...: plays FILE through decodebin into an appsink
 * and, for each TIME (nanoseconds), seeks there (flushing) and writes what
 * follows up to the end to OUT.N (N counting from 0), printing
 * "N PTS BYTES MICROSECONDS", the last the time from the seek to the first
 * sample. The seeks run one after the other in one pipeline, so a
 * later one may go back to a place an earlier one passed. */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

static int fail(const char* what) {
  fprintf(stderr, "seek_check: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 4) return fail("usage: seek_check FILE OUT TIME...");
  gchar* description = g_strdup_printf(
      "filesrc location=\"%s\" ! decodebin ! appsink name=sink sync=false", argv[1]);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) return fail(error->message);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (gst_element_get_state(pipeline, NULL, NULL, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
    return fail("the pipeline does not preroll");
  for (int i = 3; i < argc; i++) {
    gint64 time = g_ascii_strtoll(argv[i], NULL, 10);
    gint64 asked = g_get_monotonic_time(), answered = 0;
    if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                 GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, time))
      return fail("seek refused");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gchar* name = g_strdup_printf("%s.%d", argv[2], i - 3);
    FILE* out = fopen(name, "wb");
    g_free(name);
    if (!out) return fail("cannot write the output");
    GstClockTime first = GST_CLOCK_TIME_NONE;
    guint64 bytes = 0;
    GstSample* sample;
    while ((sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND))) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (first == GST_CLOCK_TIME_NONE) {
        first = GST_BUFFER_PTS(buffer);
        answered = g_get_monotonic_time() - asked;
      }
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      fwrite(map.data, 1, map.size, out);
      bytes += map.size;
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
    }
    fclose(out);
    if (!gst_app_sink_is_eos(GST_APP_SINK(sink))) return fail("no end of stream");
    printf("%d %" G_GUINT64_FORMAT " %" G_GUINT64_FORMAT " %" G_GINT64_FORMAT "\n", i - 3, first,
           bytes, answered);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    gst_element_get_state(pipeline, NULL, NULL, 10 * GST_SECOND);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return 0;
}
