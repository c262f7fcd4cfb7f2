/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* What the page's worker needs beyond the C API: the streaming encoder with
 * its read and write functions in JavaScript (the worker sets Module.webRead
 * and Module.webWrite before it packs), and a digest of sample bytes, so that
 * a packed file can be checked against its source without keeping either. */
#include <emscripten.h>
#include <stddef.h>
#include <stdint.h>

#include "korva.h"

/* webRead(buffer, size) fills buffer with the next sample bytes and returns
 * their count (0 at the end, negative on a failure); webWrite(bytes, size)
 * takes the next bytes of the file and returns 0, or not 0 to stop. */
EM_JS(int, web_read, (unsigned char* buffer, size_t size),
      { return Module["webRead"](buffer, size); })
EM_JS(int, web_write, (const unsigned char* bytes, size_t size),
      { return Module["webWrite"](bytes, size); })

static long long read_samples(void* user, void* buffer, size_t size) {
  (void)user;
  return web_read(buffer, size);
}

static int write_file(void* user, const void* bytes, size_t size) {
  (void)user;
  return web_write(bytes, size);
}

/* Packs known_length sample bytes of the format (all plain ints, so that
 * JavaScript can call it without 64-bit arguments); the file's header goes
 * to webWrite first, its check record last, as the korva program writes
 * them. Returns korva_encode_stream's status. */
EMSCRIPTEN_KEEPALIVE int korva_web_pack(int32_t rate, int bits, int channels,
                                        uint32_t known_length) {
  const korva_format format = {rate, bits, channels};
  korva_encode_options options = {0};
  options.threads = 1;
  options.check = 1;
  unsigned char header[15];
  return korva_encode_stream(read_samples, write_file, NULL, &format, &options, known_length,
                             header);
}

/* A running 64-bit digest of bytes handed over in pieces of any sizes
 * (FNV-1a over little-endian 32-bit words): the same for the same bytes
 * however they were cut. The page keeps it in 16 bytes of the module's
 * memory, zeroed to start. */
typedef struct web_digest {
  uint64_t hash;
  uint32_t word;  /* the bytes of an unfinished word */
  uint32_t count; /* how many: 0 to 3 */
} web_digest;

EMSCRIPTEN_KEEPALIVE void korva_web_digest(web_digest* d, const unsigned char* bytes, size_t size) {
  uint64_t h = d->hash;
  uint32_t word = d->word;
  uint32_t count = d->count;
  size_t i = 0;
  while (count != 0 && i < size) {
    word |= (uint32_t)bytes[i++] << (8 * count);
    if (++count == 4) {
      h = (h ^ word) * 0x100000001b3u;
      word = count = 0;
    }
  }
  if (count == 0) {
    for (; i + 4 <= size; i += 4) {
      word = (uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
             (uint32_t)bytes[i + 3] << 24;
      h = (h ^ word) * 0x100000001b3u;
    }
    word = 0;
    for (; i < size; ++i) word |= (uint32_t)bytes[i] << (8 * count++);
  }
  d->hash = h;
  d->word = word;
  d->count = count;
}

/* The waveform's summary, gathered as decoded samples arrive: the lowest
 * and highest sample of each of `columns` stretches of `frames` frames, per
 * channel, in min[] and max[] (channel-major, columns each; 8-bit samples
 * less 128). The worker fills in the first six fields (the arrays with min
 * at INT16_MAX, max at INT16_MIN) and column_end (frames / columns), the
 * rest zeroed. */
typedef struct web_peaks {
  uint32_t frames;
  uint32_t columns;
  uint32_t channels;
  uint32_t width; /* bytes per sample: 1 or 2 */
  int16_t* min;
  int16_t* max;
  uint32_t frame;      /* frames summed so far */
  uint32_t column;     /* the column they are in */
  uint32_t column_end; /* the frame that starts the next column */
  uint32_t carried;    /* bytes of a frame cut by the last piece's end */
  unsigned char carry[4];
} web_peaks;

static int sample_at(const web_peaks* p, const unsigned char* at) {
  if (p->width == 1) return (int)at[0] - 128;
  return (int16_t)(uint16_t)(at[0] | at[1] << 8);
}

static void add_frames(web_peaks* p, const unsigned char* bytes, uint32_t count) {
  const uint32_t frame_bytes = p->width * p->channels;
  uint32_t f = 0;
  while (f < count && p->column < p->columns) {
    const uint32_t left = p->column_end - p->frame;
    const uint32_t end = count - f < left ? count : f + left;
    for (uint32_t c = 0; c < p->channels; ++c) {
      int lo = INT16_MAX;
      int hi = INT16_MIN;
      for (uint32_t k = f; k < end; ++k) {
        const int v = sample_at(p, bytes + k * frame_bytes + c * p->width);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      const uint32_t at = c * p->columns + p->column;
      if (lo < p->min[at]) p->min[at] = (int16_t)lo;
      if (hi > p->max[at]) p->max[at] = (int16_t)hi;
    }
    p->frame += end - f;
    f = end;
    if (p->frame == p->column_end) {
      p->column += 1;
      p->column_end = (uint32_t)(((uint64_t)(p->column + 1) * p->frames) / p->columns);
    }
  }
}

EMSCRIPTEN_KEEPALIVE void korva_web_peaks(web_peaks* p, const unsigned char* bytes, size_t size) {
  const uint32_t frame_bytes = p->width * p->channels;
  while (p->carried != 0 && size != 0) {
    p->carry[p->carried++] = *bytes++;
    --size;
    if (p->carried == frame_bytes) {
      add_frames(p, p->carry, 1);
      p->carried = 0;
    }
  }
  const uint32_t whole = (uint32_t)(size / frame_bytes);
  add_frames(p, bytes, whole);
  for (size_t i = (size_t)whole * frame_bytes; i < size; ++i) p->carry[p->carried++] = bytes[i];
}

/* The offsets worker.js writes at. */
_Static_assert(offsetof(web_peaks, min) == 16, "web_peaks layout");
_Static_assert(offsetof(web_peaks, column_end) == 32, "web_peaks layout");
_Static_assert(sizeof(web_peaks) == 44, "web_peaks layout");
_Static_assert(sizeof(web_digest) == 16, "web_digest layout");
