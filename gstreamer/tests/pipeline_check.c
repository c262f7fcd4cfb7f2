/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* pipeline_check: runs GStreamer pipelines as an application does, with
 * the bus watched for the end or an error whatever the state (unlike
 * gst-launch-1.0, which can miss an error posted while it changes states).
 *
 * pipeline_check run DESCRIPTION: plays the pipeline to its end; each
 *   warning's message and an error's go to standard error, and the status
 *   is 1 after an error.
 * pipeline_check certain FILE: prints how many sample bytes of FILE are
 *   certain, as the library's decoding in memory gives them (all of them for
 *   a whole file, those before the cut for one cut short).
 * pipeline_check seek[-pushed] FILE OUT TIME...: plays FILE (pulled, or
 *   pushed through a queue) through decodebin into an
 *   appsink and, for each TIME (nanoseconds, or START-STOP; with an S
 *   before it a segment seek, which ends with SEGMENT_DONE instead of the
 *   end of stream), seeks there (flushing) and writes what follows up to
 *   the end to OUT.N (N from 0),
 *   printing "N PTS BYTES MICROSECONDS", the last the time from the seek to
 *   the first sample (and "preroll MICROSECONDS", the time to PAUSED, on
 *   standard error). The seeks run one after the other in one pipeline, so
 *   a later one may go back to a place an earlier one passed.
 * pipeline_check query FILE TIME: plays FILE from its start up to TIME,
 *   then asks korvadec's source pad for the duration and the position in
 *   time, frames and bytes ("duration T F B", "position T F B") and to
 *   convert 1 s, 1000 frames and 1001 bytes into the other two units
 *   ("convert F B T B T F"). */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <korva.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
  fprintf(stderr, "pipeline_check: %s\n", what);
  return 1;
}

/* Plays the pipeline to its end or its first error. */
static int run(const char* description) {
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  if (!pipeline) return fail(error->message);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* message;
  while ((message = gst_bus_timed_pop_filtered(
              bus, 50 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING)) &&
         GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    gst_message_parse_warning(message, &error, NULL);
    fprintf(stderr, "warning from %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
            error->message);
    g_clear_error(&error);
    gst_message_unref(message);
  }
  int status = 0;
  if (!message) {
    status = fail("neither an end nor an error");
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(message, &error, NULL);
    fprintf(stderr, "error from %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
            error->message);
    g_error_free(error);
    status = 1;
  }
  if (message) gst_message_unref(message);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return status;
}

/* The korvadec element inside a pipeline (decodebin made it). */
static GstElement* find_korvadec(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement* found = NULL;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* element = g_value_get_object(&item);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && strcmp(GST_OBJECT_NAME(factory), "korvadec") == 0)
      found = gst_object_ref(element);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

static int query(const char* file, gint64 until) {
  gchar* description =
      g_strdup_printf("filesrc location=\"%s\" ! decodebin ! appsink name=sink sync=false", file);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) return fail(error->message);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (gst_element_get_state(pipeline, NULL, NULL, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
    return fail("the pipeline does not preroll");
  if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                        GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET, 0,
                        GST_SEEK_TYPE_SET, until))
    return fail("seek refused");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample;
  while ((sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)))
    gst_sample_unref(sample);
  GstElement* dec = find_korvadec(pipeline);
  if (!dec) return fail("no korvadec");
  GstPad* pad = gst_element_get_static_pad(dec, "src");
  static const GstFormat formats[3] = {GST_FORMAT_TIME, GST_FORMAT_DEFAULT, GST_FORMAT_BYTES};
  gint64 v[3], p[3], c[6];
  for (int k = 0; k < 3; k++) {
    if (!gst_pad_query_duration(pad, formats[k], &v[k])) return fail("no duration");
    if (!gst_pad_query_position(pad, formats[k], &p[k])) return fail("no position");
  }
  static const gint64 values[3] = {GST_SECOND, 1000, 1001};
  for (int k = 0, n = 0; k < 3; k++) {
    for (int j = 0; j < 3; j++) {
      if (j == k) continue;
      if (!gst_pad_query_convert(pad, formats[k], values[k], formats[j], &c[n++]))
        return fail("no conversion");
    }
  }
  printf("duration %" G_GINT64_FORMAT " %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", v[0], v[1],
         v[2]);
  printf("position %" G_GINT64_FORMAT " %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", p[0], p[1],
         p[2]);
  printf("convert");
  for (int n = 0; n < 6; n++) printf(" %" G_GINT64_FORMAT, c[n]);
  printf("\n");
  gst_object_unref(pad);
  gst_object_unref(dec);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return 0;
}

static int certain(const char* name) {
  gchar* file = NULL;
  gsize size = 0;
  if (!g_file_get_contents(name, &file, &size, NULL)) return fail("cannot read the file");
  korva_info info;
  int status = korva_read_info(file, size, &info);
  guint8* samples = status == KORVA_OK ? g_malloc(info.data_length + 1) : NULL;
  size_t written = 0;
  if (samples) korva_decode(file, size, samples, info.data_length, &written);
  printf("%zu\n", written);
  g_free(samples);
  g_free(file);
  return status == KORVA_OK ? 0 : fail(korva_strerror(status));
}

