/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/*
 * korva.h: the KORVA sound codec (libkorva). This header is the whole
 * contract: C99, usable from C and C++.
 *
 * The file format
 *
 *   offset 0        5            9            13          14
 *          +--------+------------+------------+-----------+------------+
 *          | "KORVA"| SampleRate | DataLength | FormatByte| FirstSample|
 *          |        | int32 LE   | int32 LE   | uint8     | uint8      |
 *          +--------+------------+------------+-----------+------------+
 *   FormatByte: bits 0-3 bits per sample - 1, bit 4 stereo, bits 5-7 version
 *   (must be 0). DataLength counts the sample bytes, FirstSample included.
 *
 *   Then, from bit 7 of byte 15 on, most significant bit first, blocks:
 *     | RunLength-1 : 9 | DeltaWidth : 3 | RunLength codes if DeltaWidth > 0 |
 *     code = | s : 1 | m : DeltaWidth |, difference s ? m + 1 : -m
 *   A block of DeltaWidth 0 repeats the current byte RunLength times; every
 *   other block adds each difference to the current byte, modulo 256. The
 *   stream ends when DataLength bytes have been produced: there is no end
 *   marker and no block count. Samples are plain bytes to the codec whatever
 *   their width (16-bit samples little-endian, as in WAV).
 *
 * The check record
 *   A file may end with a check record of KORVA_CHECK_SIZE bytes right after
 *   the byte that holds the stream's last bit: the checksum of the samples
 *   and the header (doc/format.md). Readers that follow the stream never
 *   reach it, so a file with one plays everywhere as without. The library
 *   verifies it wherever it decodes a whole stream; a mismatch is
 *   KORVA_ERR_CHECK. A record whose own check fails is "damaged": the
 *   samples cannot be verified, but may be right, so decoding gives them
 *   with KORVA_OK and korva_info.check says KORVA_CHECK_DAMAGED.
 *
 * Strictness
 *   The library decodes exactly DataLength bytes. A last block that codes
 *   bytes past DataLength is cut there; bits and bytes after the last bit the
 *   stream needs are ignored; a stream that ends before DataLength bytes are
 *   decoded, even by one bit, is KORVA_ERR_TRUNCATED. A DataLength of 0 gives
 *   no bytes at all.
 *
 * Errors and threads
 *   Every function returns a status (KORVA_OK, or a negative KORVA_ERR_*)
 *   unless said otherwise; none aborts, prints or exits, whatever the input.
 *   Pointer arguments are checked: NULL gives KORVA_ERR_INVALID_ARGUMENT.
 *   There is no global state: any number of threads may call the library at
 *   once, as long as no two use the same korva_decoder at the same time.
 *   The fast decoding kernels are chosen at run time from the CPU, the same
 *   way for every caller; the output never depends on that choice.
 */
#ifndef KORVA_H
#define KORVA_H

#include <stddef.h>
#include <stdint.h>

#if defined(KORVA_BUILDING_LIBRARY) && defined(__GNUC__)
#define KORVA_API __attribute__((visibility("default")))
#else
#define KORVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KORVA_VERSION_MAJOR 1
#define KORVA_VERSION_MINOR 0
#define KORVA_VERSION_PATCH 0

/* The library's version as "MAJOR.MINOR.PATCH"; static storage. */
KORVA_API const char* korva_version(void);

/* Status codes. */
#define KORVA_OK 0
#define KORVA_MORE 1                    /* korva_decoder_push only: not a failure, see there */
#define KORVA_ERR_SIGNATURE (-1)        /* not a KORVA file */
#define KORVA_ERR_VERSION (-2)          /* a format version other than 0 */
#define KORVA_ERR_SHORT_HEADER (-3)     /* fewer than 15 bytes */
#define KORVA_ERR_TRUNCATED (-4)        /* the stream ends before DataLength bytes */
#define KORVA_ERR_BUFFER_TOO_SMALL (-5) /* the output buffer cannot hold the result */
#define KORVA_ERR_INVALID_ARGUMENT (-6) /* NULL pointer, bad format, length out of range */
#define KORVA_ERR_READ (-7)             /* reading the input failed (for callers' own I/O) */
#define KORVA_ERR_NO_MEMORY (-8)        /* an allocation failed */
#define KORVA_ERR_LENGTH (-9)           /* the header's DataLength is negative */
#define KORVA_ERR_WRITE (-10)           /* writing the output failed (for callers' own I/O) */
#define KORVA_ERR_CHECK (-11)           /* the samples do not match the file's check record */

