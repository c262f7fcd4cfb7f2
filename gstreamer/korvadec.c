/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* korvadec.c: the korvadec element.
 *
 * Its sink pad takes the bytes of a KORVA file; its source pad, which
 * appears once the header is read, gives the samples as raw audio (U8 up to
 * 8 bits per sample, S16LE above), interleaved as the file holds them. Two
 * ways to run:
 *
 * - pulled, when upstream is seekable (a file): a task on the sink pad reads
 *   the file in pieces, answers duration, position, conversion and seeking
 *   queries, and starts again at any time on a seek, from the library's
 *   seek point before it: the library scans the whole file for them once,
 *   when the header has been read (korva_find_seek_points_in, on threads),
 *   so that every seek decodes at most SEEK_SPACING bytes before its target;
 * - pushed, from a stream (a pipe, the network): the bytes go through the
 *   same streaming decoder as they come, gathered into pieces of 16 KiB,
 *   and the decoder's seek points are kept on the way (about one every
 *   SEEK_SPACING bytes); where upstream can give the bytes again from any
 *   offset (a file behind a queue, an HTTP server that takes ranges), a
 *   seek asks it for them from the byte that holds the nearest seek point
 *   before the target, at whatever bit it starts (seek_pushed).
 *
 * Memory stays bounded: one input piece, the library's decoder and one
 * output buffer, plus the seek points (16 bytes each); pulled, the scan
 * reads the file a window of SCAN_WINDOW bytes at a time. Every status the library
 * returns is turned into the element's result in one place,
 * post_korva_error, which puts the library's text on the bus. */
#include "korvadec.h"

#include <gst/audio/audio.h>
#include <korva.h>
#include <string.h>

#include "korva_header.h"

GST_DEBUG_CATEGORY_STATIC(korvadec_debug);
#define GST_CAT_DEFAULT korvadec_debug

/* Pieces pulled from upstream, and output buffers (a whole number of frames
 * for every layout: 1, 2 or 4 bytes a frame). */
enum { PULL_SIZE = 64 * 1024, OUTPUT_SIZE = 16 * 1024 };
/* Pushed, the input goes to the library in pieces of at least this size:
 * each call has a cost of its own, and sources such as fdsrc push 4 KiB at
 * a time (which decodes at a third of the speed). */
enum { GATHER_SIZE = 16 * 1024 };
/* Seek points every 64 KiB of samples: a seek decodes at most about that
 * much before its target (a tenth of a millisecond or so). */
#define SEEK_SPACING (64u * 1024u)

/* The seek points known, in increasing order; the first, the stream's
 * start, is always there. */
typedef struct seek_index {
  korva_seek_point* points;
  size_t count, room;
} seek_index;

static void seek_index_clear(seek_index* index) {
  g_free(index->points);
  memset(index, 0, sizeof *index);
}

/* The stream's start alone. */
static gboolean seek_index_start(seek_index* index, const guint8 header[KORVA_HEADER_SIZE]) {
  if (!index->points) {
    index->points = g_try_new(korva_seek_point, 64);
    if (!index->points) return FALSE;
    index->room = 64;
  }
  korva_seek_point first = {8 * KORVA_HEADER_SIZE, 1, header[KORVA_HEADER_SIZE - 1]};
  index->points[0] = first;
  index->count = 1;
  return TRUE;
}

/* A point a streaming decoder reached, kept when it lies SEEK_SPACING past
 * the last one (when the index cannot grow it stays sparser). */
static void seek_index_add(seek_index* index, const korva_seek_point* point) {
  if (index->count == 0 || point->index < index->points[index->count - 1].index + SEEK_SPACING)
    return;
  if (index->count == index->room) {
    korva_seek_point* grown = g_try_renew(korva_seek_point, index->points, 2 * index->room);
    if (!grown) return;
    index->points = grown;
    index->room *= 2;
  }
  index->points[index->count++] = *point;
}

/* The last point that stands for sample byte `target` (its index - 1 at or
 * before it). */
static const korva_seek_point* seek_index_find(const seek_index* index, guint64 target) {
  size_t lo = 0, hi = index->count;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (index->points[mid].index - 1 <= target)
      lo = mid;
    else
      hi = mid;
  }
  return &index->points[lo];
}

/* Pulled: the file's bytes read for the library's scan, a window at a time:
 * enough for the blocks of many spacings, and for the scan's threads. */
enum { SCAN_WINDOW = 8 << 20 };

struct _GstKorvaDec {
  GstElement element;
  GstPad *sinkpad, *srcpad;

  gboolean pull;
  korva_decoder* decoder;

  /* The stream, once its header has been read. */
  gboolean have_header;
  guint8 header[KORVA_HEADER_SIZE];
  korva_info info;
  guint frame_size; /* bytes a frame */
  guint64 frames;   /* whole frames in the stream; a partial last one is dropped */

  /* Where decoding can start again; pulled, where the next piece is read,
   * and where to start again. */
  seek_index index;
  /* Pushed, the input gathered into pieces of GATHER_SIZE. */
  guint8* scratch;
  gsize gathered;
  guint64 offset;
  gboolean restart;
  guint64 restart_frame;

  /* The output: the sample byte offset of the next byte the decoder gives,
   * the bytes wanted (from skip_to up to end), the buffer being filled. */
  guint64 position;
  guint64 skip_to, end;
  GstBuffer* out;
  GstMapInfo out_map;
  gsize out_fill;
  guint64 out_start; /* sample byte offset of out's first byte */

  /* Pushed: a seek waiting for upstream's bytes from `push_from` on (the
   * segment and target already set), and the lock that keeps the index
   * whole while a seek reads it from another thread. */
  gboolean push_seek;
  korva_seek_point push_from;
  GstSegment push_segment;
  GstSeekFlags push_flags;
  guint32 push_seqnum;
  GMutex index_lock;

