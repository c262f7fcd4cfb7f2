// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Random access in memory: seek points and ranges decoded from them.
//
// A seek point's place (its block's bit and index) comes from the block
// headers alone (the stream walk); its byte before comes only from decoding
// every block before it, which the fast core does on threads into a working
// window that is reused, so that a scan costs a decoding's time but not its
// memory.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "api/header_checks.h"
#include "common/stream_walk.h"
#include "fast/fast_state.h"
#include "fast/parallel_blocks.h"

namespace {

using korva::StreamWalk;
using tarvelin::MaxRunLength;
using tarvelin::fast::MaxBlockBits;

constexpr std::uint64_t FirstBlockBit = 8 * tarvelin::HeaderSize;

// The working window: decoded bytes that nobody keeps. A few megabytes for
// each thread, so that every thread gets several pieces of a window; at
// least enough for the blocks near the file's end that the fast core leaves
// (MaxBlockBits of input, at most 343 blocks of 512 bytes).
constexpr std::size_t WindowPerThread = 2u << 20;
constexpr std::size_t SmallestWindow = 256u << 10;
constexpr std::size_t LargestWindow = 32u << 20;
static_assert(SmallestWindow > (MaxBlockBits / tarvelin::BlockHeaderBits + 1) * MaxRunLength);

// Where decoding stands: at a block's start, with the byte before it.
struct Cursor {
  std::uint64_t bit = FirstBlockBit;
  std::uint32_t index = 1;
  std::uint8_t previous = 0;
};

struct Window {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;  // bytes a DecodeBlocks stop may ask, MaxRunLength of room after

