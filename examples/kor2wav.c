/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* kor2wav: decodes a KORVA file into a WAV file with libkorva.
 *
 *   kor2wav input.kor output.wav
 *
 * Build against an installed libkorva with
 *   cc -std=c99 kor2wav.c $(pkg-config --cflags --libs korva) -o kor2wav
 * or with the CMake project beside this file (find_package(Korva)). */
#include <korva.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads a whole file into a new buffer; NULL on failure. */
static unsigned char* read_file(const char* name, size_t* size) {
  FILE* f = fopen(name, "rb");
  unsigned char* data = NULL;
  size_t used = 0, room = 0;
  if (!f) return NULL;
  for (;;) {
    if (used == room) {
      unsigned char* bigger = realloc(data, room = room ? 2 * room : 65536);
      if (!bigger) break;
      data = bigger;
    }
    used += fread(data + used, 1, room - used, f);
    if (used < room) {
      if (ferror(f)) break;
      fclose(f);
      *size = used;
      return data;
    }
  }
  fclose(f);
  free(data);
  return NULL;
}

static void put16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)(v & 0xFF);
  p[1] = (unsigned char)(v >> 8 & 0xFF);
}

static void put32(unsigned char* p, uint32_t v) {
  put16(p, (unsigned)(v & 0xFFFF));
  put16(p + 2, (unsigned)(v >> 16));
}

/* The canonical 44-byte PCM header: samples of up to 8 bits are stored as
 * unsigned bytes, wider ones as signed 16-bit little-endian words, which is
 * how the KORVA samples are laid out already. The data chunk is followed by
 * a pad byte when its length is odd, and the RIFF size counts that byte. */
static void wave_header(unsigned char h[44], const korva_info* info) {
  const unsigned width = (unsigned)KORVA_SAMPLE_BYTES(info->bits_per_sample);
  const unsigned frame = (unsigned)info->channels * width;
  const uint32_t data = info->data_length;
  h[0] = 'R', h[1] = 'I', h[2] = 'F', h[3] = 'F';
  put32(h + 4, 36 + data + (data & 1));
  h[8] = 'W', h[9] = 'A', h[10] = 'V', h[11] = 'E';
  h[12] = 'f', h[13] = 'm', h[14] = 't', h[15] = ' ';
  put32(h + 16, 16);
  put16(h + 20, 1); /* PCM */
  put16(h + 22, (unsigned)info->channels);
  put32(h + 24, (uint32_t)info->sample_rate);
  put32(h + 28, (uint32_t)info->sample_rate * frame);
  put16(h + 32, frame);
  put16(h + 34, 8 * width);
  h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
  put32(h + 40, data);
}

int main(int argc, char** argv) {
  size_t size = 0;
  unsigned char *file, *samples = NULL, header[44];
  korva_info info;
  FILE* out;
  int status, ok;

  if (argc != 3) {
    fprintf(stderr, "usage: kor2wav input.kor output.wav\n");
    return 2;
  }
  file = read_file(argv[1], &size);
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  status = korva_read_info(file, size, &info);
  if (status == KORVA_OK) {
    samples = malloc(info.data_length + 1u);
    status =
        samples ? korva_decode(file, size, samples, info.data_length, NULL) : KORVA_ERR_NO_MEMORY;
  }
  free(file);
  if (status != KORVA_OK) {
    fprintf(stderr, "kor2wav: %s: %s\n", argv[1], korva_strerror(status));
    free(samples);
    return 1;
  }

  wave_header(header, &info);
  samples[info.data_length] = 0; /* the pad byte, written when the length is odd */
  out = fopen(argv[2], "wb");
  ok = out && fwrite(header, 1, sizeof header, out) == sizeof header &&
       fwrite(samples, 1, info.data_length + (info.data_length & 1u), out) ==
           info.data_length + (info.data_length & 1u);
  ok = out && fclose(out) == 0 && ok;
  free(samples);
  if (!ok) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