  GstSegment segment;
  gboolean need_segment, discont;
  gboolean samples_sent; /* since the start or the last seek */
  guint32 seqnum;
  gboolean eos_sent; /* pushed: the output (or its segment) has ended, what follows is ignored */
  /* The whole stream has been decoded: the rest of the input still goes to
   * the decoder, up to its end, for the check record (after_stream_pushed:
   * some of it has). */
  gboolean after_stream, after_stream_pushed;
};

G_DEFINE_TYPE(GstKorvaDec, gst_korva_dec, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(korvadec, "korvadec", GST_RANK_PRIMARY, GST_TYPE_KORVA_DEC)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-korva"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { U8, S16LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, MAX ], "
                    "channels = (int) [ 1, 2 ]"));

/* Pulled, the task runs as soon as the element is PAUSED, while a bin that
 * tries elements out (decodebin, parsebin) may still be dropping the
 * element's errors: it holds the element's state locked until it stops
 * filtering them. A short damaged file could then end with no error at all,
 * as if it were whole. So an error from the task waits for the bin to let
 * go of the element (a moment at most; not at all once the pad is going
 * down). */
static void wait_until_errors_are_heard(GstKorvaDec* dec) {
  if (!dec->pull) return;
  for (int waited_ms = 0; waited_ms < 1000; waited_ms++) {
    if (!gst_element_is_locked_state(GST_ELEMENT(dec)) || GST_PAD_IS_FLUSHING(dec->sinkpad)) return;
    g_usleep(1000);
  }
}

/* The one place a library status becomes a message on the bus. */
static void post_korva_error(GstKorvaDec* dec, int status) {
  wait_until_errors_are_heard(dec);
  if (status == KORVA_ERR_NO_MEMORY) {
    GST_ELEMENT_ERROR(dec, RESOURCE, FAILED, ("%s", korva_strerror(status)), (NULL));
  } else {
    GST_ELEMENT_ERROR(
        dec, STREAM, DECODE, ("%s", korva_strerror(status)),
        ("libkorva status %d at sample byte %" G_GUINT64_FORMAT, status, dec->position));
  }
}

/* A stream cut short after samples went out: a warning, and then the end
 * of the stream. An error would stop the application at once, and with it
 * the certain samples still queued on their way to the sink; the end of
 * the stream comes after all of them. */
static void post_korva_warning(GstKorvaDec* dec, int status) {
  wait_until_errors_are_heard(dec);
  GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("%s", korva_strerror(status)),
                      ("libkorva status %d after %" G_GUINT64_FORMAT " certain sample bytes",
                       status, dec->position));
}

/* Events go out once the source pad is there, that is once the header is
 * known. */
static gboolean push_event(GstKorvaDec* dec, GstEvent* event) {
  if (!dec->srcpad) {
    gst_event_unref(event);
    return FALSE;
  }
  return gst_pad_push_event(dec->srcpad, event);
}

static GstClockTime frame_time(const GstKorvaDec* dec, guint64 frame) {
  return gst_util_uint64_scale_int(frame, GST_SECOND, dec->info.sample_rate);
}

/* The first frame that starts at or after `time`. */
static guint64 time_frame(const GstKorvaDec* dec, GstClockTime time) {
  guint64 frame = gst_util_uint64_scale_int_ceil(time, dec->info.sample_rate, GST_SECOND);
  return MIN(frame, dec->frames);
}

static void drop_output(GstKorvaDec* dec) {
  if (!dec->out) return;
  gst_buffer_unmap(dec->out, &dec->out_map);
  gst_buffer_unref(dec->out);
  dec->out = NULL;
}

static void reset_stream(GstKorvaDec* dec) {
  drop_output(dec);
  if (dec->decoder) korva_decoder_reset(dec->decoder);
  dec->have_header = FALSE;
  dec->offset = 0;
  dec->restart = FALSE;
  dec->position = dec->skip_to = 0;
  dec->end = G_MAXUINT64;
  gst_segment_init(&dec->segment, GST_FORMAT_TIME);
  dec->need_segment = dec->discont = TRUE;
  dec->samples_sent = FALSE;
  dec->seqnum = gst_util_seqnum_next();
  dec->eos_sent = FALSE;
  dec->gathered = 0;
  dec->push_seek = FALSE;
  dec->after_stream = dec->after_stream_pushed = FALSE;
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);

/* The source pad appears with its caps, as a demuxer's does: decodebin
 * links it when it is added, before any sample is pushed. */
static void add_src_pad(GstKorvaDec* dec, GstCaps* caps) {
  GstPad* pad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(pad, src_event);
  gst_pad_set_query_function(pad, src_query);
  gst_pad_use_fixed_caps(pad);
  gst_pad_set_active(pad, TRUE);
  gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(dec), NULL);
  GstEvent* start = gst_event_new_stream_start(id);
  g_free(id);
  guint group = 0;
  GstEvent* upstream = gst_pad_get_sticky_event(dec->sinkpad, GST_EVENT_STREAM_START, 0);
  if (!upstream || !gst_event_parse_group_id(upstream, &group)) group = gst_util_group_id_next();
  if (upstream) gst_event_unref(upstream);
  gst_event_set_group_id(start, group);
  gst_pad_push_event(pad, start);
  gst_pad_push_event(pad, gst_event_new_caps(caps));
  GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "KORVA", NULL);
  gst_pad_push_event(pad, gst_event_new_tag(tags));
  dec->srcpad = pad;
  gst_element_add_pad(GST_ELEMENT(dec), pad);
  gst_element_no_more_pads(GST_ELEMENT(dec));
}