/* What a file's last KORVA_CHECK_SIZE bytes are (korva_info.check). */
#define KORVA_CHECK_NONE 0    /* no check record */
#define KORVA_CHECK_PRESENT 1 /* a check record (its own check holds) */
#define KORVA_CHECK_DAMAGED 2 /* a check record whose own check fails */
#define KORVA_CHECK_SIZE 24   /* bytes of a check record */

/* A short English description of any int (unknown values included), in
 * static storage; never NULL. */
KORVA_API const char* korva_strerror(int status);

/* The header's fields. data_length is the count of sample bytes, FirstSample
 * included; the file stores it as a signed 32-bit value and a negative one is
 * rejected with KORVA_ERR_LENGTH. */
typedef struct korva_info {
  int32_t sample_rate;
  uint32_t data_length;
  int bits_per_sample; /* 1 to 16 */
  int channels;        /* 1 or 2 */
  uint8_t first_sample;
  /* KORVA_CHECK_*: whether the file ends in a check record. Only a call
   * given the whole file can tell: from korva_read_info and korva_scan the
   * last KORVA_CHECK_SIZE bytes of file[0 .. size) (NONE when size is below
   * 15 + KORVA_CHECK_SIZE); from korva_decoder_info what followed the stream
   * (NONE until the decoder has seen it). */
  uint8_t check;
} korva_info;

/* Reads the header of the file held in file[0 .. size). The checks, in this
 * order: fewer than 15 bytes is KORVA_ERR_SIGNATURE if the bytes present
 * already differ from "KORVA", KORVA_ERR_SHORT_HEADER otherwise; then the
 * signature (KORVA_ERR_SIGNATURE), the format version (KORVA_ERR_VERSION) and
 * the sign of DataLength (KORVA_ERR_LENGTH). *info is written only on
 * KORVA_OK. The stream after the header is not looked at; the file's last
 * bytes are, for info->check. */
KORVA_API int korva_read_info(const void* file, size_t size, korva_info* info);

/* Where the stream ends, as found by walking the block headers. */
typedef struct korva_layout {
  uint64_t stream_size; /* bytes from the start of the file up to and including
                           the byte that holds the stream's last bit */
  uint64_t blocks;      /* blocks in the stream */
  uint32_t overshoot;   /* bytes the last block codes past DataLength (0 to
                           511); decoders drop them */
} korva_layout;

/* Checks the whole file without decoding it: the header as korva_read_info,
 * then that every bit the stream needs is present (else
 * KORVA_ERR_TRUNCATED). On KORVA_OK *info and *layout are written (either
 * may be NULL); size - layout->stream_size bytes trail the stream, of which
 * the last KORVA_CHECK_SIZE are the check record when info->check is not
 * KORVA_CHECK_NONE. A file that ends in a present check record is scanned
 * without it: a stream that needs the record's bytes is KORVA_ERR_CHECK, as
 * is a present record that does not follow the stream right after its last
 * byte or states another DataLength. Gives the same
 * status as korva_decode with a large enough buffer, except the mismatch of
 * the samples with the record's checksum, which only decoding finds. */
KORVA_API int korva_scan(const void* file, size_t size, korva_info* info, korva_layout* layout);

