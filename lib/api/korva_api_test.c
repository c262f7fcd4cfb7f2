/* SPDX-FileCopyrightText: 2026 The Tarvelin developers */
/* SPDX-License-Identifier: BSD-2-Clause */

/* The C API's contract, through the public header only, from C. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korva.h"

/* Runs every test from main on one shared failure count, so a failed check is reported and the
   rest still run. Input files are either put together bit by bit with the small writer below or
   encoded from generated samples and the bundled example. Most tests compare two routes to the
   same bytes, such as streaming against whole-buffer calls, so few expected results are spelled
   out. The seeds are fixed, which makes the inputs the same on each run. The example is opened by
   a relative path, so the working directory must hold examples/. */
static int failures;
/* The do/while (0) makes this one statement that fits after an unbraced for or if. A failed check
   does not leave the test, so later lines see whatever state the failed call left. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)
/* Copying got into a local runs the call once though its value is used three times. The trailing
   underscore matters: expect_stream_matches passes a variable called got, and a copy of that same
   name would initialise itself from itself. */
#define CHECK_STATUS(got, want)                                                              \
  do {                                                                                       \
    int got_ = (got);                                                                        \
    if (got_ != (want)) {                                                                    \
      fprintf(stderr, "%s:%d: %s gave %d (%s), wanted %s\n", __FILE__, __LINE__, #got, got_, \
              korva_strerror(got_), #want);                                                  \
      ++failures;                                                                            \
    }                                                                                        \
  } while (0)

/* A small bit writer for hand-made streams. */
typedef struct {
  /* Must have room for all that put appends. The files built here take 20 bytes at most, and the
     zeros after them serve as trailing bytes. */
  unsigned char bytes[4096];
  /* The position of the next bit to write, counted from the start of the file, header included. */
  size_t bits;
} stream;

/* Appends the low count bits of value, highest first, filling each byte from its top bit: put(s,
   2, 9) adds 000000010. It only ever sets bits, so the bytes must be zero beforehand, which header
   sees to. */
static void put(stream* s, unsigned value, unsigned count) {
  while (count-- > 0) {
    if ((value >> count) & 1u) s->bytes[s->bits / 8] |= (unsigned char)(0x80u >> (s->bits % 8));
    ++s->bits;
  }
}

/* Starts the stream afresh, so it comes before any put: it clears all bytes, lays down the 15
   header bytes and leaves the position at bit 120, where the first block begins. */
static void header(stream* s, int32_t rate, int32_t length, unsigned format, unsigned first) {
  memset(s, 0, sizeof *s);
  memcpy(s->bytes, "KORVA", 5);
  for (int i = 0; i < 4; ++i) {
    /* Lowest byte first: 11025 is 0x2B11 and is stored as 11 2B 00 00. The cast to unsigned keeps
       the shift well defined for negative values. */
    s->bytes[5 + i] = (unsigned char)((uint32_t)rate >> (8 * i));
    s->bytes[9 + i] = (unsigned char)((uint32_t)length >> (8 * i));
  }
  s->bytes[13] = (unsigned char)format;
  s->bytes[14] = (unsigned char)first;
  s->bits = 15 * 8;
}

static size_t size_of(const stream* s) {
  /* Rounds up to whole bytes: the small file has 153 bits and so takes 20 bytes, the last 7 bits
     being zero padding. */
  return (s->bits + 7) / 8;
}

/* The example from the format description: 80 81 7F 83 83 83. */
static void small_file(stream* s, int32_t length) {
  header(s, 11025, length, 0x07, 0x80);
  /* A block opens with 9 bits holding the run less one, so 2 means 3, and then 3 bits of width. At
     width 2 each code takes 3 bits. From 80 the three steps give 81, 7F and 83. */
  put(s, 2, 9), put(s, 2, 3);                     /* run 3, width 2 */
  put(s, 0x4, 3), put(s, 0x2, 3), put(s, 0x7, 3); /* +1 -2 +4 */
  /* Width 0 is followed by no codes: the last sample, 83, is simply repeated twice. */
  put(s, 1, 9), put(s, 0, 3);                     /* run 2, repeat */
}
/* Its prefixes serve as the expected output too, where a test sets DataLength lower than 6. */
static const unsigned char small_samples[] = {0x80, 0x81, 0x7F, 0x83, 0x83, 0x83};

/* Returns a buffer the caller frees, or NULL. When the file cannot be opened *size is not set, so
   the pointer has to be tested first. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc((size_t)n);
  if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
    free(data);
    data = NULL;
  }
  fclose(f);
  *size = (size_t)n;
  return data;
}

static void test_statuses(void) {
  CHECK(strcmp(korva_version(), KORVA_EXPECTED_VERSION) == 0);
  for (int status = -12; status <= 2; ++status) CHECK(korva_strerror(status) != NULL);
  /* Two different errors must have different texts, which one catch-all string for everything
     would not pass. */
  CHECK(strcmp(korva_strerror(KORVA_ERR_TRUNCATED), korva_strerror(KORVA_ERR_SIGNATURE)) != 0);

  stream s;
  korva_info info;
  small_file(&s, 6);
  CHECK_STATUS(korva_read_info(s.bytes, size_of(&s), &info), KORVA_OK);
  CHECK(info.sample_rate == 11025 && info.data_length == 6 && info.bits_per_sample == 8 &&
        info.channels == 1 && info.first_sample == 0x80);

  /* Each row puts value at offset (-1 changes nothing) and hands over the first size bytes. {3, 1,
     'X'} shows that a wrong signature outranks a short header. Offset 12 is the top byte of
     DataLength, so 0x80 there makes it negative. 0x27 and 0xF7 alter only the upper bits of the
     format byte 0x07. */
  struct {
    size_t size;
    int offset, value;
    int want;
  } cases[] = {
      {0, -1, 0, KORVA_ERR_SHORT_HEADER}, {14, -1, 0, KORVA_ERR_SHORT_HEADER},
      {3, 1, 'X', KORVA_ERR_SIGNATURE},   {15, 4, 'a', KORVA_ERR_SIGNATURE},
      {15, 13, 0x27, KORVA_ERR_VERSION},  {15, 13, 0xF7, KORVA_ERR_VERSION},
      {15, 12, 0x80, KORVA_ERR_LENGTH},   {15, 13, 0x1F, KORVA_OK},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* Built anew for each row, or the byte changed for one row would still be wrong in the next. */
    small_file(&s, 6);
    if (cases[i].offset >= 0) s.bytes[cases[i].offset] = (unsigned char)cases[i].value;
    int want = cases[i].want;
    CHECK_STATUS(korva_read_info(s.bytes, cases[i].size, &info), want);
    if (want == KORVA_OK) want = KORVA_ERR_TRUNCATED; /* 15 bytes: no stream */
    /* Larger than the 6 samples stated, so that no row can fail for lack of room instead of for
       its own reason. */
    unsigned char out[8];
    CHECK_STATUS(korva_decode(s.bytes, cases[i].size, out, sizeof out, NULL), want);
    CHECK_STATUS(korva_scan(s.bytes, cases[i].size, NULL, NULL), want);
  }
}