/* The header is known: the caps, the stream's figures. FALSE (with the
 * error posted) when the file cannot be played. */
static gboolean start_stream(GstKorvaDec* dec, const korva_info* info) {
  dec->info = *info;
  if (info->sample_rate <= 0) {
    wait_until_errors_are_heard(dec);
    GST_ELEMENT_ERROR(dec, STREAM, DECODE,
                      ("KORVA header states a sample rate of %d Hz", (int)info->sample_rate),
                      (NULL));
    return FALSE;
  }
  guint sample_size = info->bits_per_sample > 8 ? 2 : 1;
  dec->frame_size = sample_size * (guint)info->channels;
  dec->frames = info->data_length / dec->frame_size;
  dec->end = dec->frames * dec->frame_size;
  g_mutex_lock(&dec->index_lock);
  gboolean indexed = seek_index_start(&dec->index, dec->header);
  g_mutex_unlock(&dec->index_lock);
  if (!indexed) {
    post_korva_error(dec, KORVA_ERR_NO_MEMORY);
    return FALSE;
  }
  dec->have_header = TRUE;

  GstAudioInfo audio;
  gst_audio_info_init(&audio);
  static const GstAudioChannelPosition positions[2][2] = {
      {GST_AUDIO_CHANNEL_POSITION_MONO},
      {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT}};
  gst_audio_info_set_format(&audio, sample_size == 2 ? GST_AUDIO_FORMAT_S16LE : GST_AUDIO_FORMAT_U8,
                            info->sample_rate, info->channels, positions[info->channels - 1]);
  GstCaps* caps = gst_audio_info_to_caps(&audio);
  if (dec->srcpad)
    gst_pad_push_event(dec->srcpad, gst_event_new_caps(caps)); /* pushed again from the start */
  else
    add_src_pad(dec, caps);
  gst_caps_unref(caps);
  return TRUE;
}