/* Decodes the file held in file[0 .. size) into samples[0 .. capacity).
 * On KORVA_OK exactly data_length bytes were written and *written is
 * data_length. A capacity below data_length is KORVA_ERR_BUFFER_TOO_SMALL
 * before anything is written. A stream cut short is KORVA_ERR_TRUNCATED, with
 * the bytes that are certain written and counted in *written (the complete
 * blocks and the complete codes of the last, partial one). A file that ends
 * in a present check record is verified against it: a mismatch is
 * KORVA_ERR_CHECK, with the decoded bytes written and counted in *written
 * (they are not to be trusted). On every other failure *written is 0.
 * written may be NULL. Files of 4 MiB of samples and
 * more are decoded on up to 16 threads, one per processor (see
 * korva_decode_with); the result is the same. */
KORVA_API int korva_decode(const void* file, size_t size, void* samples, size_t capacity,
                           size_t* written);

/* How korva_decode_with works; a zeroed struct gives korva_decode's way. */
typedef struct korva_decode_options {
  /* Decoding threads: 0 is the library's choice (as korva_decode: one per
   * processor this process may use, as its CPU affinity mask and a cgroup
   * CPU quota allow, up to 16, for files of 4 MiB of samples and more), 1 the
   * calling thread alone (for callers that run decodings in parallel
   * themselves), more is at most that many. Negative is
   * KORVA_ERR_INVALID_ARGUMENT. The result never depends on it. */
  int threads;
} korva_decode_options;

/* korva_scan with options (NULL: the defaults, as korva_scan): the walk of a
 * file of 4 MiB of samples or more is shared by up to options->threads
 * threads as korva_decode_with's; the same statuses, *info and *layout.
 * Negative threads is KORVA_ERR_INVALID_ARGUMENT. */
KORVA_API int korva_scan_with(const void* file, size_t size, const korva_decode_options* options,
                              korva_info* info, korva_layout* layout);

/* korva_decode with options (NULL: the defaults): the same bytes, *written
 * and statuses. Threads that cannot start, or no memory for their work (a
 * few megabytes), mean fewer threads, down to the calling one. */
KORVA_API int korva_decode_with(const void* file, size_t size, const korva_decode_options* options,
                                void* samples, size_t capacity, size_t* written);

/* Streaming decoder: the same bytes and statuses as korva_decode, for input
 * that arrives in pieces of any sizes, in constant memory (about 330 KB,
 * taken by korva_decoder_new, for the fast kernels' buffers) whatever the
 * file's size; a decoder that decodes on threads (see korva_decoder_new_with)
 * starts them, and takes a few megabytes for their work, at its first such
 * push, and keeps both for the later pushes (and files, after
 * korva_decoder_reset) until korva_decoder_free.
 *
 *   korva_decoder *d = korva_decoder_new();
 *   int status = KORVA_MORE;
 *   while (status >= KORVA_OK && (n = read_some(buffer)) > 0) {
 *     const uint8_t *p = buffer;
 *     do {
 *       status = korva_decoder_push(d, p, n, &used, out, sizeof out, &got);
 *       p += used; n -= used;
 *       consume(out, got);
 *     } while (status == KORVA_MORE && (n > 0 || got == sizeof out));
 *     // KORVA_OK with n > 0: bytes trail the stream
 *   }
 *   if (status >= KORVA_OK) status = korva_decoder_finish(d);
 *   korva_decoder_free(d);
 *
 * The loop goes on to the end of the input after KORVA_OK so that a check
 * record that comes in a later piece than the stream's last byte is still
 * verified (see korva_decoder_push).
 *
 * Returns NULL when memory runs out. Free with korva_decoder_free. */
typedef struct korva_decoder korva_decoder;
KORVA_API korva_decoder* korva_decoder_new(void);

/* A streaming decoder with options (NULL: the defaults, as
 * korva_decoder_new). Pieces of a megabyte and more, given 4 MiB of output
 * room or more, are decoded on the options' threads (each push returns only
 * when they are done, and the threads wait, idle, for the next push); NULL
 * also for negative threads. */
KORVA_API korva_decoder* korva_decoder_new_with(const korva_decode_options* options);

/* Frees a decoder; NULL is allowed and does nothing. */
KORVA_API void korva_decoder_free(korva_decoder* decoder);