  bool Make(unsigned threads) {
    size = std::clamp(WindowPerThread * threads, SmallestWindow, LargestWindow);
    bytes.reset(new (std::nothrow) std::uint8_t[size + MaxRunLength]);
    return bytes != nullptr;
  }
};

unsigned ThreadsFor(std::uint64_t bytes, const korva_decode_options* options) {
  return bytes < tarvelin::fast::ParallelFrom
             ? 1u
             : tarvelin::fast::DecodeThreads(options != nullptr ? options->threads : 0);
}

// The fast core's blocks from `at` while fewer than `stop` bytes are made,
// none starting at `bitLimit` or later, into out[0 ..) (stop + MaxRunLength
// bytes of room).
tarvelin::fast::BlockSpanResult Blocks(const std::uint8_t* file, std::size_t size, const Cursor& at,
                                       std::uint64_t stop, std::uint64_t bitLimit,
                                       std::uint8_t* out, unsigned threads) {
  tarvelin::fast::BlockSpan span;
  span.in = file;
  span.size = size;
  span.bit = at.bit;
  span.sample = at.previous;
  span.stop = stop;
  span.walkBits = std::max<std::uint64_t>(bitLimit, at.bit + 1) - at.bit;
  return tarvelin::fast::DecodeBlocks(span, out, threads);
}

// How far the blocks that make `stop` bytes from `at` reach, at most: the
// stream's pace between two known places, with room to spare, and never
// past `limit`. A walk bound too short only ends a DecodeBlocks call early;
// without one, each call would walk its segments to `limit`.
std::uint64_t BitLimit(const Cursor& at, std::uint64_t stop, double bitsPerByte,
                       std::uint64_t limit) {
  const double reach = 1.1 * bitsPerByte * static_cast<double>(stop) + (1u << 20);
  return std::min(limit, at.bit + static_cast<std::uint64_t>(reach));
}

double Pace(std::uint64_t fromBit, std::uint64_t fromIndex, std::uint64_t toBit,
            std::uint64_t toIndex) {
  return toIndex > fromIndex
             ? static_cast<double>(toBit - fromBit) / static_cast<double>(toIndex - fromIndex)
             : 8.0;
}

// Decodes whole blocks from `at` into the window, on threads, until the
// block start at or after `target` - (MaxRunLength - 1), or the file's
// end; the block that holds `target` is then at most a block away. Returns
// where it stopped (false: no memory).
bool Approach(const std::uint8_t* file, std::size_t size, Cursor& at, std::uint64_t target,
              Window& window, unsigned threads) {
  double pace = 8.0;
  const Cursor start = at;
  while (at.index + (MaxRunLength - 1) < target) {
    const std::uint64_t stop =
        std::min<std::uint64_t>(window.size, target - (MaxRunLength - 1) - at.index);
    const tarvelin::fast::BlockSpanResult r =
        Blocks(file, size, at, stop, BitLimit(at, stop, pace, 8 * std::uint64_t{size}),
               window.bytes.get(), threads);
    if (r.noMemory) return false;
    if (r.produced == 0) break;  // the file's end
    at = Cursor{r.bit, static_cast<std::uint32_t>(at.index + r.produced), r.sample};
    pace = Pace(start.bit, start.index, at.bit, at.index);
  }
  return true;
}

// points[1 .. n) with their bit and index, after points[0], the point of
// byte `first`: points[k] is the block that holds byte first + k * spacing.
// Returns how many of them are certain (points[0] among them).
std::size_t PlacePoints(const std::uint8_t* file, std::size_t size, std::uint64_t first,
                        std::uint32_t spacing, std::size_t n, korva_seek_point* points) {
  for (std::size_t k = 1; k < n; ++k) {
    const korva_seek_point& last = points[k - 1];
    const std::uint64_t target = first + std::uint64_t{spacing} * k;
    const StreamWalk walk = korva::WalkStreamFrom(
        file, size, static_cast<std::uint32_t>(target + 1), last.bit, last.index, 0);
    if (!walk.complete) return k;
    points[k] = korva_seek_point{walk.lastBit, walk.lastStart, 0};
  }
  return n;
}

// The byte before each of points[1 .. n), placed and certain, by decoding
// every block from points[0] before the last of them, a window at a time.
int FillPrevious(const std::uint8_t* file, std::size_t size, korva_seek_point* points,
                 std::size_t n, const korva_decode_options* options) {
  if (n < 2) return KORVA_OK;
  const std::uint32_t end = points[n - 1].index;  // bytes to decode: up to end - 1
  const unsigned threads = ThreadsFor(end - points[0].index, options);
  Window window;
  if (!window.Make(threads)) return KORVA_ERR_NO_MEMORY;
  Cursor at{points[0].bit, points[0].index, points[0].previous};
  const double pace = Pace(at.bit, at.index, points[n - 1].bit, end);
  std::size_t next = 1;
  while (next < n) {
    // The blocks wanted now end before the first point past the window.
    const std::uint32_t stop =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(window.size, end - at.index));
    std::size_t limit = next;
    while (limit + 1 < n && points[limit].index < at.index + stop) ++limit;
    const tarvelin::fast::BlockSpanResult r =
        Blocks(file, size, at, stop, BitLimit(at, stop, pace, points[limit].bit + 1),
               window.bytes.get(), stop > 0 ? threads : 1);
    if (r.noMemory) return KORVA_ERR_NO_MEMORY;
    std::uint64_t made = r.produced;
    if (made == 0) {
      // The last blocks, too near the file's end for the fast core: all
      // certain up to `end`, since the last point's byte is.
      made = end - at.index;
      korva::DecodeSimple(file, size, at.bit, 0, static_cast<std::uint32_t>(made), at.previous,
                          window.bytes.get());
    }
    for (; next < n && points[next].index <= at.index + made; ++next) {
      const std::uint32_t before = points[next].index - at.index;
      points[next].previous = before == 0 ? at.previous : window.bytes[before - 1];
    }
    at = Cursor{r.bit, static_cast<std::uint32_t>(at.index + made), r.sample};
  }
  return KORVA_OK;
}

// The header, for the entries that take a file.
int Open(const void* file, std::size_t size, std::uint32_t* dataLength, std::uint8_t* firstSample) {
  if (file == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  tarvelin::StreamHeader header;
  const int status = korva::CheckHeader(static_cast<const std::uint8_t*>(file), size, &header);
  if (status != KORVA_OK) return status;
  *dataLength = static_cast<std::uint32_t>(header.DataLength);
  *firstSample = header.FirstSample;
  return KORVA_OK;
}

// Puts the bytes at indices [from, from + n) that fall in [first, end) into
// out (out[0] is index `first`).
void Keep(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t n, std::uint64_t first,
          std::uint64_t end, std::uint8_t* out) {
  const std::uint64_t lo = std::max(from, first);
  const std::uint64_t hi = std::min(from + n, end);
  if (lo < hi)
    std::memcpy(out + (lo - first), bytes + (lo - from), static_cast<std::size_t>(hi - lo));
}

// Ranges whose bytes go straight to the caller's memory above this length;
// shorter parts go through the window.
constexpr std::uint64_t DirectFrom = 64 * 1024;

}  // namespace

