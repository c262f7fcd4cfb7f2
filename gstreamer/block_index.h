/* block_index.h: where decoding can start again inside a KORVA stream.
 *
 * The stream's blocks are variable-length bit fields, so a decoder can
 * only start at a block's first bit, knowing the byte decoded just before
 * it (the next block's differences apply to it). The walker follows the
 * block headers over the bytes the decoder is fed and notes blocks that
 * start on a byte boundary; once the decoder's output has passed such a
 * block, the pair (file offset, sample byte before it) is a checkpoint.
 * From a checkpoint the library's streaming decoder runs unchanged on a
 * made-up header (the original one with DataLength and FirstSample
 * rewritten) followed by the file's bytes from the checkpoint on.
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

/* The header's size and where its rewritable fields sit (the layout drawn
 * in korva.h). */
enum { KORVA_HEADER_SIZE = 15, KORVA_HEADER_LENGTH_AT = 9, KORVA_HEADER_FIRST_AT = 14 };

typedef struct korva_checkpoint {
  uint64_t file_offset; /* byte of the file where the block's first bit is bit 7 */
  uint64_t sample;      /* sample byte offset the block starts producing (1 or more) */
  uint8_t previous;     /* the sample byte at sample - 1 */
} korva_checkpoint;

/* Checkpoints in increasing order, at least `spacing` sample bytes apart.
 * The first one, the stream's start, is always there. */
typedef struct korva_index {
  korva_checkpoint* points;
  size_t count, room;
  uint64_t spacing;
} korva_index;

/* Follows block headers over consecutive bytes of the stream. */
typedef struct korva_walker {
  uint64_t base;         /* file offset of the first byte fed */
  uint64_t fed;          /* bytes fed so far */
  uint64_t block_bit;    /* bit position of the next block header, from base */
  uint64_t block_sample; /* sample byte offset that block starts producing */
  uint64_t end_sample;   /* data_length: no block starts at or past it */
  uint8_t carry[2];      /* the last two bytes fed (a header may span pieces) */
  /* A byte-aligned block the output has not reached yet: becomes a
   * checkpoint once its previous byte is decoded. */
  int pending;
  korva_checkpoint candidate;
  uint64_t out_next; /* sample offset of the next byte the decoder gives */
  uint8_t out_last;  /* the byte before it */
} korva_walker;

/* Empties the index down to the stream's start; KORVA_ERR_NO_MEMORY when
 * its first allocation fails. A zeroed struct is an empty index. */
int korva_index_init(korva_index* index, const korva_info* info, uint64_t spacing);
void korva_index_clear(korva_index* index);
/* The last checkpoint at or before sample byte `target`. */
const korva_checkpoint* korva_index_find(const korva_index* index, uint64_t target);

/* Starts the walker at checkpoint `from`. */
void korva_walker_start(korva_walker* walker, const korva_checkpoint* from, const korva_info* info);
/* Feeds the next stream bytes, the ones the decoder has just taken; notes
 * at most one candidate at a time, and only past the index's last
 * checkpoint plus its spacing. */
void korva_walker_feed(korva_walker* walker, korva_index* index, const uint8_t* bytes, size_t size);
/* Tells the walker the decoder has given out[0 .. size), the next sample
 * bytes; a candidate whose previous byte is among them joins the index
 * (when the index cannot grow it just stays sparser). */
void korva_walker_output(korva_walker* walker, korva_index* index, const uint8_t* out, size_t size);

/* The header that makes the streaming decoder start at checkpoint `from`:
 * its output then begins with the sample byte at from->sample - 1. */
void korva_restart_header(const uint8_t original[KORVA_HEADER_SIZE], const korva_info* info,
                          const korva_checkpoint* from, uint8_t header[KORVA_HEADER_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