/* Sends what the output buffer holds, whole frames only. */
static GstFlowReturn send_output(GstKorvaDec* dec) {
  if (!dec->out) return GST_FLOW_OK;
  if (!dec->have_header) {
    drop_output(dec); /* empty: no sample comes before the header */
    return GST_FLOW_OK;
  }
  gsize keep = dec->out_fill - dec->out_fill % dec->frame_size;
  gst_buffer_unmap(dec->out, &dec->out_map);
  GstBuffer* buffer = dec->out;
  dec->out = NULL;
  if (keep == 0) {
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
  }
  gst_buffer_set_size(buffer, (gssize)keep);
  if (dec->need_segment) {
    GstEvent* event = gst_event_new_segment(&dec->segment);
    gst_event_set_seqnum(event, dec->seqnum);
    push_event(dec, event);
    dec->need_segment = FALSE;
  }
  guint64 frame = dec->out_start / dec->frame_size, count = keep / dec->frame_size;
  GST_BUFFER_OFFSET(buffer) = frame;
  GST_BUFFER_OFFSET_END(buffer) = frame + count;
  GST_BUFFER_PTS(buffer) = frame_time(dec, frame);
  GST_BUFFER_DURATION(buffer) = frame_time(dec, frame + count) - GST_BUFFER_PTS(buffer);
  if (dec->discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  dec->discont = FALSE;
  dec->samples_sent = TRUE;
  dec->segment.position = frame_time(dec, frame + count);
  return gst_pad_push(dec->srcpad, buffer);
}

/* Runs the decoder over input[0 .. size), sending full output buffers on. *done is set once the
 * stream is complete; on a library failure the error is posted and GST_FLOW_ERROR returned. */
static GstFlowReturn decode(GstKorvaDec* dec, const guint8* input, gsize size, gboolean pushed,
                            gboolean* done) {
  for (;;) {
    if (!dec->out) {
      dec->out = gst_buffer_new_allocate(NULL, OUTPUT_SIZE, NULL);
      gst_buffer_map(dec->out, &dec->out_map, GST_MAP_WRITE);
      dec->out_fill = 0;
      dec->out_start = MAX(dec->position, dec->skip_to);
    }
    guint8* room = dec->out_map.data + dec->out_fill;
    size_t capacity = OUTPUT_SIZE - dec->out_fill, used = 0, got = 0;
    int status = korva_decoder_push(dec->decoder, input, size, &used, room, capacity, &got);
    if (pushed && dec->offset < KORVA_HEADER_SIZE) {
      /* Kept for the made-up headers of seeks. */
      gsize keep = (gsize)MIN(used, KORVA_HEADER_SIZE - dec->offset);
      memcpy(dec->header + dec->offset, input, keep);
    }
    if (status < 0) {
      post_korva_error(dec, status);
      return GST_FLOW_ERROR;
    }
    if (!dec->have_header) {
      korva_info info;
      if (korva_decoder_info(dec->decoder, &info) == KORVA_OK && !start_stream(dec, &info))
        return GST_FLOW_ERROR;
    }
    korva_seek_point reached;
    if (pushed && dec->have_header &&
        korva_decoder_seek_point(dec->decoder, &reached) == KORVA_OK) {
      g_mutex_lock(&dec->index_lock);
      seek_index_add(&dec->index, &reached);
      g_mutex_unlock(&dec->index_lock);
    }
    if (pushed) dec->offset += used;
    input += used;
    size -= used;
    /* Keep only the bytes in [skip_to, end): before a seek's target or past
     * the last whole frame they are decoded, not sent. */
    guint64 from = dec->position, to = dec->position + got;
    dec->position = to;
    guint64 keep_from = MAX(from, dec->skip_to), keep_to = MIN(to, dec->end);
    if (keep_to > keep_from) {
      if (keep_from > from) memmove(room, room + (keep_from - from), keep_to - keep_from);
      dec->out_fill += keep_to - keep_from;
    } else if (dec->out_fill == 0) {
      dec->out_start = MAX(dec->position, dec->skip_to);
    }
    if (dec->out_fill == OUTPUT_SIZE) {
      GstFlowReturn flow = send_output(dec);
      if (flow != GST_FLOW_OK) return flow;
    }
    gboolean stopped = dec->end < dec->frames * dec->frame_size && dec->position >= dec->end;
    /* The rest of this input went to the decoder with this push. */
    if (status == KORVA_OK && !stopped) dec->after_stream = TRUE;
    if (status == KORVA_OK || stopped) {
      *done = TRUE;
      return GST_FLOW_OK;
    }
    if (size == 0 && got < capacity) return GST_FLOW_OK;
  }
}

/* After the stream, the input that follows it, up to the input's end: the
 * decoder takes a check record that starts right after the stream and
 * verifies it, and at the end finds a record that lies anywhere later (a
 * stream of another length than the record's). */
static GstFlowReturn push_after_stream(GstKorvaDec* dec, const guint8* input, gsize size) {
  size_t used = 0, got = 0;
  int status = korva_decoder_push(dec->decoder, input, size, &used, NULL, 0, &got);
  dec->after_stream_pushed = TRUE;
  if (status < 0) {
    post_korva_error(dec, status);
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

/* The input has ended: the rest of the output, then the end of the stream,
 * after the library's message when the stream was cut short: a warning
 * when samples went out (they all reach the sink before the end of the
 * stream), an error when none did. */
static GstFlowReturn finish(GstKorvaDec* dec) {
  int status = korva_decoder_finish(dec->decoder);
  GstFlowReturn flow = send_output(dec);
  /* Samples that do not match the file's check are wrong, not short. */
  if (status != KORVA_OK && (!dec->samples_sent || status == KORVA_ERR_CHECK)) {
    post_korva_error(dec, status);
    return GST_FLOW_ERROR;
  }
  if (status != KORVA_OK) post_korva_warning(dec, status);
  return flow == GST_FLOW_OK ? GST_FLOW_EOS : flow;
}

/* The end of the output, pulled or pushed: the segment first when no
 * sample brought it (a seek past the last one), then, when the output is
 * complete, the end of a segment seek's segment (SEGMENT_DONE, the
 * application's cue to seek on) or else the end of the stream. */
static void end_output(GstKorvaDec* dec, gboolean complete) {
  if (dec->need_segment && dec->have_header) {
    GstEvent* segment = gst_event_new_segment(&dec->segment);
    gst_event_set_seqnum(segment, dec->seqnum);
    push_event(dec, segment);
    dec->need_segment = FALSE;
  }
  if (complete && (dec->segment.flags & GST_SEGMENT_FLAG_SEGMENT)) {
    gint64 stop = dec->segment.stop != GST_CLOCK_TIME_NONE ? (gint64)dec->segment.stop
                                                           : (gint64)frame_time(dec, dec->frames);
    GstMessage* message = gst_message_new_segment_done(GST_OBJECT(dec), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(message, dec->seqnum);
    gst_element_post_message(GST_ELEMENT(dec), message);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(event, dec->seqnum);
    push_event(dec, event);
    return;
  }
  GstEvent* eos = gst_event_new_eos();
  gst_event_set_seqnum(eos, dec->seqnum);
  push_event(dec, eos);
}

/* Where a run of the pulling task ends: the end of the stream (or of the
 * segment), a failure, or a flush. */
static void pause_task(GstKorvaDec* dec, GstFlowReturn flow) {
  GST_DEBUG_OBJECT(dec, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(dec->sinkpad);
  if (flow == GST_FLOW_FLUSHING) return;
  if (flow != GST_FLOW_EOS && flow != GST_FLOW_ERROR) {
    wait_until_errors_are_heard(dec);
    GST_ELEMENT_FLOW_ERROR(dec, flow);
  }
  if (flow == GST_FLOW_EOS || flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS)
    end_output(dec, flow == GST_FLOW_EOS);
}

/* Pulled: the library's scan of the file for its seek points, a window of
 * it at a time from the last point found on; a cut file gives the points of
 * its certain part. Without the memory for it the index stays sparser, or
 * the stream's start alone (seeks then decode from there). */
static void scan(GstKorvaDec* dec, const korva_info* info) {
  size_t wanted = korva_seek_point_count(info->data_length, SEEK_SPACING);
  korva_seek_point* points = g_try_new(korva_seek_point, wanted);
  if (!points) return;
  points[0] = dec->index.points[0];
  size_t count = 1;
  int status = KORVA_MORE;
  while (status == KORVA_MORE) {
    guint64 offset = points[count - 1].bit / 8;
    GstBuffer* window = NULL;
    if (gst_pad_pull_range(dec->sinkpad, offset, SCAN_WINDOW, &window) != GST_FLOW_OK) break;
    GstMapInfo map;
    if (!gst_buffer_map(window, &map, GST_MAP_READ)) {
      gst_buffer_unref(window);
      break;
    }
    size_t given = 0;
    status = korva_find_seek_points_in(dec->header, map.data, map.size, offset,
                                       (guint32)((count - 1) * SEEK_SPACING), SEEK_SPACING, NULL,
                                       points + count - 1, wanted - (count - 1), &given);
    gboolean last = map.size < SCAN_WINDOW;
    gst_buffer_unmap(window, &map);
    gst_buffer_unref(window);
    if (status != KORVA_OK && status != KORVA_MORE) break;
    count += given - 1;
    if (last || given <= 1) break; /* the file's end, cut short */
  }
  g_mutex_lock(&dec->index_lock);
  g_free(dec->index.points);
  dec->index.points = points;
  dec->index.count = count;
  dec->index.room = wanted;
  g_mutex_unlock(&dec->index_lock);
}

/* Pulled: reads and checks the header. */
static GstFlowReturn read_header(GstKorvaDec* dec) {
  GstBuffer* buffer = NULL;
  GstFlowReturn flow = gst_pad_pull_range(dec->sinkpad, 0, KORVA_HEADER_SIZE, &buffer);
  if (flow == GST_FLOW_EOS) flow = GST_FLOW_OK; /* an empty file: a short header */
  if (flow != GST_FLOW_OK) return flow;
  gsize size = buffer ? gst_buffer_extract(buffer, 0, dec->header, KORVA_HEADER_SIZE) : 0;
  if (buffer) gst_buffer_unref(buffer);
  korva_info info;
  int status = korva_read_info(dec->header, size, &info);
  if (status != KORVA_OK) {
    post_korva_error(dec, status);
    return GST_FLOW_ERROR;
  }
  if (!start_stream(dec, &info)) return GST_FLOW_ERROR;
  /* The seek points of the whole file, before the first sample goes out. */
  if (info.data_length > SEEK_SPACING) scan(dec, &info);
  dec->restart = TRUE;
  dec->restart_frame = 0;
  return GST_FLOW_OK;
}

/* Pulled: starts decoding again at the seek point before the frame a seek
 * wants: the library's decoder goes on from there, fed from the byte that
 * holds the point's first bit; from the stream's first block, the file is
 * decoded from its first byte instead, as a whole stream (only a whole
 * stream can be checked as a whole). */
static GstFlowReturn restart(GstKorvaDec* dec) {
  dec->skip_to = dec->restart_frame * dec->frame_size;
  const korva_seek_point* from = seek_index_find(&dec->index, dec->skip_to);
  drop_output(dec);
  dec->discont = TRUE;
  GST_DEBUG_OBJECT(
      dec, "sample byte %" G_GUINT64_FORMAT " from bit %" G_GUINT64_FORMAT " (sample byte %u)",
      dec->skip_to, from->bit, from->index);
  dec->restart = FALSE;
  dec->after_stream = dec->after_stream_pushed = FALSE;
  if (from->index == 1) {
    korva_decoder_reset(dec->decoder);
    dec->offset = dec->position = 0;
    return GST_FLOW_OK;
  }
  int status = korva_decoder_start_at(dec->decoder, dec->header, from);
  if (status != KORVA_OK) {
    post_korva_error(dec, status);
    return GST_FLOW_ERROR;
  }
  dec->offset = from->bit / 8;
  dec->position = from->index - 1;
  /* The point's byte before, which needs no input. */
  gboolean done = FALSE;
  return decode(dec, NULL, 0, FALSE, &done);
}

/* Pulled: the next piece of the file through the decoder. */
static GstFlowReturn decode_piece(GstKorvaDec* dec, const guint8* bytes, gsize size) {
  gboolean done = FALSE;
  GstFlowReturn flow = decode(dec, bytes, size, FALSE, &done);
  if (flow == GST_FLOW_OK && done) {
    flow = send_output(dec);
    if (flow == GST_FLOW_OK && !dec->after_stream) flow = GST_FLOW_EOS;
  }
  return flow;
}

/* Pulled, after the stream: the decoder looks at the bytes right after it
 * and at the file's last KORVA_CHECK_SIZE bytes, at nothing between, so
 * once some have been read a long tail is passed over to its end. */
static void skip_to_last_bytes(GstKorvaDec* dec) {
  gint64 total = 0;
  if (dec->after_stream_pushed &&
      gst_pad_peer_query_duration(dec->sinkpad, GST_FORMAT_BYTES, &total) &&
      total >= KORVA_CHECK_SIZE && (guint64)total - KORVA_CHECK_SIZE > dec->offset)
    dec->offset = (guint64)total - KORVA_CHECK_SIZE;
}

/* Pulled: the file has ended. */
static GstFlowReturn end_of_file(GstKorvaDec* dec) {
  return finish(dec);
}

static void pull_loop(GstPad* pad) {
  GstKorvaDec* dec = GST_KORVA_DEC(gst_pad_get_parent(pad));
  GstFlowReturn flow = GST_FLOW_OK;
  if (!dec->have_header) flow = read_header(dec);
  if (flow == GST_FLOW_OK && dec->restart) flow = restart(dec);
  if (flow == GST_FLOW_OK && dec->after_stream) skip_to_last_bytes(dec);
  if (flow == GST_FLOW_OK) {
    GstBuffer* buffer = NULL;
    flow = gst_pad_pull_range(dec->sinkpad, dec->offset, PULL_SIZE, &buffer);
    if (flow == GST_FLOW_OK) {
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      dec->offset += map.size;
      if (!map.size)
        flow = end_of_file(dec);
      else if (dec->after_stream)
        flow = push_after_stream(dec, map.data, map.size);
      else
        flow = decode_piece(dec, map.data, map.size);
      gst_buffer_unmap(buffer, &map);
      gst_buffer_unref(buffer);
    } else if (flow == GST_FLOW_EOS) {
      flow = end_of_file(dec);
    }
  }
  if (flow != GST_FLOW_OK) pause_task(dec, flow);
  gst_object_unref(dec);
}

/* Pushed: the end of the output (complete, or after a failure), once. */
static void push_eos(GstKorvaDec* dec, gboolean complete) {
  if (dec->eos_sent) return;
  dec->eos_sent = TRUE;
  end_output(dec, complete);
}

/* Pushed: the input gathered, then decoded (*done once the stream is
 * complete). */
static GstFlowReturn gather(GstKorvaDec* dec, const guint8* data, gsize size, gboolean* done) {
  if (dec->gathered == 0 && size >= GATHER_SIZE) return decode(dec, data, size, TRUE, done);
  while (size > 0) {
    gsize take = MIN(size, GATHER_SIZE - dec->gathered);
    memcpy(dec->scratch + dec->gathered, data, take);
    dec->gathered += take;
    data += take;
    size -= take;
    if (dec->gathered < GATHER_SIZE) break;
    dec->gathered = 0;
    GstFlowReturn flow = decode(dec, dec->scratch, GATHER_SIZE, TRUE, done);
    if (flow == GST_FLOW_OK && dec->after_stream && size > 0)
      flow = push_after_stream(dec, data, size);
    if (flow != GST_FLOW_OK || *done) return flow;
  }
  return GST_FLOW_OK;
}

/* Pushed: the end of the stream's input. */
static void end_of_input(GstKorvaDec* dec) {
  gboolean done = FALSE;
  GstFlowReturn flow = GST_FLOW_OK;
  if (dec->gathered) flow = decode(dec, dec->scratch, dec->gathered, TRUE, &done);
  dec->gathered = 0;
  /* A stream that never got its header ends with the library's word on
   * it, as does one cut short. */
  if (flow == GST_FLOW_OK) flow = finish(dec);
  push_eos(dec, flow == GST_FLOW_EOS);
}

/* Pushed: the stream as it comes. */
static GstFlowReturn chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  (void)pad;
  GstKorvaDec* dec = GST_KORVA_DEC(parent);
  if (dec->eos_sent) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  gboolean done = FALSE;
  GstFlowReturn flow = dec->after_stream ? push_after_stream(dec, map.data, map.size)
                                         : gather(dec, map.data, map.size, &done);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  if (flow == GST_FLOW_OK && done) {
    /* After a whole stream the input goes on to upstream's end (for the
     * check record); after a segment's end it is not looked at. */
    flow = send_output(dec);
    if (flow == GST_FLOW_OK && !dec->after_stream) flow = GST_FLOW_EOS;
  }
  if (flow == GST_FLOW_EOS || flow == GST_FLOW_ERROR) push_eos(dec, flow == GST_FLOW_EOS);
  return flow;
}

static void restart_pushed(GstKorvaDec* dec, guint64 start);

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstKorvaDec* dec = GST_KORVA_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
      /* After a seek of this element's, where upstream's bytes start. */
      const GstSegment* segment;
      gst_event_parse_segment(event, &segment);
      GST_OBJECT_LOCK(dec);
      gboolean seeking = dec->push_seek;
      GST_OBJECT_UNLOCK(dec);
      if (seeking) restart_pushed(dec, segment->format == GST_FORMAT_BYTES ? segment->start : 0);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_STREAM_START:
    case GST_EVENT_CAPS:
      /* Bytes in; the output's stream, caps and time segment are this
       * element's, sent when its pad appears. */
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_EOS:
      gst_event_unref(event);
      if (!dec->eos_sent) end_of_input(dec);
      return TRUE;
    case GST_EVENT_FLUSH_STOP: {
      /* Upstream gives the bytes again from where a seek of this element's
       * asked (the new segment says where), or from wherever someone else
       * asked: only the start of the file can be decoded then. */
      gboolean forwarded = gst_pad_event_default(pad, parent, event);
      GST_OBJECT_LOCK(dec);
      gboolean seeking = dec->push_seek;
      GST_OBJECT_UNLOCK(dec);
      if (seeking) {
        drop_output(dec);
        dec->gathered = 0;
      } else {
        reset_stream(dec);
      }
      return forwarded;
    }
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

/* The segment a seek gives and where its output starts and ends. */
static void apply_seek(GstKorvaDec* dec, const GstSegment* segment, guint32 seqnum,
                       GstSeekFlags flags) {
  dec->segment = *segment;
  dec->segment.position = dec->segment.start;
  dec->segment.time = dec->segment.start;
  dec->seqnum = seqnum;
  dec->need_segment = TRUE;
  dec->samples_sent = FALSE;
  dec->restart_frame = time_frame(dec, segment->start);
  dec->end = dec->frames * dec->frame_size;
  if (GST_CLOCK_TIME_IS_VALID(segment->stop))
    dec->end = MIN(dec->end, time_frame(dec, segment->stop) * dec->frame_size);
  if (flags & GST_SEEK_FLAG_SEGMENT) {
    GstMessage* message =
        gst_message_new_segment_start(GST_OBJECT(dec), GST_FORMAT_TIME, (gint64)segment->start);
    gst_message_set_seqnum(message, seqnum);
    gst_element_post_message(GST_ELEMENT(dec), message);
  }
}

/* A seek's start and stop in time (a seek in frames converted). */
static gboolean seek_times(const GstKorvaDec* dec, GstFormat format, GstSeekType start_type,
                           gint64* start, GstSeekType stop_type, gint64* stop) {
  if (format == GST_FORMAT_TIME) return TRUE;
  if (format != GST_FORMAT_DEFAULT) return FALSE;
  if (start_type != GST_SEEK_TYPE_NONE && *start >= 0)
    *start = (gint64)frame_time(dec, (guint64)*start);
  if (stop_type != GST_SEEK_TYPE_NONE && *stop >= 0)
    *stop = (gint64)frame_time(dec, (guint64)*stop);
  return TRUE;
}

/* Pulled: a seek in time (or in frames), for playback forwards. */
static gboolean seek(GstKorvaDec* dec, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (rate <= 0.0) return FALSE;
  if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
  guint32 seqnum = gst_event_get_seqnum(event);
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent* flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    push_event(dec, flush_start);
  } else {
    gst_pad_pause_task(dec->sinkpad);
  }
  GST_PAD_STREAM_LOCK(dec->sinkpad);
  /* A seek before the first piece was read (a player's starting point). */
  gboolean done = dec->have_header || read_header(dec) == GST_FLOW_OK;
  done = done && seek_times(dec, format, start_type, &start, stop_type, &stop);
  GstSegment segment = dec->segment;
  done = done && gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type,
                                     (guint64)start, stop_type, (guint64)stop, NULL);
  if (flush) {
    GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush_stop, seqnum);
    push_event(dec, flush_stop);
  }
  if (done) {
    apply_seek(dec, &segment, seqnum, flags);
    dec->restart = TRUE;
  }
  gst_pad_start_task(dec->sinkpad, (GstTaskFunction)pull_loop, dec->sinkpad, NULL);
  GST_PAD_STREAM_UNLOCK(dec->sinkpad);
  return done;
}

/* Pushed: can upstream give the bytes again from any offset (a file behind
 * a queue, an HTTP server that takes ranges)? */
static gboolean upstream_seekable(GstKorvaDec* dec) {
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query(dec->sinkpad, query))
    gst_query_parse_seeking(query, NULL, &seekable, NULL, NULL);
  gst_query_unref(query);
  return seekable;
}