extern "C" {

KORVA_API std::size_t korva_seek_point_count(std::uint32_t data_length, std::uint32_t spacing) {
  if (spacing == 0) return 0;
  return static_cast<std::size_t>((std::uint64_t{data_length} + spacing - 1) / spacing);
}

KORVA_API int korva_find_seek_points(const void* file, std::size_t size, std::uint32_t spacing,
                                     const korva_decode_options* options, korva_seek_point* points,
                                     std::size_t capacity, std::size_t* count) {
  if (count != nullptr) *count = 0;
  if ((points == nullptr && capacity > 0) || spacing == 0 ||
      (options != nullptr && options->threads < 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  std::uint32_t dataLength = 0;
  std::uint8_t firstSample = 0;
  const int status = Open(file, size, &dataLength, &firstSample);
  if (status != KORVA_OK) return status;
  const std::size_t wanted = korva_seek_point_count(dataLength, spacing);
  if (capacity < wanted) return KORVA_ERR_BUFFER_TOO_SMALL;
  if (wanted == 0) return KORVA_OK;
  const auto* bytes = static_cast<const std::uint8_t*>(file);
  points[0] = korva_seek_point{FirstBlockBit, 1, firstSample};
  const std::size_t placed = PlacePoints(bytes, size, 0, spacing, wanted, points);
  const int filled = FillPrevious(bytes, size, points, placed, options);
  if (filled != KORVA_OK) return filled;
  const korva_seek_point& last = points[placed - 1];
  const bool complete =
      placed == wanted &&
      korva::WalkStreamFrom(bytes, size, dataLength, last.bit, last.index, 0).complete;
  if (count != nullptr) *count = placed;
  return complete ? KORVA_OK : KORVA_ERR_TRUNCATED;
}

KORVA_API int korva_find_seek_points_in(const void* header, const void* window, std::size_t size,
                                        std::uint64_t offset, std::uint32_t first,
                                        std::uint32_t spacing, const korva_decode_options* options,
                                        korva_seek_point* points, std::size_t capacity,
                                        std::size_t* count) {
  if (count != nullptr) *count = 0;
  if (header == nullptr || (window == nullptr && size > 0) || points == nullptr || capacity == 0 ||
      spacing == 0 || (options != nullptr && options->threads < 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  tarvelin::StreamHeader parsed;
  const int status =
      korva::CheckHeader(static_cast<const std::uint8_t*>(header), tarvelin::HeaderSize, &parsed);
  if (status != KORVA_OK) return status;
  const auto dataLength = static_cast<std::uint32_t>(parsed.DataLength);
  const korva_seek_point from = points[0];
  if (first >= dataLength || from.index == 0 || from.index - 1 > first ||
      from.bit < FirstBlockBit || from.bit / 8 < offset || from.bit / 8 - offset > size) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  // In the window's own bits from here on.
  const auto* bytes = static_cast<const std::uint8_t*>(window);
  points[0].bit -= 8 * offset;
  const auto left =
      static_cast<std::size_t>((dataLength - first + std::uint64_t{spacing} - 1) / spacing);
  const std::size_t wanted = std::min(capacity, left);
  const std::size_t placed = PlacePoints(bytes, size, first, spacing, wanted, points);
  const int filled = FillPrevious(bytes, size, points, placed, options);
  const korva_seek_point& last = points[placed - 1];
  const bool complete =
      filled == KORVA_OK && placed == left &&
      korva::WalkStreamFrom(bytes, size, dataLength, last.bit, last.index, 0).complete;
  for (std::size_t k = 0; k < placed; ++k) points[k].bit += 8 * offset;
  points[0] = from;
  if (filled != KORVA_OK) return filled;
  if (count != nullptr) *count = placed;
  return complete ? KORVA_OK : KORVA_MORE;
}

KORVA_API int korva_seek_point_at(const void* file, std::size_t size, std::uint32_t index,
                                  const korva_decode_options* options, korva_seek_point* point) {
  if (point == nullptr || (options != nullptr && options->threads < 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  std::uint32_t dataLength = 0;
  std::uint8_t firstSample = 0;
  const int status = Open(file, size, &dataLength, &firstSample);
  if (status != KORVA_OK) return status;
  if (index >= dataLength) return KORVA_ERR_INVALID_ARGUMENT;
  // Near it through the fast core, then the last blocks one by one.
  const auto* bytes = static_cast<const std::uint8_t*>(file);
  Cursor at{FirstBlockBit, 1, firstSample};
  if (index == 0) {
    *point = korva_seek_point{at.bit, at.index, at.previous};
    return KORVA_OK;
  }
  Window window;
  if (!window.Make(ThreadsFor(index, options)) ||
      !Approach(bytes, size, at, index, window, ThreadsFor(index, options))) {
    return KORVA_ERR_NO_MEMORY;
  }
  const StreamWalk walk = korva::WalkStreamFrom(bytes, size, index + 1, at.bit, at.index, 0);
  if (!walk.complete) return KORVA_ERR_TRUNCATED;
  // The blocks before the one that holds `index` (fewer bytes than the
  // window holds: a block's, or those near the file's end).
  const std::uint8_t previous =
      walk.lastStart == at.index
          ? at.previous
          : korva::DecodeSimple(bytes, size, at.bit, 0, walk.lastStart - at.index, at.previous,
                                window.bytes.get());
  *point = korva_seek_point{walk.lastBit, walk.lastStart, previous};
  return KORVA_OK;
}

KORVA_API int korva_decode_range(const void* file, std::size_t size, const korva_seek_point* point,
                                 std::uint32_t first, std::uint32_t count,
                                 const korva_decode_options* options, void* samples,
                                 std::size_t capacity, std::size_t* written) {
  if (written != nullptr) *written = 0;
  if (point == nullptr || (samples == nullptr && capacity > 0) ||
      (options != nullptr && options->threads < 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  std::uint32_t dataLength = 0;
  std::uint8_t firstSample = 0;
  const int status = Open(file, size, &dataLength, &firstSample);
  if (status != KORVA_OK) return status;
  const std::uint64_t end = std::uint64_t{first} + count;
  if (end > dataLength || point->index == 0 || point->index - 1 > first ||
      point->bit < FirstBlockBit) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  if (capacity < count) return KORVA_ERR_BUFFER_TOO_SMALL;
  if (count == 0) return KORVA_OK;

  const auto* bytes = static_cast<const std::uint8_t*>(file);
  auto* out = static_cast<std::uint8_t*>(samples);
  Cursor at{point->bit, point->index, point->previous};
  Keep(&at.previous, at.index - 1, 1, first, end, out);
  Window window;
  if (at.index + DirectFrom < first) {
    // A point far before the range: through the fast core to near it.
    const unsigned threads = ThreadsFor(first - at.index, options);
    if (!window.Make(threads) || !Approach(bytes, size, at, first, window, threads)) {
      return KORVA_ERR_NO_MEMORY;
    }
  }
  // How far the stream's bits go towards `end`, from the block headers.
  const StreamWalk walk =
      korva::WalkStreamFrom(bytes, size, static_cast<std::uint32_t>(end), at.bit, at.index, 0);
  const std::uint64_t certain =
      std::max<std::uint64_t>(walk.complete ? end : walk.lastStart + walk.lastBytes, first);
  const std::uint64_t bitLimit = walk.lastBit + 1;
  const double pace = Pace(at.bit, at.index, walk.lastBit, walk.lastStart);
  const unsigned threads = ThreadsFor(certain - first, options);
  if (at.index < certain && window.bytes == nullptr && !window.Make(threads)) {
    return KORVA_ERR_NO_MEMORY;
  }
  while (at.index < certain) {
    const std::uint64_t left = certain - at.index;
    // Straight into the caller's memory where the blocks lie inside the
    // range with a block's room to spare; through the window otherwise.
    const bool direct = at.index >= first && left > DirectFrom;
    std::uint8_t* const to = direct ? out + (at.index - first) : window.bytes.get();
    const std::uint64_t stop =
        direct ? left - MaxRunLength : std::min<std::uint64_t>(left, window.size);
    const tarvelin::fast::BlockSpanResult r =
        Blocks(bytes, size, at, stop, BitLimit(at, stop, pace, bitLimit), to, direct ? threads : 1);
    if (r.noMemory) return KORVA_ERR_NO_MEMORY;
    if (r.produced == 0) {
      // The blocks near the file's end (fewer bytes than the window holds).
      korva::DecodeSimple(bytes, size, at.bit, 0, static_cast<std::uint32_t>(left), at.previous,
                          window.bytes.get());
      Keep(window.bytes.get(), at.index, left, first, end, out);
      break;
    }
    if (!direct) Keep(to, at.index, r.produced, first, end, out);
    at = Cursor{r.bit, static_cast<std::uint32_t>(at.index + r.produced), r.sample};
  }
  if (written != nullptr) *written = static_cast<std::size_t>(certain - first);
  return certain == end ? KORVA_OK : KORVA_ERR_TRUNCATED;
}

}  // extern "C"