/* Makes the decoder ready for a new file, as if just created. */
KORVA_API int korva_decoder_reset(korva_decoder* decoder);

/* Takes input from input[0 .. input_size) and gives decoded bytes into
 * output[0 .. capacity). *input_used is the count of input bytes taken, all
 * of them unless the stream ended or the output filled up; *written is the
 * count of bytes given. Returns:
 *   KORVA_MORE  the stream is not finished: call again with more input, or
 *               with the rest of this input, or with room for more output
 *               when *written == capacity (output may be waiting even when all
 *               input was taken); input_size and capacity may be 0;
 *   KORVA_OK    the stream is complete and every byte has been given; input
 *               after the stream's last byte is not taken (compare
 *               *input_used with input_size to see trailing bytes), except
 *               a check record that starts right there: that is taken
 *               (KORVA_MORE until all of it has come), and verified against
 *               the samples given;
 *   a failure   a header failure as korva_read_info gives it, once 15 bytes
 *               have arrived; the decoder then stays failed and every later
 *               call returns the same status; KORVA_ERR_CHECK when the
 *               samples do not match the check record that followed them
 *               (the bytes given are then not to be trusted).
 * After KORVA_OK a push may still give the input that follows the stream: a
 * check record that starts there is taken and verified as above; anything
 * else is not taken (KORVA_OK, *input_used 0). A stream that ends with a
 * record is verified whatever the pieces' sizes only by a caller that pushes
 * on to the end of its input; one that stops at KORVA_OK leaves a record in
 * a later piece unread (and unverified).
 * The bytes given are the file's samples in order, never more than
 * data_length in all, and the same bytes korva_decode writes. */
KORVA_API int korva_decoder_push(korva_decoder* decoder, const void* input, size_t input_size,
                                 size_t* input_used, void* output, size_t capacity,
                                 size_t* written);

/* Says the input has ended. KORVA_OK if the stream was complete and every
 * byte given; KORVA_ERR_BUFFER_TOO_SMALL if decoded bytes still wait for
 * output room (push again first); otherwise the failure korva_decode gives
 * for a file cut at this point (KORVA_ERR_SHORT_HEADER, KORVA_ERR_SIGNATURE,
 * KORVA_ERR_TRUNCATED, ...). After KORVA_ERR_TRUNCATED the bytes given are
 * those korva_decode counts as certain. A check record that the input cut
 * short counts as damaged (KORVA_OK, korva_info.check KORVA_CHECK_DAMAGED).
 * When no record followed the stream but the input pushed ends in a sound
 * one, the stream ended in the wrong place: KORVA_ERR_CHECK (this needs the
 * input after the stream pushed, each byte once, as the loop above does). */
KORVA_API int korva_decoder_finish(korva_decoder* decoder);

/* The header, once push has taken 15 valid header bytes; KORVA_MORE before,
 * or the decoder's failure. info->check is what followed the stream so far:
 * KORVA_CHECK_PRESENT once a record was taken and verified. */
KORVA_API int korva_decoder_info(const korva_decoder* decoder, korva_info* info);

/* The stream's layout (see korva_scan), once push has returned KORVA_OK;
 * KORVA_MORE before, or the decoder's failure. */
KORVA_API int korva_decoder_layout(const korva_decoder* decoder, korva_layout* layout);

/* Random access. Every byte of a stream is the one before it plus a
 * difference, so decoding can start at a block only when the byte before the
 * block is known: a seek point holds the three facts that make a block a
 * starting place. The library finds seek points with a scan that decodes
 * every block before them (on threads, as korva_decode, but into a working
 * buffer of 2 MiB a thread, 256 KiB to 32 MiB, instead of the caller's
 * memory); from a seek
 * point, a range of bytes is decoded without the blocks before it, in
 * memory (korva_decode_range) or streaming (korva_decoder_start_at).
 *
 * A seek point stands for the byte at index - 1 and every byte after it.
 * The first seek point of a stream of 1 byte or more is always
 * { 120, 1, FirstSample }: the first block, after the 15-byte header.
 *
 * Nothing checks a range decoded from a seek point against anything but the
 * stream's own bits: a seek point taken from another file, or a file changed
 * since its scan, gives other bytes (never a crash or a read outside the
 * file); whatever integrity check a caller keeps for the whole stream can be
 * made only by decoding the whole stream. */