/* Pushed: a flushing seek asks upstream for the bytes from the one that
 * holds the seek point before the target, found in the part of the stream
 * decoded so far (a seek past it decodes from the last one on). The
 * decoding starts again there, at the point's bit, when upstream's new
 * segment comes. */
static gboolean seek_pushed(GstKorvaDec* dec, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (rate <= 0.0 || !(flags & GST_SEEK_FLAG_FLUSH) || !dec->have_header ||
      !seek_times(dec, format, start_type, &start, stop_type, &stop) || !upstream_seekable(dec))
    return FALSE;
  GstSegment segment = dec->segment;
  if (!gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type, (guint64)start,
                           stop_type, (guint64)stop, NULL))
    return FALSE;
  guint32 seqnum = gst_event_get_seqnum(event);
  /* Not under the stream lock: the streaming thread may be waiting
   * downstream until the flush. */
  g_mutex_lock(&dec->index_lock);
  dec->push_from = *seek_index_find(&dec->index, time_frame(dec, segment.start) * dec->frame_size);
  g_mutex_unlock(&dec->index_lock);
  GstEvent* bytes = gst_event_new_seek(
      1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET,
      (gint64)(dec->push_from.index == 1 ? 0 : dec->push_from.bit / 8), GST_SEEK_TYPE_NONE, -1);
  gst_event_set_seqnum(bytes, seqnum);
  GST_OBJECT_LOCK(dec);
  dec->push_seek = TRUE;
  dec->push_segment = segment;
  dec->push_flags = flags;
  dec->push_seqnum = seqnum;
  GST_OBJECT_UNLOCK(dec);
  if (gst_pad_push_event(dec->sinkpad, bytes)) return TRUE;
  GST_OBJECT_LOCK(dec);
  dec->push_seek = FALSE;
  GST_OBJECT_UNLOCK(dec);
  return FALSE;
}

