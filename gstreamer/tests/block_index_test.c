/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* block_index_test FILE...: for each KORVA file, and for copies of it cut
 * short, the checkpoints the walker finds (fed in pieces of several sizes,
 * which must not change them) each restart the library's streaming decoder
 * onto exactly the bytes and the status the whole file decodes to. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "block_index.h"

static int failures;
#define CHECK(cond, ...)                                 \
  do {                                                   \
    if (!(cond)) {                                       \
      fprintf(stderr, "block_index_test: " __VA_ARGS__); \
      fprintf(stderr, " (%s:%d)\n", __FILE__, __LINE__); \
      failures++;                                        \
      return;                                            \
    }                                                    \
  } while (0)

typedef struct {
  uint8_t* bytes;
  size_t size, room;
} bytes_out;

/* Gives the decoder input[0 .. size), the output past sample byte
 * `keep_from` going to *out; returns the last status. */
static int push_all(korva_decoder* decoder, const uint8_t* input, size_t size, korva_walker* walker,
                    korva_index* index, uint64_t* position, uint64_t keep_from, bytes_out* out) {
  uint8_t buffer[1000];
  int status = KORVA_MORE;
  while (status == KORVA_MORE) {
    size_t used = 0, got = 0;
    status = korva_decoder_push(decoder, input, size, &used, buffer, sizeof buffer, &got);
    korva_walker_output(walker, index, buffer, got);
    for (size_t i = 0; i < got; i++, ++*position)
      if (*position >= keep_from) out->bytes[out->size++] = buffer[i];
    input += used;
    size -= used;
    if (size == 0 && got < sizeof buffer) break;
  }
  return status;
}

/* Decodes the file from checkpoint `from` as korvadec does: the made-up
 * header, then the file's bytes from the checkpoint on, shifted, in pieces
 * of `piece` bytes, the walker following them into `index`; at the file's
 * end the shifter's last byte, or the rest once more from the aligned
 * checkpoint before. The sample bytes from `keep_from` on are appended to
 * *out. Returns the final status. */
static int decode_from(korva_decoder* decoder, const uint8_t* file, size_t size,
                       const korva_info* info, const korva_checkpoint* from, korva_index* index,
                       size_t piece, uint64_t keep_from, bytes_out* out) {
  static uint8_t shifted[65536];
  korva_walker walker;
  korva_shifter shifter;
  korva_decoder_reset(decoder);
  korva_walker_start(&walker, from, info);
  korva_shifter_start(&shifter, from);
  uint8_t header[KORVA_HEADER_SIZE];
  korva_restart_header(file, info, from, header);
  uint64_t position = from->sample - 1;
  int status = push_all(decoder, header, sizeof header, &walker, index, &position, keep_from, out);
  for (size_t at = from->file_offset; at < size && status == KORVA_MORE; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    korva_walker_feed(&walker, index, file + at, n);
    size_t made = korva_shift(&shifter, file + at, n, shifted);
    status = push_all(decoder, shifted, made, &walker, index, &position, keep_from, out);
  }
  if (status != KORVA_MORE) return status;
  uint8_t last;
  int end = korva_shift_end(&shifter, &walker, &last);
  if (end < 0) {
    const korva_checkpoint* aligned = korva_index_find_aligned(index, position);
    return decode_from(decoder, file, size, info, aligned, index, piece, position, out);
  }
  if (end > 0) status = push_all(decoder, &last, 1, &walker, index, &position, keep_from, out);
  return status == KORVA_MORE ? korva_decoder_finish(decoder) : status;
}