typedef struct korva_seek_point {
  uint64_t bit;     /* where the block's header starts, in bits from the
                       file's start (bit 7 of byte 0 is bit 0) */
  uint32_t index;   /* the index of the block's first byte in the decoded
                       samples (FirstSample is index 0), 1 or more */
  uint8_t previous; /* the byte at index - 1, on which the block builds */
} korva_seek_point;

/* The seek points a scan at `spacing` gives for a stream of data_length
 * bytes: (data_length + spacing - 1) / spacing; 0 for a spacing of 0. */
KORVA_API size_t korva_seek_point_count(uint32_t data_length, uint32_t spacing);

/* Scans the file held in file[0 .. size) for seek points `spacing` bytes
 * apart: points[k] is the seek point of the block that holds byte
 * k * spacing (points[0] the first seek point above), so that the seek point
 * for byte i is points[i / spacing], at most 511 bytes before it plus i %
 * spacing. Two points may be the same block when spacing is below 512.
 * capacity must be at least korva_seek_point_count(data_length, spacing),
 * else KORVA_ERR_BUFFER_TOO_SMALL before any work; a spacing of 0 is
 * KORVA_ERR_INVALID_ARGUMENT; header failures are korva_read_info's. On
 * KORVA_OK *count is that count. A stream cut short is KORVA_ERR_TRUNCATED,
 * with *count the points whose byte k * spacing is among the bytes that
 * korva_decode counts as certain (all of them usable; points after them are
 * unspecified). On every other failure *count is 0. options as
 * korva_decode_with's (NULL: the defaults); the working memory (that
 * buffer, and the threads' own) may give KORVA_ERR_NO_MEMORY. count may be NULL. */
KORVA_API int korva_find_seek_points(const void* file, size_t size, uint32_t spacing,
                                     const korva_decode_options* options, korva_seek_point* points,
                                     size_t capacity, size_t* count);

/* A scan of a file that is not held whole, a window at a time:
 * window[0 .. size) holds the file's bytes from byte `offset` on, and
 * points[0] the seek point of byte `first` found before (the first seek
 * point, for byte 0, to begin with; then the last point a call gave, for
 * the byte it gave it for), in the window (offset <= points[0].bit / 8).
 * header is the file's first 15 bytes. points[k], for k from 1 up to
 * capacity - 1, become the seek points of bytes first + k * spacing, as
 * korva_find_seek_points gives them, as long as those bytes lie in the part
 * of the stream the window holds; *count is then the points given,
 * points[0] included. Returns KORVA_OK once every point up to DataLength is
 * given and the stream is complete in the window; KORVA_MORE otherwise:
 * call again with a window from the last point's byte on (a window that
 * gives no new point must be larger: it must hold the blocks of `spacing`
 * bytes), or, at the file's end, stop: the file is cut short, and the
 * points given are those of its certain bytes. A `first` past DataLength,
 * or a point not in the window or after `first`, is
 * KORVA_ERR_INVALID_ARGUMENT; other statuses as korva_find_seek_points'.
 * count may be NULL. */
KORVA_API int korva_find_seek_points_in(const void* header, const void* window, size_t size,
                                        uint64_t offset, uint32_t first, uint32_t spacing,
                                        const korva_decode_options* options,
                                        korva_seek_point* points, size_t capacity, size_t* count);

/* The one seek point for byte `index` (below data_length) of the file:
 * that of the block that holds it, as korva_find_seek_points gives it, found
 * by decoding the blocks before it and none after. Statuses as
 * korva_find_seek_points'; an index at or past data_length is
 * KORVA_ERR_INVALID_ARGUMENT; KORVA_ERR_TRUNCATED when byte `index` is not
 * certain (*point then unwritten). */
