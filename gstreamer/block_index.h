// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

/* block_index.h: where decoding can start again inside a KORVA stream.
 *
 * The stream's blocks are bit fields of any length, so a decoder can only
 * start at a block's first bit, knowing the byte decoded just before it
 * (the block's differences apply to it). The walker follows the block
 * headers over the bytes the decoder is fed and notes blocks about every
 * `spacing` sample bytes; once the decoder's output has passed such a
 * block, (its bit position, the sample byte before it) is a checkpoint.
 *
 * From a checkpoint the library's streaming decoder runs unchanged on a
 * made-up header (the original one with DataLength and FirstSample
 * rewritten) followed by the file's bits from the block on, shifted so
 * that the block's first bit is bit 7 of the first byte. Shifting leaves
 * the last byte of a file with bits the file does not have; the shifter
 * feeds it only when the walker has seen that the stream ends before them.
 * Otherwise (a file cut short) the decoding must end from a checkpoint on
 * a byte boundary (korva_index_find_aligned), where the bits line up and
 * the library's decoder decides alone which bytes are certain.
 *
 * Plain C over korva.h, no GStreamer: the element keeps one of each. */
#ifndef GST_KORVA_BLOCK_INDEX_H
#define GST_KORVA_BLOCK_INDEX_H

#include <korva.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The header's size and where its fields sit (the layout drawn in
 * korva.h). */
enum {
  KORVA_HEADER_SIZE = 15,
  KORVA_SIGNATURE_SIZE = 5,
  KORVA_HEADER_LENGTH_AT = 9,
  KORVA_HEADER_FIRST_AT = 14
};

typedef struct korva_checkpoint {
  uint64_t file_offset; /* the file's byte that holds the block's first bit */
  uint64_t sample;      /* sample byte offset the block starts producing (1 or more) */
  uint8_t bit;          /* bits of that byte before the block, from bit 7 down (0 to 7) */
  uint8_t previous;     /* the sample byte at sample - 1 */
} korva_checkpoint;

/* Checkpoints in increasing order, at least `spacing` sample bytes apart.
 * The first one, the stream's start, is always there. */
typedef struct korva_index {
  korva_checkpoint* points;
  size_t count, room;
  uint64_t spacing;
} korva_index;

enum { KORVA_WALKER_PENDING = 16 };

/* Follows block headers over consecutive bytes of the stream. */
typedef struct korva_walker {
  uint64_t base;         /* file offset of the first byte fed */
  uint64_t fed;          /* bytes fed so far */
  uint64_t block_bit;    /* bit position of the next block header, from base */
  uint64_t block_sample; /* sample byte offset that block starts producing */
  uint64_t end_sample;   /* data_length: no block starts at or past it */
  uint64_t end_bit;      /* where the stream's last bit ends, once known */
  uint8_t carry[2];      /* the last two bytes fed (a header may span pieces) */
  /* Blocks noted whose previous byte the output has not reached yet, oldest
   * first (the decoder takes input ahead of its output). */
  korva_checkpoint pending[KORVA_WALKER_PENDING];
  unsigned pending_first, pending_count;
  uint64_t noted;    /* sample offset of the last block noted (or checkpoint) */
  uint64_t out_next; /* sample offset of the next byte the decoder gives */
  uint8_t out_last;  /* the byte before it */
} korva_walker;

/* Shifts the file's bytes so that a checkpoint's block starts at bit 7. */
typedef struct korva_shifter {
  unsigned shift; /* the checkpoint's bit */
  int have_last;  /* a byte was read whose low bits are not yet given */
  uint8_t last;
} korva_shifter;

/* Empties the index down to the stream's start; KORVA_ERR_NO_MEMORY when
 * its first allocation fails. A zeroed struct is an empty index. */
int korva_index_init(korva_index* index, const korva_info* info, uint64_t spacing);
void korva_index_clear(korva_index* index);
/* The last checkpoint at or before sample byte `target`; the last such one
 * on a byte boundary. */
const korva_checkpoint* korva_index_find(const korva_index* index, uint64_t target);
const korva_checkpoint* korva_index_find_aligned(const korva_index* index, uint64_t target);

/* Starts the walker at checkpoint `from`. */
void korva_walker_start(korva_walker* walker, const korva_checkpoint* from, const korva_info* info);
/* Feeds the next bytes of the file, from the checkpoint's byte on, no later
 * than the decoder takes them. */
void korva_walker_feed(korva_walker* walker, korva_index* index, const uint8_t* bytes, size_t size);
/* Tells the walker the decoder has given out[0 .. size), the next sample
 * bytes (the made-up header's first one included); a noted block whose
 * previous byte is among them joins the index (when the index cannot grow
 * it stays sparser). */
void korva_walker_output(korva_walker* walker, korva_index* index, const uint8_t* out, size_t size);

/* The header that makes the streaming decoder start at checkpoint `from`:
 * its output then begins with the sample byte at from->sample - 1. */
void korva_restart_header(const uint8_t original[KORVA_HEADER_SIZE], const korva_info* info,
                          const korva_checkpoint* from, uint8_t header[KORVA_HEADER_SIZE]);

void korva_shifter_start(korva_shifter* shifter, const korva_checkpoint* from);
/* The decoder's input for the file's next bytes in[0 .. size), into
 * out[0 .. size); returns its length (one less than size for the very
 * first piece of a shifted run). */
size_t korva_shift(korva_shifter* shifter, const uint8_t* in, size_t size, uint8_t* out);
/* At the end of the file: 1 with *last the decoder's final input byte, 0
 * when there is none, or -1 when the decoding must end from a byte-aligned
 * checkpoint (the file ends inside the stream, in the byte's low bits). */
int korva_shift_end(const korva_shifter* shifter, const korva_walker* walker, uint8_t* last);

#ifdef __cplusplus
}
#endif

#endif
