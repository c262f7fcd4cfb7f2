/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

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
  korva_checkpoint start = {KORVA_HEADER_SIZE, 1, 0, info->first_sample};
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

const korva_checkpoint* korva_index_find_aligned(const korva_index* index, uint64_t target) {
  const korva_checkpoint* point = korva_index_find(index, target);
  while (point->bit != 0) point--; /* the first one, the start, is aligned */
  return point;
}

void korva_walker_start(korva_walker* walker, const korva_checkpoint* from,
                        const korva_info* info) {
  memset(walker, 0, sizeof *walker);
  walker->base = from->file_offset;
  walker->block_bit = from->bit;
  walker->block_sample = from->sample;
  walker->end_bit = from->sample >= info->data_length ? from->bit : UINT64_MAX;
  walker->end_sample = info->data_length;
  walker->out_next = from->sample - 1;
}

/* The oldest pending block gets its previous byte and joins the index. */
static void commit(korva_walker* walker, korva_index* index, uint8_t previous) {
  korva_checkpoint point = walker->pending[walker->pending_first];
  walker->pending_first = (walker->pending_first + 1) % KORVA_WALKER_PENDING;
  walker->pending_count--;
  point.previous = previous;
  if (point.sample <= index->points[index->count - 1].sample) return;
  if (index->count == index->room) {
    korva_checkpoint* grown = realloc(index->points, sizeof *grown * index->room * 2);
    if (!grown) return; /* a sparser index: seeks decode a little more */
    index->points = grown;
    index->room *= 2;
  }
  index->points[index->count++] = point;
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
    uint64_t last = index->points[index->count - 1].sample;
    if (walker->noted < last) walker->noted = last;
    if (walker->pending_count < KORVA_WALKER_PENDING &&
        walker->block_sample >= walker->noted + index->spacing) {
      korva_checkpoint* point =
          &walker
               ->pending[(walker->pending_first + walker->pending_count++) % KORVA_WALKER_PENDING];
      point->file_offset = walker->base + first;
      point->bit = (uint8_t)shift;
      point->sample = walker->block_sample;
      walker->noted = walker->block_sample;
      /* The decoder may already have given the byte before the block. */
      if (walker->out_next == walker->block_sample) commit(walker, index, walker->out_last);
    }
    uint64_t header_end = walker->block_bit + HEADER_BITS;
    if (walker->block_sample + run >= walker->end_sample) {
      /* The last block: its codes past the stream's length are not needed. */
      uint64_t needed = walker->end_sample - walker->block_sample;
      walker->end_bit = header_end + (width ? needed * (width + 1) : 0);
    }
    walker->block_bit = header_end + (width ? run * (width + 1) : 0);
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
  while (walker->pending_count) {
    uint64_t want = walker->pending[walker->pending_first].sample - 1;
    if (want >= at + size) break;
    commit(walker, index, out[want - at]); /* want >= at: noted before its byte came */
  }
}

void korva_restart_header(const uint8_t original[KORVA_HEADER_SIZE], const korva_info* info,
                          const korva_checkpoint* from, uint8_t header[KORVA_HEADER_SIZE]) {
  memcpy(header, original, KORVA_HEADER_SIZE);
  uint64_t before = from->sample - 1; /* sample bytes not decoded again */
  uint32_t length = info->data_length > before ? (uint32_t)(info->data_length - before) : 0;
  for (int i = 0; i < 4; i++) header[KORVA_HEADER_LENGTH_AT + i] = (uint8_t)(length >> (8 * i));
  header[KORVA_HEADER_FIRST_AT] = from->previous;
}

void korva_shifter_start(korva_shifter* shifter, const korva_checkpoint* from) {
  shifter->shift = from->bit;
  shifter->have_last = 0;
  shifter->last = 0;
}

size_t korva_shift(korva_shifter* shifter, const uint8_t* in, size_t size, uint8_t* out) {
  unsigned shift = shifter->shift;
  if (shift == 0) {
    memcpy(out, in, size);
    return size;
  }
  size_t made = 0;
  for (size_t i = 0; i < size; i++) {
    if (shifter->have_last) out[made++] = (uint8_t)(shifter->last << shift | in[i] >> (8 - shift));
    shifter->last = in[i];
    shifter->have_last = 1;
  }
  return made;
}

int korva_shift_end(const korva_shifter* shifter, const korva_walker* walker, uint8_t* last) {
  if (shifter->shift == 0 || !shifter->have_last) return 0;
  if (walker->end_bit > walker->fed * 8) return -1;
  *last = (uint8_t)(shifter->last << shifter->shift);
  return 1;
}