KORVA_API int korva_seek_point_at(const void* file, size_t size, uint32_t index,
                                  const korva_decode_options* options, korva_seek_point* point);

/* Decodes bytes first .. first + count - 1 of the file held in
 * file[0 .. size) into samples[0 .. capacity), starting at the seek point
 * *point, which must stand for byte `first` (point->index - 1 <= first) and
 * belong to this file; the blocks between them are decoded too, the blocks
 * before the point are not looked at. On KORVA_OK *written is count: the
 * same bytes korva_decode writes at those indices. A range past data_length,
 * a point after `first`, or one before the stream's first block, is
 * KORVA_ERR_INVALID_ARGUMENT; a capacity below count is
 * KORVA_ERR_BUFFER_TOO_SMALL, both before anything is written. A stream cut
 * short before the range's end is KORVA_ERR_TRUNCATED with the range's
 * certain bytes (those korva_decode counts as certain) written and counted in
 * *written. Long ranges are decoded on threads as korva_decode_with decodes
 * (options NULL: the defaults); the working memory (the scan's buffer)
 * may give KORVA_ERR_NO_MEMORY. written may be NULL. */
KORVA_API int korva_decode_range(const void* file, size_t size, const korva_seek_point* point,
                                 uint32_t first, uint32_t count,
                                 const korva_decode_options* options, void* samples,
                                 size_t capacity, size_t* written);

/* Makes the decoder ready to go on with a stream from a seek point: header
 * is the file's first 15 bytes (checked as korva_read_info checks them; a
 * failure leaves the decoder failed with that status), and the next push
 * takes the stream from the byte that holds the point's bit, file byte
 * point->bit / 8, whatever the bit's place in it. The bytes given are then
 * those from index point->index - 1 on, the same as korva_decode writes
 * there, and the statuses those of a decoder fed the whole file; after
 * KORVA_OK, korva_decoder_layout counts the stream's size from the file's
 * start and its blocks from the point's on. A point past data_length or
 * before the stream's first block is KORVA_ERR_INVALID_ARGUMENT, and leaves
 * the decoder as it was. The samples before the point are not seen, so a
 * check record after the stream is taken but its checksum not verified
 * (korva_info.check says KORVA_CHECK_PRESENT for a sound one); a record that
 * states another length, or one at the end of the input that does not
 * follow the stream, is still KORVA_ERR_CHECK. */
KORVA_API int korva_decoder_start_at(korva_decoder* decoder, const void* header,
                                     const korva_seek_point* point);

/* The last block start the decoder has reached, as a seek point: where the
 * last push left off, or a block or so before it (KORVA_OK, *point
 * written); KORVA_MORE before the first block, or the decoder's failure. A
 * program that reads a stream once collects seek points on the way with it,
 * one a push. */
KORVA_API int korva_decoder_seek_point(const korva_decoder* decoder, korva_seek_point* point);

/* Encoding. A sound as the header describes it. */
typedef struct korva_format {
  int32_t sample_rate; /* 1 or more */
  int bits_per_sample; /* 1 to 16 */
  int channels;        /* 1 or 2 */
} korva_format;

/* The largest file korva_encode can produce for n_samples bytes of samples;
 * 0 when n_samples is more than the header can state (2147483647), or when
 * the bound would not fit in a size_t: it is never wrapped (on a 32-bit host
 * every bound fits, up to 2153775117). */
KORVA_API size_t korva_encode_bound(size_t n_samples);

/* Encodes samples[0 .. n) (the bytes exactly as a WAV data chunk holds them)
 * into the smallest stream the format allows, header included, in
 * file[0 .. capacity). On KORVA_OK *written is the file's size. An n above
 * 2147483647 or a format out of range is KORVA_ERR_INVALID_ARGUMENT; a
 * capacity below the result's size is KORVA_ERR_BUFFER_TOO_SMALL (a capacity
 * of korva_encode_bound(n) always suffices); the working memory (a few
 * megabytes, more only while long stretches of the input leave the best
 * plan open, which digital silence never does however long) may give
 * KORVA_ERR_NO_MEMORY. Inputs of 4 MiB and more are
 * planned on up to 16 threads, one per processor this process may use (its
 * CPU affinity mask, and a cgroup CPU quota where one is set), which end
 * before the call returns; a thread that the system (or the memory) refuses is done
 * without, never a failure. The result is the same on any number.
 * On failure nothing is promised about file[] and *written is 0. n may be 0
 * (a header alone, which decodes to no bytes). written may be NULL. The file
 * carries no check record (korva_encode_with's check option adds one). */
