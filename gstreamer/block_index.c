/* block_index.c: the block-header walker and the checkpoints (see the
 * header for why they exist). */
#include "block_index.h"

#include <stdlib.h>
#include <string.h>

/* A block header: RunLength - 1 in 9 bits, then DeltaWidth in 3; with a
 * DeltaWidth above 0, RunLength codes of 1 + DeltaWidth bits follow. */
enum { HEADER_BITS = 12, WIDTH_BITS = 3 };

int korva_index_init(korva_index* index, const korva_info* info, uint64_t spacing) {
  index->count = 0;
  index->spacing = spacing ? spacing : 1;
  if (!index->points) {
    index->points = malloc(sizeof *index->points * 64);
    if (!index->points) return KORVA_ERR_NO_MEMORY;
    index->room = 64;
  }
  korva_checkpoint start = {KORVA_HEADER_SIZE, 1, info->first_sample};
  index->points[0] = start;
  index->count = 1;
  return KORVA_OK;
}

void korva_index_clear(korva_index* index) {
  free(index->points);
  index->points = NULL;
  index->count = index->room = 0;
}

const korva_checkpoint* korva_index_find(const korva_index* index, uint64_t target) {
  size_t low = 0, high = index->count; /* points[low] starts at or before target */
  while (high - low > 1) {
    size_t mid = low + (high - low) / 2;
    if (index->points[mid].sample - 1 <= target)
      low = mid;
    else
      high = mid;
  }
  return &index->points[low];
}

void korva_walker_start(korva_walker* walker, const korva_checkpoint* from,
                        const korva_info* info) {
  memset(walker, 0, sizeof *walker);
  walker->base = from->file_offset;
  walker->block_sample = from->sample;
  walker->end_sample = info->data_length;
  walker->out_next = from->sample - 1;
}

static void commit(korva_walker* walker, korva_index* index, uint8_t previous) {
  walker->pending = 0;
  walker->candidate.previous = previous;
  if (walker->candidate.sample <= index->points[index->count - 1].sample) return;
  if (index->count == index->room) {
    korva_checkpoint* grown = realloc(index->points, sizeof *grown * index->room * 2);
    if (!grown) return; /* a sparser index: seeks decode a little more */
    index->points = grown;
    index->room *= 2;
  }
  index->points[index->count++] = walker->candidate;
}

static unsigned byte_at(const korva_walker* walker, const uint8_t* bytes, uint64_t at) {
  /* at >= fed - 2 by construction: a header starts in the carry or in bytes. */
  if (at >= walker->fed) return bytes[at - walker->fed];
  return walker->carry[2 - (walker->fed - at)];
}

void korva_walker_feed(korva_walker* walker, korva_index* index, const uint8_t* bytes,
                       size_t size) {
  uint64_t end_bit = (walker->fed + size) * 8;
  while (walker->block_sample < walker->end_sample && walker->block_bit + HEADER_BITS <= end_bit) {
    uint64_t first = walker->block_bit / 8;
    unsigned shift = (unsigned)(walker->block_bit % 8);
    uint32_t window = (uint32_t)byte_at(walker, bytes, first) << 16;
    if ((first + 1) * 8 < end_bit) window |= (uint32_t)byte_at(walker, bytes, first + 1) << 8;
    if ((first + 2) * 8 < end_bit) window |= byte_at(walker, bytes, first + 2);
    uint32_t header = (window >> (24 - shift - HEADER_BITS)) & ((1u << HEADER_BITS) - 1);
    uint64_t run = (header >> WIDTH_BITS) + 1;
    uint64_t width = header & ((1u << WIDTH_BITS) - 1);
    const korva_checkpoint* last = &index->points[index->count - 1];
    if (shift == 0 && !walker->pending && walker->block_sample >= last->sample + index->spacing) {
      walker->candidate.file_offset = walker->base + first;
      walker->candidate.sample = walker->block_sample;
      walker->pending = 1;
      /* The decoder may already have given the byte before the block. */
      if (walker->out_next == walker->block_sample) commit(walker, index, walker->out_last);
    }
    walker->block_bit += HEADER_BITS + (width ? run * (width + 1) : 0);
    walker->block_sample += run;
  }
  /* Keep the last two bytes fed for a header that runs into the next piece. */
  if (size >= 2) {
    walker->carry[0] = bytes[size - 2];
    walker->carry[1] = bytes[size - 1];
  } else if (size == 1) {
    walker->carry[0] = walker->carry[1];
    walker->carry[1] = bytes[0];
  }
  walker->fed += size;
}

void korva_walker_output(korva_walker* walker, korva_index* index, const uint8_t* out,
                         size_t size) {
  if (size == 0) return;
  uint64_t at = walker->out_next;
  walker->out_next += size;
  walker->out_last = out[size - 1];
  if (!walker->pending) return;
  uint64_t want = walker->candidate.sample - 1;
  if (want >= at && want < at + size) commit(walker, index, out[want - at]);
}

void korva_restart_header(const uint8_t original[KORVA_HEADER_SIZE], const korva_info* info,
                          const korva_checkpoint* from, uint8_t header[KORVA_HEADER_SIZE]) {
  memcpy(header, original, KORVA_HEADER_SIZE);
  uint64_t before = from->sample - 1; /* sample bytes not decoded again */
  uint32_t length = info->data_length > before ? (uint32_t)(info->data_length - before) : 0;
  for (int i = 0; i < 4; i++) header[KORVA_HEADER_LENGTH_AT + i] = (uint8_t)(length >> (8 * i));
  header[KORVA_HEADER_FIRST_AT] = from->previous;
}