/* Pushed: upstream's bytes start again at `start` after a seek. */
static void restart_pushed(GstKorvaDec* dec, guint64 start) {
  GST_OBJECT_LOCK(dec);
  GstSegment segment = dec->push_segment;
  GstSeekFlags flags = dec->push_flags;
  guint32 seqnum = dec->push_seqnum;
  dec->push_seek = FALSE;
  GST_OBJECT_UNLOCK(dec);
  drop_output(dec);
  dec->gathered = 0;
  dec->eos_sent = FALSE;
  dec->after_stream = dec->after_stream_pushed = FALSE;
  dec->discont = TRUE;
  apply_seek(dec, &segment, seqnum, flags);
  dec->skip_to = dec->restart_frame * dec->frame_size;
  const korva_seek_point* from = &dec->push_from;
  if (start != from->bit / 8 || from->index == 1) {
    /* From the file's start (asked for the stream's first block, as a
     * whole stream), or upstream went back to some other place: only the
     * file's start can be decoded from without the seek point. */
    korva_decoder_reset(dec->decoder);
    if (start != 0) {
      GST_ELEMENT_ERROR(dec, STREAM, FAILED, (NULL),
                        ("upstream gave bytes from %" G_GUINT64_FORMAT, start));
      return;
    }
    dec->offset = 0;
    dec->position = 0;
    return; /* the file's own header comes first */
  }
  GST_DEBUG_OBJECT(dec, "sample byte %" G_GUINT64_FORMAT " from byte %" G_GUINT64_FORMAT,
                   dec->skip_to, start);
  int status = korva_decoder_start_at(dec->decoder, dec->header, from);
  if (status != KORVA_OK) {
    post_korva_error(dec, status);
    return;
  }
  dec->offset = from->bit / 8;
  dec->position = from->index - 1;
  gboolean done = FALSE;
  decode(dec, NULL, 0, FALSE, &done);
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstKorvaDec* dec = GST_KORVA_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK && !dec->pull && dec->have_header) {
    gboolean done = seek_pushed(dec, event);
    gst_event_unref(event);
    return done;
  }
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK && dec->pull) {
    gboolean done = seek(dec, event);
    gst_event_unref(event);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

/* A value of the output in time, frames (DEFAULT) or bytes of samples, in
 * another of them, as wavparse converts them: through whole frames, time
 * rounded down. -1 stays -1. */
static gboolean convert(const GstKorvaDec* dec, GstFormat from, gint64 value, GstFormat to,
                        gint64* result) {
  if (value == -1 || from == to) {
    *result = value;
    return TRUE;
  }
  guint64 frames;
  switch (from) {
    case GST_FORMAT_TIME:
      frames = gst_util_uint64_scale_int((guint64)value, dec->info.sample_rate, GST_SECOND);
      break;
    case GST_FORMAT_DEFAULT:
      frames = (guint64)value;
      break;
    case GST_FORMAT_BYTES:
      frames = (guint64)value / dec->frame_size;
      break;
    default:
      return FALSE;
  }
  switch (to) {
    case GST_FORMAT_TIME:
      *result = (gint64)frame_time(dec, frames);
      return TRUE;
    case GST_FORMAT_DEFAULT:
      *result = (gint64)frames;
      return TRUE;
    case GST_FORMAT_BYTES:
      *result = (gint64)(frames * dec->frame_size);
      return TRUE;
    default:
      return FALSE;
  }
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstKorvaDec* dec = GST_KORVA_DEC(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      /* In time, frames or bytes of samples (whole frames). */
      GstFormat format;
      gint64 value;
      gst_query_parse_duration(query, &format, NULL);
      if (!dec->have_header ||
          !convert(dec, GST_FORMAT_DEFAULT, (gint64)dec->frames, format, &value))
        return FALSE;
      gst_query_set_duration(query, format, value);
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      /* Where the output has got to, in the same units. */
      GstFormat format;
      gint64 value;
      gst_query_parse_position(query, &format, NULL);
      if (!dec->have_header) return FALSE;
      GST_OBJECT_LOCK(dec);
      gint64 time = (gint64)dec->segment.position;
      GST_OBJECT_UNLOCK(dec);
      if (!convert(dec, GST_FORMAT_TIME, time, format, &value)) return FALSE;
      gst_query_set_position(query, format, value);
      return TRUE;
    }
    case GST_QUERY_CONVERT: {
      GstFormat from, to;
      gint64 value, result;
      gst_query_parse_convert(query, &from, &value, &to, NULL);
      if (!dec->have_header || !convert(dec, from, value, to, &result)) return FALSE;
      gst_query_set_convert(query, from, value, to, result);
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) return FALSE;
      gboolean seekable = dec->have_header && (dec->pull || upstream_seekable(dec));
      gint64 end = -1;
      if (seekable)
        end =
            format == GST_FORMAT_TIME ? (gint64)frame_time(dec, dec->frames) : (gint64)dec->frames;
      gst_query_set_seeking(query, format, seekable, 0, end);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

/* Pulled when upstream can be read anywhere (a file), pushed otherwise. */
static gboolean sink_activate(GstPad* pad, GstObject* parent) {
  (void)parent;
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull = FALSE;
  if (gst_pad_peer_query(pad, query)) {
    pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                    GST_SCHEDULING_FLAG_SEEKABLE);
  }
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                   gboolean active) {
  GstKorvaDec* dec = GST_KORVA_DEC(parent);
  if (mode == GST_PAD_MODE_PUSH) {
    dec->pull = FALSE;
    return TRUE;
  }
  if (mode != GST_PAD_MODE_PULL) return FALSE;
  if (!active) {
    dec->pull = FALSE; /* no seeking once the pad is down */
    return gst_pad_stop_task(pad);
  }
  dec->pull = TRUE;
  return gst_pad_start_task(pad, (GstTaskFunction)pull_loop, pad, NULL);
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  GstKorvaDec* dec = GST_KORVA_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    if (!dec->decoder) dec->decoder = korva_decoder_new();
    if (!dec->scratch) dec->scratch = g_try_malloc(PULL_SIZE);
    if (!dec->decoder || !dec->scratch) {
      post_korva_error(dec, KORVA_ERR_NO_MEMORY);
      return GST_STATE_CHANGE_FAILURE;
    }
    reset_stream(dec);
  }
  GstStateChangeReturn result =
      GST_ELEMENT_CLASS(gst_korva_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    reset_stream(dec);
    if (dec->srcpad) gst_element_remove_pad(element, dec->srcpad);
    dec->srcpad = NULL;
    korva_decoder_free(dec->decoder);
    dec->decoder = NULL;
    g_free(dec->scratch);
    dec->scratch = NULL;
    g_mutex_lock(&dec->index_lock);
    seek_index_clear(&dec->index);
    g_mutex_unlock(&dec->index_lock);
  }
  return result;
}

static void gst_korva_dec_finalize(GObject* object) {
  GstKorvaDec* dec = GST_KORVA_DEC(object);
  drop_output(dec);
  korva_decoder_free(dec->decoder);
  g_free(dec->scratch);
  seek_index_clear(&dec->index);
  g_mutex_clear(&dec->index_lock);
  G_OBJECT_CLASS(gst_korva_dec_parent_class)->finalize(object);
}

static void gst_korva_dec_class_init(GstKorvaDecClass* klass) {
  GST_DEBUG_CATEGORY_INIT(korvadec_debug, "korvadec", 0, "KORVA decoder");
  G_OBJECT_CLASS(klass)->finalize = gst_korva_dec_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  element->change_state = change_state;
  gst_element_class_add_static_pad_template(element, &sink_template);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "KORVA decoder", "Codec/Decoder/Audio",
                                        "Decodes KORVA sound files (.kor) to raw audio",
                                        "Tarvelin developers");
}

static void gst_korva_dec_init(GstKorvaDec* dec) {
  dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(dec->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(dec->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function(dec->sinkpad, chain);
  gst_pad_set_event_function(dec->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);
  gst_segment_init(&dec->segment, GST_FORMAT_TIME);
  g_mutex_init(&dec->index_lock);
}