KORVA_API int korva_encode(const void* samples, size_t n, const korva_format* format, void* file,
                           size_t capacity, size_t* written);

/* How korva_encode_with works; a zeroed struct gives korva_encode's way. */
typedef struct korva_encode_options {
  /* Planning threads: 0 is the library's choice (as korva_encode: one per
   * processor, at most 16), 1 the calling thread alone (for callers that run
   * encodings in parallel themselves), more is at most that many. Either way
   * an input below 4 MiB is planned on the calling thread alone. Negative is
   * KORVA_ERR_INVALID_ARGUMENT. The result never depends on it. */
  int threads;
  /* If not NULL, called on the calling thread now and then with the sample
   * bytes planned so far and n. */
  void (*progress)(void* user, uint64_t done, uint64_t total);
  void* user;
  /* Not 0: the file ends in a check record (KORVA_CHECK_SIZE bytes more;
   * then korva_encode_bound(n) + KORVA_CHECK_SIZE always suffices). 0, as
   * korva_encode: the smallest file, without one. */
  int check;
} korva_encode_options;

/* korva_encode with options (NULL: the defaults). */
KORVA_API int korva_encode_with(const void* samples, size_t n, const korva_format* format,
                                const korva_encode_options* options, void* file, size_t capacity,
                                size_t* written);

/* Streaming encoding. read fills buffer[0 .. size) with the next sample
 * bytes and returns how many (fewer than size is fine; 0 only at the end),
 * or a negative number on a failure. */
typedef long long (*korva_read_fn)(void* user, void* buffer, size_t size);
/* write takes the next bytes of the file; 0 on success, anything else stops
 * the encoding. */
typedef int (*korva_write_fn)(void* user, const void* bytes, size_t size);

/* korva_encode_with over the caller's I/O, in memory that does not grow with
 * the input: reads sample bytes with read until it returns 0 and hands the
 * file to write piece by piece; both are called on the calling thread with
 * user. The file is byte for byte korva_encode's.
 * The 15-byte header states the length, so:
 * - known_length 0 (length unknown): the header is NOT given to write; on
 *   KORVA_OK it is in header[0 .. 15), for the caller to put at the file's
 *   start (write 15 placeholder bytes first, or seek back). An input of no
 *   bytes gives a header alone, as korva_encode does.
 * - known_length not 0: the header goes to write first (for pipes), and a
 *   read that gives any other number of bytes is KORVA_ERR_INVALID_ARGUMENT
 *   (found at the end; the bytes written are then no valid file). header[]
 *   gets the same 15 bytes.
 * A negative read (or one above size) is KORVA_ERR_READ, a nonzero write
 * KORVA_ERR_WRITE; more than 2147483647 bytes, a NULL function, format or
 * header, a format out of range or negative threads are
 * KORVA_ERR_INVALID_ARGUMENT; the working memory may give
 * KORVA_ERR_NO_MEMORY. On failure header[] is unspecified and the bytes
 * written so far form no file. Threads are chosen as korva_encode chooses
 * them, from the samples read rather than from known_length: they start once
 * 4 MiB have been read, so a length that the input does not hold costs no
 * threads. progress gets known_length as its total (0 when unknown). With
 * the check option the record is given to write last, after the stream. */
KORVA_API int korva_encode_stream(korva_read_fn read, korva_write_fn write, void* user,
                                  const korva_format* format, const korva_encode_options* options,
                                  uint64_t known_length, unsigned char header[15]);

#ifdef __cplusplus
}
#endif

#endif /* KORVA_H */