/* From every checkpoint, the rest of the stream and the same ending. */
static void check_checkpoints(const char* name, size_t piece, const uint8_t* file, size_t size,
                              const korva_info* info, const korva_index* index,
                              korva_decoder* decoder, const uint8_t* whole, size_t written,
                              int expected, bytes_out* out) {
  for (size_t i = 0; i < index->count; i++) {
    const korva_checkpoint* at = &index->points[i];
    CHECK(i == 0 || (at->sample >= index->points[i - 1].sample + index->spacing &&
                     at->sample - 1 < written),
          "%s, pieces of %zu: checkpoint %zu out of place", name, piece, i);
    CHECK(at->previous == whole[at->sample - 1], "%s, pieces of %zu: checkpoint %zu: wrong byte",
          name, piece, i);
    /* The run may note checkpoints of its own: into a copy. */
    korva_index scratch = *index;
    scratch.points = malloc(sizeof *scratch.points * scratch.room);
    memcpy(scratch.points, index->points, sizeof *scratch.points * scratch.count);
    out->size = 0;
    int status = decode_from(decoder, file, size, info, at, &scratch, 4096, 0, out);
    /* The file's check record covers the whole stream: from inside it, the
     * library's KORVA_ERR_CHECK after the last sample is no failure (the
     * plugin takes it so). */
    if (i > 0 && status == KORVA_ERR_CHECK) status = KORVA_OK;
    korva_index_clear(&scratch);
    CHECK(status == expected && out->size == written - (at->sample - 1) &&
              memcmp(out->bytes, whole + at->sample - 1, out->size) == 0,
          "%s, pieces of %zu: decoding from checkpoint %zu (bit %d) differs (status %d, %zu bytes "
          "of %zu)",
          name, piece, i, at->bit, status, out->size, written - (at->sample - 1));
    CHECK(korva_index_find(index, at->sample - 1) == at &&
              (i == 0 || korva_index_find(index, at->sample - 2) == at - 1),
          "%s: the search misses checkpoint %zu", name, i);
  }
}

static void check_file(const char* name, const uint8_t* file, size_t size) {
  korva_info info;
  CHECK(korva_read_info(file, size, &info) == KORVA_OK, "%s: not a KORVA file", name);
  uint8_t* whole = malloc(info.data_length + 1u);
  size_t written = 0;
  int expected = korva_decode(file, size, whole, info.data_length, &written);
  bytes_out out = {malloc(info.data_length + 1u), 0, info.data_length};
  korva_decoder* decoder = korva_decoder_new();

  /* The index, built with pieces of one byte and of larger sizes: where
   * the checkpoints fall depends on how far the decoder's output lags its
   * input, but every one of them must hold. */
  static const size_t pieces[] = {1, 3, 65536};
  /* About 40 checkpoints a file, each decoded from to the end. */
  uint64_t spacing = info.data_length / 40 > 512 ? info.data_length / 40 : 512;
  for (size_t p = 0; p < sizeof pieces / sizeof *pieces; p++) {
    korva_index index = {0};
    CHECK(korva_index_init(&index, &info, spacing) == KORVA_OK, "no memory");
    out.size = 0;
    int status =
        decode_from(decoder, file, size, &info, &index.points[0], &index, pieces[p], 0, &out);
    CHECK(status == expected && out.size == written && memcmp(out.bytes, whole, written) == 0,
          "%s: the streamed decode differs", name);
    CHECK(written < 8 * spacing || index.count > 1, "%s: no checkpoint", name);
    check_checkpoints(name, pieces[p], file, size, &info, &index, decoder, whole, written, expected,
                      &out);
    korva_index_clear(&index);
  }
  korva_decoder_free(decoder);
  free(out.bytes);
  free(whole);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    FILE* in = fopen(argv[i], "rb");
    if (!in) return fprintf(stderr, "block_index_test: cannot read %s\n", argv[i]), 1;
    static uint8_t file[1 << 24];
    size_t size = fread(file, 1, sizeof file, in);
    fclose(in);
    check_file(argv[i], file, size);
    /* Cut short, in the middle and within its last bytes: the restarted
     * decoders stop where the whole one stops. */
    size_t stream = size - KORVA_HEADER_SIZE;
    const size_t cuts[] = {stream / 4, stream / 2 + 1, stream - 3, stream - 2, stream - 1};
    for (size_t cut = 0; cut < sizeof cuts / sizeof *cuts; cut++) {
      char name[300];
      snprintf(name, sizeof name, "%s cut to %zu bytes", argv[i], KORVA_HEADER_SIZE + cuts[cut]);
      check_file(name, file, KORVA_HEADER_SIZE + cuts[cut]);
    }
  }
  if (failures == 0)
    printf("block_index_test: %d files, all checkpoints restart exactly\n", argc - 1);
  return failures ? 1 : 0;
}