/* Each refused call has a single bad argument, so the status can be put down to that one. */
static void test_null_arguments(void) {
  stream s;
  small_file(&s, 6);
  unsigned char out[8];
  size_t n;
  korva_info info;
  korva_format format = {11025, 8, 1};
  CHECK_STATUS(korva_read_info(NULL, 15, &info), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_read_info(s.bytes, 15, NULL), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_scan(NULL, 15, NULL, NULL), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decode(NULL, 15, out, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decode(s.bytes, size_of(&s), NULL, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  /* The count has to be above 0 here: NULL samples are accepted when there are none, as
     test_encode_arguments shows. */
  CHECK_STATUS(korva_encode(NULL, 4, &format, out, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode(out, 4, NULL, out, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode(out, 4, &format, NULL, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decoder_push(NULL, s.bytes, 1, &n, out, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decoder_finish(NULL), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decoder_reset(NULL), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decoder_info(NULL, &info), KORVA_ERR_INVALID_ARGUMENT);
  korva_decoder_free(NULL);
  korva_decoder* d = korva_decoder_new();
  CHECK(d != NULL);
  CHECK_STATUS(korva_decoder_push(d, NULL, 1, &n, out, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decoder_push(d, s.bytes, 1, NULL, out, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_decoder_push(d, s.bytes, 1, &n, NULL, 8, &n), KORVA_ERR_INVALID_ARGUMENT);
  korva_decoder_free(d);
  /* The options: NULL and zero are the defaults, negative threads refused. */
  const korva_decode_options zero = {0}, negative = {-1};
  CHECK_STATUS(korva_decode_with(s.bytes, size_of(&s), NULL, out, 8, &n), KORVA_OK);
  CHECK_STATUS(korva_decode_with(s.bytes, size_of(&s), &zero, out, 8, &n), KORVA_OK);
  CHECK_STATUS(korva_decode_with(s.bytes, size_of(&s), &negative, out, 8, &n),
               KORVA_ERR_INVALID_ARGUMENT);
  /* The two good calls before left n at 6, so a 0 now proves that the refused call resets it. */
  CHECK(n == 0);
  /* This function has no status to return, so refused options show as a NULL decoder. */
  CHECK(korva_decoder_new_with(&negative) == NULL);
  d = korva_decoder_new_with(NULL);
  CHECK(d != NULL);
  korva_decoder_free(d);
}

static void test_encode_arguments(void) {
  unsigned char samples[4] = {1, 2, 3, 4}, file[64];
  /* Starts away from 0 so that the first check of n below shows the call itself wrote the 0. */
  size_t n = 99;
  /* Each row has one field out of range and the other two valid; the bit and channel counts lie
     just outside what is accepted. */
  const korva_format bad[] = {{0, 8, 1},     {-5, 8, 1},   {8000, 0, 1},
                              {8000, 17, 1}, {8000, 8, 0}, {8000, 8, 3}};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    CHECK_STATUS(korva_encode(samples, 4, &bad[i], file, sizeof file, &n),
                 KORVA_ERR_INVALID_ARGUMENT);
    CHECK(n == 0);
  }
  const korva_format format = {8000, 16, 2};
  /* The array holds 4 bytes, so a length of 2^31 must be refused before a sample is read.
     DataLength is signed and ends one below that. */
  CHECK_STATUS(korva_encode(samples, (size_t)0x80000000u, &format, file, sizeof file, &n),
               KORVA_ERR_INVALID_ARGUMENT);
  CHECK(korva_encode_bound((size_t)0x80000000u) == 0);
  CHECK(korva_encode_bound(0) == 15 && korva_encode_bound(1) == 15);
  /* The figures match 12 bits for each block of up to 512 steps and 8 bits a step, rounded up to
     bytes. Two samples have one step: 20 bits, 3 bytes. 513 samples have 512 steps in one block:
     4108 bits, 514 bytes. */
  CHECK(korva_encode_bound(2) == 15 + 3 && korva_encode_bound(513) == 15 + 514);
  /* 15 bytes hold the header and nothing more, while four differing samples need a block after it. */
  CHECK_STATUS(korva_encode(samples, 4, &format, file, 15, &n), KORVA_ERR_BUFFER_TOO_SMALL);

  /* No samples: a header alone, stating none, which decodes to nothing. */
  CHECK_STATUS(korva_encode(NULL, 0, &format, file, sizeof file, &n), KORVA_OK);
  CHECK(n == 15);
  korva_info info;
  CHECK_STATUS(korva_read_info(file, n, &info), KORVA_OK);
  CHECK(info.data_length == 0 && info.bits_per_sample == 16 && info.channels == 2);
  /* Starts at 7 so that the 0 checked below must come from the call, which also has to accept a
     NULL output with no room. */
  size_t got = 7;
  CHECK_STATUS(korva_decode(file, n, NULL, 0, &got), KORVA_OK);
  CHECK(got == 0);
}

/* Truncation by 1 to 7 bits and by whole bytes, and the cut of a last block
 * that runs past DataLength. */
static void test_truncation_and_overshoot(void) {
  stream s;
  unsigned char out[16];
  size_t n;
  korva_layout layout;
  /* DataLength 6 needs all 15 + 12 + 9 + 12 bits; the file has them all. */
  small_file(&s, 6);
  CHECK_STATUS(korva_decode(s.bytes, size_of(&s), out, sizeof out, &n), KORVA_OK);
  CHECK(n == 6 && memcmp(out, small_samples, 6) == 0);
  CHECK_STATUS(korva_scan(s.bytes, size_of(&s), NULL, &layout), KORVA_OK);
  /* One sample from the header, 3 from the first block and 2 from the second make exactly 6, hence
     no overshoot. */
  CHECK(layout.stream_size == size_of(&s) && layout.blocks == 2 && layout.overshoot == 0);

  /* Bits after the last needed one are ignored: trailing bytes too. */
  CHECK_STATUS(korva_decode(s.bytes, size_of(&s) + 9, out, sizeof out, &n), KORVA_OK);

  /* One block of r codes of 3 bits, each +1: it needs 120 + 12 + 3r bits,
   * which for r = 1 to 8 leaves every remainder modulo 8, so the files cut
   * to whole bytes miss 1 to 7 bits, or whole bytes more. The certain bytes
   * are the first sample and the codes wholly present. */
  for (unsigned r = 1; r <= 8; ++r) {
    /* The first sample sits in the header, so r codes give 1 + r samples. */
    header(&s, 8000, (int32_t)(1 + r), 0x07, 0x10);
    put(&s, r - 1, 9), put(&s, 2, 3);
    for (unsigned i = 0; i < r; ++i) put(&s, 0x4, 3);
    /* Taken in bits, before rounding up, as this is what decides whether a cut file is still
       complete. */
    const size_t needed = s.bits;
    CHECK_STATUS(korva_decode(s.bytes, size_of(&s), out, sizeof out, &n), KORVA_OK);
    CHECK(n == 1 + r && out[r] == 0x10 + r);
    /* For r = 1 the need is 135 bits, so sizes 15 and 16 are tried; 17 bytes are the whole file. */
    for (size_t size = 15; size * 8 < needed; ++size) {
      const size_t bits = size * 8;
      /* 132 is the header's 120 bits plus the block's 12. With r = 8, 17 bytes hold 136 bits and
         thus one whole code, giving two samples. 16 bytes end inside the block's opening bits,
         which leaves just the first sample. */
      const size_t codes = bits < 132 ? 0 : (bits - 132) / 3;
      /* 0xEE lies outside the expected values 0x10 to 0x18, so finding it at out[n] shows that
         nothing was written past the count. */
      memset(out, 0xEE, sizeof out);
      CHECK_STATUS(korva_decode(s.bytes, size, out, sizeof out, &n), KORVA_ERR_TRUNCATED);
      CHECK(n == 1 + codes);
      for (size_t i = 0; i < n; ++i) CHECK(out[i] == 0x10 + i);
      CHECK(out[n] == 0xEE);
      CHECK_STATUS(korva_scan(s.bytes, size, NULL, NULL), KORVA_ERR_TRUNCATED);
    }
  }
  /* Overshoot: a last block that codes bytes past DataLength is cut. */
  const struct {
    /* The small file's blocks end after 4 and 6 samples. Length 2 is met within the first block,
       which codes 2 too many, and the second block is not counted; length 5 needs both and
       overshoots by 1. */
    int32_t length;
    uint64_t blocks;
    uint32_t overshoot;
  } cuts[] = {{2, 1, 2}, {3, 1, 1}, {4, 1, 0}, {5, 2, 1}};
  for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; ++i) {
    small_file(&s, cuts[i].length);
    memset(out, 0xEE, sizeof out);
    /* The room is exactly DataLength, so the surplus samples of the last block must be dropped,
       not written. */
    CHECK_STATUS(korva_decode(s.bytes, size_of(&s), out, (size_t)cuts[i].length, &n), KORVA_OK);
    CHECK(n == (size_t)cuts[i].length && memcmp(out, small_samples, n) == 0 && out[n] == 0xEE);
    CHECK_STATUS(korva_scan(s.bytes, size_of(&s), NULL, &layout), KORVA_OK);
    CHECK(layout.blocks == cuts[i].blocks && layout.overshoot == cuts[i].overshoot);
  }
  /* Buffer too small: nothing written. */
  small_file(&s, 6);
  memset(out, 0xEE, sizeof out);
  CHECK_STATUS(korva_decode(s.bytes, size_of(&s), out, 5, &n), KORVA_ERR_BUFFER_TOO_SMALL);
  CHECK(n == 0 && out[0] == 0xEE);
  /* DataLength 0 and 1. */
  small_file(&s, 0);
  CHECK_STATUS(korva_decode(s.bytes, 15, out, 0, &n), KORVA_OK);
  CHECK(n == 0);
  small_file(&s, 1);
  /* One sample is complete with the header alone, so 15 bytes are enough and no block is looked
     for. */
  CHECK_STATUS(korva_decode(s.bytes, 15, out, 1, &n), KORVA_OK);
  CHECK(n == 1 && out[0] == 0x80);
}

/* Random numbers that do not depend on the C library. */
static uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  /* Unsigned arithmetic wraps modulo 2^32, as the generator needs. The lowest 8 bits are dropped
     because in such a generator they repeat after very short periods, and callers take small
     remainders. */
  return *state >> 8;
}

/* Decodes `file` with the streaming decoder, cutting the input into pieces
 * of random sizes (max_piece 1: a byte at a time) and giving it output room
 * of random sizes. Returns the final status; *got counts the bytes given. */
static int stream_decode(const unsigned char* file, size_t size, unsigned char* out,
                         size_t capacity, size_t* got, uint32_t seed, size_t max_piece) {
  korva_decoder* d = korva_decoder_new();
  if (!d) return KORVA_ERR_NO_MEMORY;
  size_t at = 0, total = 0, used, written;
  int status = KORVA_MORE;
  while (status == KORVA_MORE) {
    /* Between 1 and max_piece bytes, then capped to what is left. Once the input is used up this
       is 0, and further pushes only fetch output still waiting. */
    size_t piece = 1 + next_random(&seed) % max_piece;
    if (piece > size - at) piece = size - at;
    /* Small rooms for the byte-wise machine, large ones for whole blocks. */
    size_t room = next_random(&seed) % (max_piece > 4096 ? 200000 : 700);
    /* Room may also be 0, so pushes that cannot give out a single byte are tried as well. */
    if (room > capacity - total) room = capacity - total;
    status = korva_decoder_push(d, file + at, piece, &used, out + total, room, &written);
    at += used;
    total += written;
    /* The end is declared only when all input is taken and the push left room unused. A full room
       may mean that output is still waiting, and then another push has to fetch it first. */
    if (status == KORVA_MORE && at == size && written < room) status = korva_decoder_finish(d);
  }
  /* Input after the stream is left untaken. */
  if (status == KORVA_OK) {
    korva_layout layout;
    /* A right decoding that stopped at the wrong byte counts as a failure too: -100 makes the
       caller's comparison with korva_decode's status fail. */
    if (korva_decoder_layout(d, &layout) != KORVA_OK || layout.stream_size != at) status = -100;
  }
  korva_decoder_free(d);
  *got = total;
  return status;
}

/* Takes korva_decode's result as the reference, so cut and damaged files need no expected outcome
   of their own: status, count and bytes given before an error just have to agree. The largest
   pieces run through 1, 8, 64, 512, 4096 and 32768, each with a new seed. */
static void expect_stream_matches(const unsigned char* file, size_t size, uint32_t seed) {
  korva_info info;
  size_t capacity = 1 << 16;
  /* With a readable header the room is exactly DataLength, even one that damage has changed;
     otherwise the 64 KiB set above stand. */
  if (korva_read_info(file, size, &info) == KORVA_OK) capacity = info.data_length;
  /* The extra byte avoids malloc(0), which may return NULL, when DataLength is 0. */
  unsigned char *whole = malloc(capacity + 1), *pieces = malloc(capacity + 1);
  size_t whole_n = 0, pieces_n = 0;
  const int want = korva_decode(file, size, whole, capacity, &whole_n);
  for (size_t max_piece = 1; max_piece <= 32768; max_piece *= 8) {
    const int got = stream_decode(file, size, pieces, capacity, &pieces_n, seed++, max_piece);
    CHECK_STATUS(got, want);
    CHECK(pieces_n == whole_n && memcmp(whole, pieces, whole_n) == 0);
  }
  free(whole);
  free(pieces);
}

/* A stream of random blocks, of random widths and lengths, made by encoding
 * random bytes of a random roughness. */
static unsigned char* random_file(uint32_t* seed, size_t n, size_t* size) {
  unsigned char* samples = malloc(n ? n : 1);
  /* A power of two from 1 to 256. At 1 the remainder below is always 0 and all samples are equal;
     at 256 any byte can follow any other. */
  const unsigned spread = 1u << (next_random(seed) % 9);
  unsigned char value = (unsigned char)next_random(seed);
  for (size_t i = 0; i < n; ++i) {
    /* About one sample in four repeats the one before it whatever the spread, so rough files get
       short repeats too. */
    if (next_random(seed) % 4 != 0) value = (unsigned char)(value + next_random(seed) % spread);
    samples[i] = value;
  }
  const korva_format format = {22050, 8, 1};
  /* Even for no samples the bound is 15, so this asks for memory in every case. The caller frees
     the file. */
  unsigned char* file = malloc(korva_encode_bound(n));
  CHECK_STATUS(korva_encode(samples, n, &format, file, korva_encode_bound(n), size), KORVA_OK);
  free(samples);
  return file;
}

static void test_streaming_matches_whole(void) {
  uint32_t seed = 7;
  for (int round = 0; round < 40; ++round) {
    size_t size;
    unsigned char* file =
        random_file(&seed, next_random(&seed) % (round % 4 == 0 ? 300000 : 5000), &size);
    expect_stream_matches(file, size, seed);
    /* Cut anywhere, damaged anywhere, with bytes trailing. */
    expect_stream_matches(file, next_random(&seed) % (size + 1), seed);
    /* Flips a single bit, anywhere from the signature to the last byte. The file has at least its
       15 header bytes, so the remainder is never taken by 0. */
    file[next_random(&seed) % size] ^= (unsigned char)(1u << (next_random(&seed) % 8));
    expect_stream_matches(file, size, seed);
    free(file);
  }
  size_t size;
  unsigned char* example = read_file("examples/example.kor", &size);
  CHECK(example != NULL);
  if (example) {
    expect_stream_matches(example, size, 1);
    expect_stream_matches(example, size - 1, 2);
    free(example);
  }
}

/* Real sound through the encoder and back, and random sound. */
static int round_trip(const unsigned char* samples, size_t n, int bits, int channels) {
  const korva_format format = {11025, bits, channels};
  size_t bound = korva_encode_bound(n), size, got;
  unsigned char *file = malloc(bound), *back = malloc(n ? n : 1);
  /* The && chain is what makes it sound to read size and got: each is looked at only after the
     call that sets it has succeeded. */
  int ok = korva_encode(samples, n, &format, file, bound, &size) == KORVA_OK && size <= bound &&
           korva_decode(file, size, back, n, &got) == KORVA_OK && got == n &&
           memcmp(back, samples, n) == 0;
  korva_info info;
  ok = ok && korva_read_info(file, size, &info) == KORVA_OK && info.bits_per_sample == bits &&
       info.channels == channels && info.sample_rate == 11025;
  free(file);
  free(back);
  return ok;
}

/* The bundled example's samples (real sound), or NULL; *info is its header. */
static unsigned char* example_sound(size_t* n, korva_info* info, unsigned char** file,
                                    size_t* size) {
  *file = read_file("examples/example.kor", size);
  /* The file stays allocated along with the samples returned, and the caller frees both. If it
     could not be read, NULL goes back and there is nothing to free. */
  CHECK(*file && korva_read_info(*file, *size, info) == KORVA_OK);
  if (!*file) return NULL;
  unsigned char* sound = malloc(info->data_length);
  CHECK_STATUS(korva_decode(*file, *size, sound, info->data_length, n), KORVA_OK);
  return sound;
}

static void test_round_trip(void) {
  size_t size, n;
  korva_info info;
  unsigned char* example;
  unsigned char* sound = example_sound(&n, &info, &example, &size);
  if (!sound) return;
  CHECK(round_trip(sound, n, 8, 1));
  CHECK(round_trip(sound, n, 16, 2));
  /* The smallest stream is never larger than the stored one. */
  size_t again;
  unsigned char* file = malloc(korva_encode_bound(n));
  const korva_format format = {info.sample_rate, info.bits_per_sample, info.channels};
  CHECK_STATUS(korva_encode(sound, n, &format, file, korva_encode_bound(n), &again), KORVA_OK);
  CHECK(again <= size);
  free(file);
  free(sound);
  free(example);
  uint32_t seed = 99;
  unsigned char noise[3000];
  for (size_t i = 0; i < sizeof noise; ++i) noise[i] = (unsigned char)next_random(&seed);
  /* The length goes from len to 2 * len + 1: 0, 1, 3, 7 and so on up to 2047. */
  for (size_t len = 0; len <= sizeof noise; len += 1 + len) CHECK(round_trip(noise, len, 8, 1));
}

/* Options: the same file on any number of threads; progress up to n. */
typedef struct {
  uint64_t last, calls, total;
  /* Never cleared once set, so a single step back anywhere in the run still shows at the end. */
  int backwards;
} progress_seen;

static void note_progress(void* user, uint64_t done, uint64_t total) {
  progress_seen* seen = user;
  /* Reporting the same value twice is allowed; only a smaller one counts as going back. */
  if (done < seen->last) seen->backwards = 1;
  seen->last = done;
  seen->total = total;
  ++seen->calls;
}

static void test_encode_options(void) {
  uint32_t seed = 5;
  const size_t n = (size_t)6 << 20;
  unsigned char* samples = malloc(n);
  unsigned char value = 0;
  for (size_t i = 0; i < n; ++i)
    samples[i] = value = (unsigned char)(value + next_random(&seed) % 5);
  const korva_format format = {44100, 8, 1};
  const size_t bound = korva_encode_bound(n);
  unsigned char *plain = malloc(bound), *other = malloc(bound);
  size_t plain_n, other_n;
  CHECK_STATUS(korva_encode(samples, n, &format, plain, bound, &plain_n), KORVA_OK);
  /* 0 leaves the number of threads to the library. Each setting must give the plain call's file
     byte for byte, as threads may change the speed but not the plan. */
  for (int threads = 0; threads <= 3; ++threads) {
    progress_seen seen = {0, 0, 0, 0};
    /* The last field asks for a check record. With 0 there is none, so the plain bound is room
       enough and the files can be compared directly. */
    const korva_encode_options options = {threads, note_progress, &seen, 0};
    CHECK_STATUS(korva_encode_with(samples, n, &format, &options, other, bound, &other_n),
                 KORVA_OK);
    CHECK(other_n == plain_n && memcmp(plain, other, plain_n) == 0);
    /* The reports have to reach n itself, not merely come close, and name n as the total. */
    CHECK(seen.calls > 0 && !seen.backwards && seen.last == n && seen.total == n);
  }
  CHECK_STATUS(korva_encode_with(samples, n, &format, NULL, other, bound, &other_n), KORVA_OK);
  const korva_encode_options negative = {-1, NULL, NULL, 0};
  CHECK_STATUS(korva_encode_with(samples, n, &format, &negative, other, bound, &other_n),
               KORVA_ERR_INVALID_ARGUMENT);
  free(samples);
  free(plain);
  free(other);
}

/* Separate calls from several threads at once (ThreadSanitizer build). */
static void* worker(void* arg) {
  /* The pointer's value is the seed, not an address, so the threads share no memory through it. */
  uint32_t seed = (uint32_t)(uintptr_t)arg;
  for (int round = 0; round < 20; ++round) {
    size_t size;
    unsigned char* file = random_file(&seed, 2000 + next_random(&seed) % 100000, &size);
    expect_stream_matches(file, size, seed);
    free(file);
  }
  return NULL;
}

static void test_threads(void) {
  pthread_t threads[4];
  for (uintptr_t i = 0; i < 4; ++i)
    CHECK(pthread_create(&threads[i], NULL, worker, (void*)(i + 1)) == 0);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
}

/* Random access from several threads at once on one file, each call on
 * threads of its own (ThreadSanitizer build): scans, single points and
 * ranges, all the whole decoding's bytes. */
typedef struct {
  /* The file and its whole decoding are shared by all jobs and only read; the seed is each job's
     own. */
  const unsigned char* file;
  size_t size;
  const unsigned char* whole;
  uint32_t length;
  uint32_t seed;
} seek_job;

static void* seek_worker(void* arg) {
  seek_job* job = arg;
  /* From 100000 to 999999 samples, so the threads work with tables of different lengths. */
  const uint32_t spacing = 100000 + next_random(&job->seed) % 900000;
  const size_t n = korva_seek_point_count(job->length, spacing);
  korva_seek_point* points = malloc(n * sizeof *points);
  size_t count = 0;
  CHECK_STATUS(korva_find_seek_points(job->file, job->size, spacing, NULL, points, n, &count),
               KORVA_OK);
  CHECK(count == n);
  unsigned char* out = malloc(job->length);
  /* The table is used only when it was filled completely, since entries past count would be unset. */
  for (int round = 0; round < 6 && count == n; ++round) {
    const uint32_t first = next_random(&job->seed) % job->length;
    /* first is below the length and wanted is at least 1 and at most what remains, so a range is
       never empty and never runs past the end. */
    const uint32_t wanted = 1 + next_random(&job->seed) % (job->length - first);
    korva_seek_point one;
    CHECK_STATUS(korva_seek_point_at(job->file, job->size, first, NULL, &one), KORVA_OK);
    /* Odd rounds start from a point made for first itself, even rounds from the table, where first
       / spacing picks the last point at or before it. With a spacing of 100000 and first at 250000
       that is points[2], and the decoder has to pass over the samples between. */
    const korva_seek_point* from = round % 2 ? &one : &points[first / spacing];
    size_t written = 0;
    CHECK_STATUS(
        korva_decode_range(job->file, job->size, from, first, wanted, NULL, out, wanted, &written),
        KORVA_OK);
    CHECK(written == wanted && memcmp(out, job->whole + first, wanted) == 0);
  }
  free(out);
  free(points);
  return NULL;
}

static void test_seek_threads(void) {
  uint32_t seed = 99;
  size_t size;
  unsigned char* file = random_file(&seed, 6u << 20, &size);
  korva_info info;
  CHECK_STATUS(korva_read_info(file, size, &info), KORVA_OK);
  unsigned char* whole = malloc(info.data_length);
  CHECK_STATUS(korva_decode(file, size, whole, info.data_length, NULL), KORVA_OK);
  pthread_t threads[3];
  seek_job jobs[3];
  for (int i = 0; i < 3; ++i) {
    jobs[i] = (seek_job){file, size, whole, info.data_length, (uint32_t)(i + 1)};
    CHECK(pthread_create(&threads[i], NULL, seek_worker, &jobs[i]) == 0);
  }
  /* The join must come before the frees: the workers read whole and file, and their jobs live in
     this function's frame. */
  for (int i = 0; i < 3; ++i) pthread_join(threads[i], NULL);
  free(whole);
  free(file);
}

/* The caller's side of korva_encode_stream: samples handed over in pieces of
 * random size, the file gathered in memory; a failure can be set off after
 * a number of calls. */
typedef struct {
  const unsigned char* samples;
  size_t n, given;
  uint32_t seed;
  size_t max_piece;
  unsigned char* file;
  size_t size, capacity;
  int reads_left, writes_left; /* -1: never fail */
} stream_io;

static long long stream_read(void* user, void* buffer, size_t size) {
  stream_io* io = user;
  /* A negative result reports a failed read. With reads_left at 3, three calls succeed and the
     fourth fails. */
  if (io->reads_left == 0) return -1;
  if (io->reads_left > 0) --io->reads_left;
  size_t piece = 1 + next_random(&io->seed) % io->max_piece;
  if (piece > size) piece = size;
  /* After the last sample this makes the piece 0, which tells the encoder that the input has
     ended. */
  if (piece > io->n - io->given) piece = io->n - io->given;
  memcpy(buffer, io->samples + io->given, piece);
  io->given += piece;
  return (long long)piece;
}

static int stream_write(void* user, const void* bytes, size_t size) {
  stream_io* io = user;
  if (io->writes_left == 0) return 1;
  if (io->writes_left > 0) --io->writes_left;
  /* Refuses output that would overrun the buffer, so an encoder that writes too much shows up as a
     write error. */
  if (size > io->capacity - io->size) return 1;
  memcpy(io->file + io->size, bytes, size);
  io->size += size;
  return 0;
}

/* Encodes samples[0 .. n) through korva_encode_stream, giving it known (the
 * length stated beforehand, 0 for none); the whole file ends in io->file. */
static int encode_streamed(stream_io* io, const unsigned char* samples, size_t n,
                           const korva_format* format, uint64_t known, size_t max_piece) {
  io->samples = samples, io->n = n, io->given = 0, io->seed = (uint32_t)n + 7;
  io->max_piece = max_piece;
  io->capacity = korva_encode_bound(n) + 15;
  io->file = malloc(io->capacity);
  /* With the length known the encoder writes the header first, through stream_write. Without it
     the header can be filled in only at the end and comes back in head, so the stream is gathered
     from byte 15 on. */
  io->size = known == 0 ? 15 : 0; /* room for the header, written last */
  unsigned char head[15];
  const int status = korva_encode_stream(stream_read, stream_write, io, format, NULL, known, head);
  if (status == KORVA_OK && known == 0) memcpy(io->file, head, 15);
  /* Here head must repeat the header already written to the file. */
  if (status == KORVA_OK && known != 0) CHECK(memcmp(io->file, head, 15) == 0);
  return status;
}

static int stream_matches_whole(const unsigned char* samples, size_t n, int bits, int channels) {
  const korva_format format = {22050, bits, channels};
  size_t bound = korva_encode_bound(n), size = 0;
  unsigned char* whole = malloc(bound);
  int same = korva_encode(samples, n, &format, whole, bound, &size) == KORVA_OK;
  const size_t pieces[] = {1, 300, 1 << 20};
  /* A known length of 0 means that none was stated, so an empty input has no second case to try. */
  for (int known = 0; known <= (n > 0); ++known) {
    for (size_t p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
      stream_io io = {0};
      /* Needed after the zeroing, because a 0 in either counter means that the very next call
         fails. */
      io.reads_left = io.writes_left = -1;
      const int status = encode_streamed(&io, samples, n, &format, known ? n : 0, pieces[p]);
      same = same && status == KORVA_OK && io.size == size && memcmp(io.file, whole, size) == 0;
      free(io.file);
    }
  }
  free(whole);
  return same;
}

static void test_encode_stream(void) {
  size_t size, n;
  korva_info info;
  unsigned char* example;
  unsigned char* sound = example_sound(&n, &info, &example, &size);
  if (!sound) return;
  CHECK(stream_matches_whole(sound, n, 8, 1));
  CHECK(stream_matches_whole(sound, n, 16, 2));
  uint32_t seed = 5;
  unsigned char noise[5000];
  for (size_t i = 0; i < sizeof noise; ++i) noise[i] = (unsigned char)next_random(&seed);
  /* The length goes from len to 4 * len + 1: 0, 1, 5, 21, 85, 341 and 1365. */
  for (size_t len = 0; len <= sizeof noise; len += 1 + 3 * len) {
    CHECK(stream_matches_whole(noise, len, 8, 1));
  }

  /* Failures of the caller's functions, and lengths that do not match. */
  const korva_format format = {8000, 8, 1};
  /* Pieces are at most 64 bytes, so 2000 samples take at least 32 reads and a failure after 3 is
     sure to be met. Stated lengths one below and one above the real count are both refused, as is
     one beyond what DataLength can hold. The example must have 2000 samples or more. */
  struct {
    int reads_left, writes_left;
    uint64_t known;
    size_t n;
    int want;
  } cases[] = {
      {0, -1, 0, 2000, KORVA_ERR_READ},
      {3, -1, 2000, 2000, KORVA_ERR_READ},
      {-1, 0, 2000, 2000, KORVA_ERR_WRITE},
      {-1, 0, 0, 2000, KORVA_ERR_WRITE},
      {-1, 1, 0, n, KORVA_ERR_WRITE}, /* a later write */
      {-1, -1, 1999, 2000, KORVA_ERR_INVALID_ARGUMENT},
      {-1, -1, 2001, 2000, KORVA_ERR_INVALID_ARGUMENT},
      {-1, -1, 5, 0, KORVA_ERR_INVALID_ARGUMENT},
      {-1, -1, 0x80000000u, 2000, KORVA_ERR_INVALID_ARGUMENT},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    stream_io io = {0};
    io.reads_left = cases[i].reads_left, io.writes_left = cases[i].writes_left;
    CHECK_STATUS(encode_streamed(&io, sound, cases[i].n, &format, cases[i].known, 64),
                 cases[i].want);
    /* encode_streamed leaves the buffer behind whatever the status, so it is freed after failures
       too. */
    free(io.file);
  }
  free(sound);
  free(example);

  /* All zero, so stream_read would fail at once: a bad argument that got through would end in a
     different status. */
  stream_io io = {0};
  unsigned char head[15];
  const korva_format bad = {8000, 17, 1};
  const korva_encode_options negative = {-1, NULL, NULL, 0};
  CHECK_STATUS(korva_encode_stream(NULL, stream_write, &io, &format, NULL, 0, head),
               KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode_stream(stream_read, NULL, &io, &format, NULL, 0, head),
               KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode_stream(stream_read, stream_write, &io, NULL, NULL, 0, head),
               KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode_stream(stream_read, stream_write, &io, &format, NULL, 0, NULL),
               KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode_stream(stream_read, stream_write, &io, &bad, NULL, 0, head),
               KORVA_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(korva_encode_stream(stream_read, stream_write, &io, &format, &negative, 0, head),
               KORVA_ERR_INVALID_ARGUMENT);
}

/* A check record on a file large enough that the samples are hashed on
 * several threads (ThreadSanitizer build): korva_decode and a streaming
 * decoder on threads verify it, and catch a header that no longer matches.
 * The samples are noisy enough for a file of megabytes, which the streaming
 * decoder decodes, and hashes, on its threads. */
static void test_check_record(void) {
  const size_t n = (size_t)9 << 20;
  unsigned char* samples = malloc(n);
  for (size_t k = 0; k < n; ++k)
    samples[k] = (unsigned char)((k >> 12) + ((k * 2654435761u) >> 28));
  const korva_format format = {22050, 8, 1};
  korva_encode_options options = {0, NULL, NULL, 1};
  /* korva_encode_bound knows only the sample count, so the room for the check record is added
     here. */
  const size_t capacity = korva_encode_bound(n) + KORVA_CHECK_SIZE;
  unsigned char* file = malloc(capacity);
  unsigned char* out = malloc(n);
  size_t size = 0, written = 0;
  CHECK_STATUS(korva_encode_with(samples, n, &format, &options, file, capacity, &size), KORVA_OK);
  korva_info info;
  CHECK_STATUS(korva_read_info(file, size, &info), KORVA_OK);
  CHECK(info.check == KORVA_CHECK_PRESENT);
  for (int changed = 0; changed <= 1; ++changed) {
    /* The first pass changes nothing. The second turns the rate's low byte 0x22 into 0x23, making
       22050 into 22051: still a valid header, so only the check record can tell. */
    file[5] ^= (unsigned char)changed; /* the rate */
    const int expected = changed ? KORVA_ERR_CHECK : KORVA_OK;
    CHECK_STATUS(korva_decode(file, size, out, n, &written), expected);
    /* The samples come out complete and right even when the check fails; the status alone carries
       the mismatch. */
    CHECK(written == n && memcmp(out, samples, n) == 0);
    const korva_decode_options threads = {4};
    korva_decoder* d = korva_decoder_new_with(&threads);
    size_t used = 0, got = 0;
    int status = korva_decoder_push(d, file, size, &used, out, n, &got);
    /* Asked only after a push that went well, so that an error found by the push is not
       overwritten. */
    if (status == KORVA_OK) status = korva_decoder_finish(d);
    CHECK_STATUS(status, expected);
    CHECK(got == n && memcmp(out, samples, n) == 0);
    korva_decoder_free(d);
  }
  free(samples);
  free(file);
  free(out);
}

int main(void) {
  test_statuses();
  test_null_arguments();
  test_encode_arguments();
  test_truncation_and_overshoot();
  test_streaming_matches_whole();
  test_round_trip();
  test_encode_options();
  test_threads();
  test_seek_threads();
  test_encode_stream();
  test_check_record();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  /* Returns 1 and not the count, since an exit status keeps just 8 bits and 256 failures would
     read as success. */
  return failures ? 1 : 0;
}
