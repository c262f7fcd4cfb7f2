/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* The C side of read_speed.py: what korva.read does, in C. Reads the whole
 * file (one fread into a buffer of its size), then korva_read_info and
 * korva_decode into a buffer of data_length bytes; prints the seconds both
 * took, and those of korva_decode alone, measured in the process. */
#define _POSIX_C_SOURCE 199309L
#include <korva.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const double start = now();
  FILE* in = fopen(argv[1], "rb");
  if (!in || fseek(in, 0, SEEK_END) != 0) return 1;
  const long size = ftell(in);
  rewind(in);
  unsigned char* file = malloc((size_t)size);
  if (!file || fread(file, 1, (size_t)size, in) != (size_t)size) return 1;
  fclose(in);
  korva_info info;
  if (korva_read_info(file, (size_t)size, &info) != KORVA_OK) return 1;
  unsigned char* samples = malloc(info.data_length);
  const double decoding = now();
  size_t written = 0;
  if (!samples ||
      korva_decode(file, (size_t)size, samples, info.data_length, &written) != KORVA_OK) {
    return 1;
  }
  const double end = now();
  printf("%.6f %.6f %u\n", end - start, end - decoding, (unsigned)samples[written / 2]);
  free(samples);
  free(file);
  return 0;
}
