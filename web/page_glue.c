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
 * to webWrite first. Returns korva_encode_stream's status. */
EMSCRIPTEN_KEEPALIVE int korva_web_pack(int32_t rate, int bits, int channels,
                                        uint32_t known_length) {
  const korva_format format = {rate, bits, channels};
  korva_encode_options options = {0};
  options.threads = 1;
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