/* What reached the sink since the last flush, as the streaming thread saw
 * it: a segment, and the end of the segment seek's segment; an end (EOS or
 * SEGMENT_DONE) without a segment before it is a fault. */
typedef struct {
  gint segment, segment_done, end_without_segment;
} Events;

static GstPadProbeReturn watch_events(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  Events* seen = data;
  switch (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info))) {
    case GST_EVENT_FLUSH_STOP:
      g_atomic_int_set(&seen->segment, 0);
      g_atomic_int_set(&seen->segment_done, 0);
      break;
    case GST_EVENT_SEGMENT:
      g_atomic_int_set(&seen->segment, 1);
      break;
    case GST_EVENT_SEGMENT_DONE:
      g_atomic_int_set(&seen->segment_done, 1);
      /* fall through */
    case GST_EVENT_EOS:
      if (!g_atomic_int_get(&seen->segment)) g_atomic_int_set(&seen->end_without_segment, 1);
      break;
    default:
      break;
  }
  return GST_PAD_PROBE_OK;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "certain") == 0) return certain(argv[2]);
  gst_init(&argc, &argv);
  if (argc == 4 && strcmp(argv[1], "query") == 0) {
    int status = query(argv[2], g_ascii_strtoll(argv[3], NULL, 10));
    gst_deinit();
    return status;
  }
  if (argc == 3 && strcmp(argv[1], "run") == 0) {
    int status = run(argv[2]);
    gst_deinit(); /* where the leaks tracer (GST_TRACERS=leaks) reports */
    return status;
  }
  gboolean pushed = argc >= 5 && strcmp(argv[1], "seek-pushed") == 0;
  if (argc < 5 || (strcmp(argv[1], "seek") != 0 && !pushed))
    return fail(
        "usage: pipeline_check run DESCRIPTION | certain FILE | seek[-pushed] FILE OUT TIME...");
  argv++;
  argc--;
  /* A queue makes decodebin take the file pushed; it passes seeks on. */
  gchar* description =
      g_strdup_printf("filesrc location=\"%s\" %s ! decodebin ! appsink name=sink sync=false",
                      argv[1], pushed ? "! queue" : "");
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) return fail(error->message);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gint64 started = g_get_monotonic_time();
  Events seen = {0, 0, 0};
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH,
                    watch_events, &seen, NULL);
  gst_object_unref(sink_pad);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (gst_element_get_state(pipeline, NULL, NULL, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
    return fail("the pipeline does not preroll");
  fprintf(stderr, "preroll %" G_GINT64_FORMAT " us\n", g_get_monotonic_time() - started);
  for (int i = 3; i < argc; i++) {
    gchar* rest = NULL;
    gboolean segment_seek = argv[i][0] == 'S';
    gint64 time = g_ascii_strtoll(argv[i] + segment_seek, &rest, 10), stop = -1;
    if (*rest == '-') stop = g_ascii_strtoll(rest + 1, NULL, 10);
    gint64 asked = g_get_monotonic_time(), answered = 0;
    GstSeekFlags flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
    if (segment_seek) flags |= GST_SEEK_FLAG_SEGMENT;
    if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, time,
                          stop < 0 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET, stop))
      return fail("seek refused");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gchar* name = g_strdup_printf("%s.%d", argv[2], i - 3);
    FILE* out = fopen(name, "wb");
    g_free(name);
    if (!out) return fail("cannot write the output");
    GstClockTime first = GST_CLOCK_TIME_NONE;
    guint64 bytes = 0;
    /* A segment seek's output ends with no end of stream: it is complete
     * once SEGMENT_DONE has come and the samples before it are taken. */
    GstSample* sample;
    for (int idle = 0;;) {
      sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink),
                                            segment_seek ? GST_SECOND / 10 : 10 * GST_SECOND);
      if (!sample) {
        if (!segment_seek || g_atomic_int_get(&seen.segment_done) || ++idle >= 100) break;
        continue;
      }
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
    if (g_atomic_int_get(&seen.end_without_segment)) return fail("an end without a segment");
    if (segment_seek && !g_atomic_int_get(&seen.segment_done)) return fail("no segment done");
    if (gst_app_sink_is_eos(GST_APP_SINK(sink)) == segment_seek)
      return fail(segment_seek ? "an end of stream after a segment seek" : "no end of stream");
    printf("%d %" G_GUINT64_FORMAT " %" G_GUINT64_FORMAT " %" G_GINT64_FORMAT "\n", i - 3, first,
           bytes, answered);
    /* After a segment the sink has no buffer to pause on, nor an end: the
     * next seek's flush completes the pause. */
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (!segment_seek) gst_element_get_state(pipeline, NULL, NULL, 10 * GST_SECOND);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  gst_deinit();
  return 0;
}
