// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The streaming decoder: a state machine over header bytes, block headers and
// codes, fed any pieces of input and draining into any pieces of output.
// Bits are taken a byte at a time, only when the next unit needs them, so the
// decoder never takes a byte the stream does not need. Where a piece holds
// many blocks and the output has room for them, whole blocks go through the
// fast core's kernels instead (RunBulk), far from the stream's end, so that
// the byte-wise machine still decides where the stream stops.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include <memory>

#include "api/header_checks.h"
#include "check/check_record.h"
#include "check/sample_hash.h"
#include "common/stream_walk.h"
#include "fast/decompress_fast.h"
#include "fast/parallel_blocks.h"

namespace {

// Record: bytes of a check record that started right after the stream.
enum class Phase : std::uint8_t {
  Header,
  Align,
  FirstSample,
  BlockHeader,
  Codes,
  Repeat,
  Record,
  Done,
  Failed
};

}  // namespace

struct korva_decoder {
  Phase phase = Phase::Header;
  int status = KORVA_MORE;
  std::array<std::uint8_t, tarvelin::HeaderSize> head{};
  std::size_t headBytes = 0;
  tarvelin::StreamHeader header{};

  std::uint64_t bits = 0;  // the low `bitCount` bits are the next stream bits
  unsigned bitCount = 0;
  std::uint64_t streamBytes = 0;

  std::uint32_t dataLength = 0;
  std::uint32_t produced = 0;
  std::uint8_t sample = 0;
  unsigned width = 0;
  std::uint32_t remaining = 0;  // bytes of the current block still to give
  std::uint64_t blocks = 0;
  std::uint32_t overshoot = 0;

  // The samples given so far, for a check record after the stream.
  korva::check::SampleHash hash;
  std::array<std::uint8_t, korva::check::RecordSize> record{};
  std::size_t recordBytes = 0;
  bool followLooked = false;  // the bytes after the stream have been looked at
  std::uint8_t check = KORVA_CHECK_NONE;
  // Started at a seek point: the samples before it were never seen, so a
  // record's checksum cannot be verified (its place and length still can).
  bool fromPoint = false;
  // The last bytes of the input so far (those taken, then those pushed after
  // the stream's end): a record there that did not follow the stream means
  // a stream that ends in the wrong place.
  std::array<std::uint8_t, korva::check::RecordSize> tail{};
  std::size_t tailBytes = 0;

  // The kernels' buffers, made with the decoder.
  std::unique_ptr<tarvelin::fast::FastState> bulk;
  unsigned threads = 1;   // for pieces of ParallelInput and more
  unsigned skipBits = 0;  // Align: bits of the first byte before the seek point
  // The last block start reached, as a seek point (index 0: none yet).
  korva_seek_point mark{};
  // Made at the first piece decoded on threads, kept (threads and all) for
  // the next pieces and files until the decoder is freed.
  std::unique_ptr<tarvelin::fast::DecodeWorkers> workers;
};

namespace {

struct Pieces {
  const std::uint8_t* in;
  std::size_t inSize;
  std::size_t inUsed = 0;
  std::uint8_t* out;
  std::size_t capacity;
  std::size_t written = 0;
  std::size_t hashed = 0;  // out[0 .. hashed) is in the samples' hash
};

// Takes input bytes until `count` bits are held; false when the input ran out.
bool Hold(korva_decoder& d, Pieces& p, unsigned count) {
  while (d.bitCount < count) {
    if (p.inUsed == p.inSize) return false;
    d.bits = d.bits << 8 | p.in[p.inUsed++];
    d.bitCount += 8;
    ++d.streamBytes;
  }
  return true;
}

unsigned Take(korva_decoder& d, unsigned count) {
  d.bitCount -= count;
  return static_cast<unsigned>(d.bits >> d.bitCount) & ((1u << count) - 1);
}

Phase AfterBlock(const korva_decoder& d) {
  return d.produced >= d.dataLength ? Phase::Done : Phase::BlockHeader;
}

void TakeHeader(korva_decoder& d, Pieces& p) {
  const std::size_t n = std::min(d.head.size() - d.headBytes, p.inSize - p.inUsed);
  if (n == 0) return;  // the input may be NULL then
  std::memcpy(d.head.data() + d.headBytes, p.in + p.inUsed, n);
  d.headBytes += n;
  p.inUsed += n;
  if (d.headBytes < d.head.size()) return;
  const int status = korva::CheckHeader(d.head.data(), d.head.size(), &d.header);
  if (status != KORVA_OK) {
    d.phase = Phase::Failed;
    d.status = status;
    return;
  }
  d.dataLength = static_cast<std::uint32_t>(d.header.DataLength);
  d.sample = d.header.FirstSample;
  d.phase = d.dataLength == 0 ? Phase::Done : Phase::FirstSample;
}

// The bulk path pays only for a piece of input and an output room that hold
// several blocks each.
constexpr std::size_t BulkInput = 4096;
constexpr std::size_t BulkRoom = 4096;

// Hands the stream position back to the byte-wise machine after the fast
// core: `bit`, a block start at or after the bits held, is bit `bit` of p.in.
// The bytes up to the one holding it are taken, and that byte's bits from
// `bit` on are held.
void ResumeAt(korva_decoder& d, Pieces& p, std::uint64_t bit) {
  const auto used = static_cast<std::size_t>((bit + 7) / 8);
  d.bitCount = static_cast<unsigned>(8 * used - bit);
  d.bits = p.in[used - 1];
  d.streamBytes += used - p.inUsed;
  p.inUsed = used;
}

// Whole blocks through the fast core's kernel, at a block boundary: the bits
// held (up to 11 when the last piece ended inside a block header, so in up to
// two bytes) go in front of the piece in the kernel's input buffer, and the
// padding after it is zeroed, since the kernels load past the valid bytes.
// The kernel is stopped a block short of DataLength and of the output room,
// so every block it decodes is needed whole and fits.
void RunBulk(korva_decoder& d, Pieces& p) {
  using tarvelin::fast::Headroom;
  tarvelin::fast::FastState& s = *d.bulk;
  const std::size_t room = std::min(p.capacity - p.written, tarvelin::fast::FlushAt);
  const std::size_t input = std::min(p.inSize - p.inUsed, tarvelin::fast::Chunk);
  const std::uint32_t toEnd = d.dataLength - d.produced;
  if (input < BulkInput || room < BulkRoom || toEnd <= 2 * tarvelin::MaxRunLength) return;

  static_assert(tarvelin::BlockHeaderBits <= 16, "the held bits fit in two bytes");
  s.in[Headroom - 2] = static_cast<std::uint8_t>(d.bits >> 8);
  s.in[Headroom - 1] = static_cast<std::uint8_t>(d.bits);
  const std::uint64_t stop =
      std::min<std::uint64_t>(std::uint64_t{d.dataLength} - tarvelin::MaxRunLength,
                              std::uint64_t{d.produced} + room - tarvelin::MaxRunLength);
  tarvelin::fast::LoadSpan(s, p.in + p.inUsed, input, -static_cast<int>(d.bitCount), d.produced,
                           d.produced, d.sample, static_cast<std::int64_t>(stop));
  const std::size_t startBit = s.bitPos;
  tarvelin::fast::RunnerFor(tarvelin::FastKernel::Auto)(s);

  const auto made = static_cast<std::size_t>(s.produced - d.produced);
  if (made == 0) return;
  std::memcpy(p.out + p.written, s.out, made);
  p.written += made;
  d.produced = static_cast<std::uint32_t>(s.produced);
  d.sample = s.sample;
  for (std::size_t bit = startBit; bit < s.bitPos; ++d.blocks) {
    bit += tarvelin::BlockBits(korva::PeekBits(s.in, s.end, bit, tarvelin::BlockHeaderBits));
  }
  // s.in[Headroom] is p.in[p.inUsed].
  ResumeAt(d, p, 8 * std::uint64_t{p.inUsed} + (s.bitPos - 8 * Headroom));
}

// Pieces of input and output room from which the threads pay.
constexpr std::size_t ParallelInput = 1 << 20;
constexpr std::size_t ParallelRoom = tarvelin::fast::ParallelFrom;

// Whole blocks of a large piece (of ParallelInput bytes or more, as pushed)
// on the decoder's threads, straight from the caller's input: only where the
// bits held are the last ones of the input byte taken last (always so after
// RunBulk), so that the blocks start inside this piece. Stopped as RunBulk
// is, and a block's length before the piece's end.
void RunParallel(korva_decoder& d, Pieces& p) {
  if (d.threads < 2 || p.inUsed == 0 || d.bitCount > 8) return;
  const std::size_t room = p.capacity - p.written;
  const std::uint32_t toEnd = d.dataLength - d.produced;
  if (p.inSize < ParallelInput || p.inSize - p.inUsed < tarvelin::fast::MaxBlockBits ||
      room < ParallelRoom || toEnd <= 2 * tarvelin::MaxRunLength) {
    return;
  }
  if (!d.workers) d.workers.reset(new (std::nothrow) tarvelin::fast::DecodeWorkers);
  if (!d.workers) return;  // the one-thread path does the work
  tarvelin::fast::BlockSpan span;
  span.in = p.in;
  span.size = p.inSize;
  span.bit = 8 * std::uint64_t{p.inUsed} - d.bitCount;
  span.sample = d.sample;
  span.stop = std::min<std::uint64_t>(toEnd, room) - tarvelin::MaxRunLength;
  // The walk goes a little past the bits the stop should take at the
  // stream's pace so far, or to begin with at the pace of this piece if it
  // held the rest of the stream (a whole file; a part of a longer one gives
  // too few bits, and only a shorter first step).
  const double bitsPerByte =
      d.produced > (1u << 20)
          ? 8.0 * static_cast<double>(d.streamBytes) / d.produced
          : std::clamp(8.0 * static_cast<double>(p.inSize - p.inUsed) / toEnd, 1.0, 8.0);
  span.walkBits =
      static_cast<std::uint64_t>(1.1 * bitsPerByte * static_cast<double>(span.stop)) + (1u << 20);
  // A piece of a few megabytes is walked in segments of a quarter of one,
  // so that every thread has some of the walk.
  tarvelin::fast::DecodeTuning tuning;
  tuning.segmentBytes = 256 << 10;
  // The whole segments of the samples' hash hashed by the threads as they
  // finish them, the bytes still hot; those before go in order first.
  d.hash.Add(p.out + p.hashed, p.written - p.hashed);
  p.hashed = p.written;
  std::uint64_t hashes[256];
  span.hash = &korva::check::Hash;
  span.hashes = hashes;
  span.hashCapacity = std::size(hashes);
  span.hashFrom = d.hash.ToSegmentEnd();
  span.hashBytes = korva::check::SegmentBytes;
  const tarvelin::fast::BlockSpanResult r = tarvelin::fast::DecodeBlocks(
      span, p.out + p.written, d.threads, tarvelin::FastKernel::Auto, tuning, d.workers.get());
  if (r.noMemory || r.produced == 0) return;  // the one-thread path does the work
  if (r.hashed > 0) {
    d.hash.Add(p.out + p.written, static_cast<std::size_t>(span.hashFrom));
    d.hash.AddSegmentHashes(hashes, r.hashed);
    p.hashed =
        p.written + static_cast<std::size_t>(span.hashFrom) + r.hashed * korva::check::SegmentBytes;
  }
  p.written += static_cast<std::size_t>(r.produced);
  d.produced += static_cast<std::uint32_t>(r.produced);
  d.sample = r.sample;
  d.blocks += r.blocks;
  ResumeAt(d, p, r.bit);
}

// Notes where the decoder stands, at a block's start.
void Mark(korva_decoder& d) {
  d.mark.bit = 8 * (tarvelin::HeaderSize + d.streamBytes) - d.bitCount;
  d.mark.index = d.produced;
  d.mark.previous = d.sample;
}

// Runs the machine until it is done, or needs input or output room.
void Run(korva_decoder& d, Pieces& p) {
  for (;;) {
    switch (d.phase) {
      case Phase::Header:
        TakeHeader(d, p);
        if (d.phase == Phase::Header) return;
        break;
      case Phase::Align:
        if (!Hold(d, p, 8)) return;
        d.bitCount -= d.skipBits;
        d.phase = Phase::FirstSample;
        break;
      case Phase::FirstSample:
        // FirstSample, or the byte before a seek point.
        if (p.written == p.capacity) return;
        p.out[p.written++] = d.sample;
        ++d.produced;
        d.phase = AfterBlock(d);
        break;
      case Phase::BlockHeader: {
        RunParallel(d, p);
        RunBulk(d, p);
        RunParallel(d, p);
        Mark(d);
        if (!Hold(d, p, tarvelin::BlockHeaderBits)) return;
        const unsigned blockHeader = Take(d, tarvelin::BlockHeaderBits);
        const unsigned runLength = tarvelin::RunLengthOf(blockHeader);
        d.width = tarvelin::DeltaWidthOf(blockHeader);
        d.remaining = std::min(runLength, d.dataLength - d.produced);
        d.overshoot = runLength - d.remaining;
        ++d.blocks;
        d.phase = d.width == 0 ? Phase::Repeat : Phase::Codes;
        break;
      }
      case Phase::Repeat: {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(d.remaining, p.capacity - p.written));
        if (n > 0) std::memset(p.out + p.written, d.sample, n);  // the output may be NULL
        p.written += n;
        d.produced += n;
        d.remaining -= n;
        if (d.remaining > 0) return;
        d.phase = AfterBlock(d);
        break;
      }
      case Phase::Codes: {
        const unsigned codeBits = d.width + 1;
        while (d.remaining > 0) {
          if (p.written == p.capacity || !Hold(d, p, codeBits)) return;
          d.sample = tarvelin::ApplyCode(d.sample, Take(d, codeBits), d.width);
          p.out[p.written++] = d.sample;
          ++d.produced;
          --d.remaining;
        }
        d.phase = AfterBlock(d);
        break;
      }
      case Phase::Record:
      case Phase::Done:
      case Phase::Failed:
        return;
    }
  }
}

// After the stream: the first bytes that follow it, if this push has any,
// say whether a check record comes; its bytes are taken until it is whole,
// then it is read and the samples given are checked against it.
void FinishRecord(korva_decoder& d) {
  korva::check::Record record;
  switch (korva::check::ReadRecord(d.record.data(), &record)) {
    case korva::check::RecordKind::None:
      d.check = KORVA_CHECK_NONE;
      break;
    case korva::check::RecordKind::Damaged:
      d.check = KORVA_CHECK_DAMAGED;
      break;
    case korva::check::RecordKind::Valid:
      // A record for another length: a changed DataLength. From a seek
      // point only that can be held against it.
      if (record.dataLength != d.dataLength ||
          (!d.fromPoint && record.checksum != d.hash.Digest(d.head.data()))) {
        d.phase = Phase::Failed;
        d.status = KORVA_ERR_CHECK;
        return;
      }
      d.check = KORVA_CHECK_PRESENT;
      break;
  }
  d.phase = Phase::Done;
}

void TakeRecord(korva_decoder& d, Pieces& p) {
  if (d.phase == Phase::Done && !d.followLooked && p.inUsed < p.inSize) {
    d.followLooked = true;
    if (korva::check::CouldStartRecord(p.in + p.inUsed, p.inSize - p.inUsed)) {
      d.phase = Phase::Record;
    }
  }
  if (d.phase != Phase::Record) return;
  const std::size_t n = std::min(d.record.size() - d.recordBytes, p.inSize - p.inUsed);
  if (n == 0) return;
  std::memcpy(d.record.data() + d.recordBytes, p.in + p.inUsed, n);
  d.recordBytes += n;
  p.inUsed += n;
  if (d.recordBytes == d.record.size() ||
      !korva::check::CouldStartRecord(d.record.data(), d.recordBytes)) {
    FinishRecord(d);
  }
}

void Remember(korva_decoder& d, const std::uint8_t* bytes, std::size_t size) {
  const std::size_t n = std::min(size, d.tail.size());
  if (n == 0) return;
  const std::size_t kept = std::min(d.tailBytes, d.tail.size() - n);
  std::memmove(d.tail.data(), d.tail.data() + d.tailBytes - kept, kept);
  std::memcpy(d.tail.data() + kept, bytes + size - n, n);
  d.tailBytes = kept + n;
}

// At the input's end: a sound record at the very end that is not the one
// right after the stream (none was there) belongs to a stream that ends
// elsewhere, so the samples given are not the file's.
bool RecordMisplaced(const korva_decoder& d) {
  return d.check == KORVA_CHECK_NONE && d.tailBytes == d.tail.size() &&
         korva::check::ReadRecord(d.tail.data(), nullptr) == korva::check::RecordKind::Valid;
}

// Bytes already decodable that wait only for output room.
bool OutputWaiting(const korva_decoder& d) {
  switch (d.phase) {
    case Phase::FirstSample:
      return true;
    case Phase::Repeat:
      return d.remaining > 0;
    case Phase::Codes:
      return d.remaining > 0 && d.bitCount >= d.width + 1;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

KORVA_API korva_decoder* korva_decoder_new(void) {
  return korva_decoder_new_with(nullptr);
}

KORVA_API korva_decoder* korva_decoder_new_with(const korva_decode_options* options) {
  if (options != nullptr && options->threads < 0) return nullptr;
  std::unique_ptr<korva_decoder> decoder(new (std::nothrow) korva_decoder);
  if (!decoder) return nullptr;
  decoder->bulk.reset(new (std::nothrow) tarvelin::fast::FastState);
  if (!decoder->bulk) return nullptr;
  decoder->threads = tarvelin::fast::DecodeThreads(options != nullptr ? options->threads : 0);
  return decoder.release();
}

KORVA_API void korva_decoder_free(korva_decoder* decoder) {
  delete decoder;
}

KORVA_API int korva_decoder_reset(korva_decoder* decoder) {
  if (decoder == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  std::unique_ptr<tarvelin::fast::FastState> bulk = std::move(decoder->bulk);
  std::unique_ptr<tarvelin::fast::DecodeWorkers> workers = std::move(decoder->workers);
  const unsigned threads = decoder->threads;
  *decoder = korva_decoder{};
  decoder->bulk = std::move(bulk);
  decoder->workers = std::move(workers);
  decoder->threads = threads;
  return KORVA_OK;
}

KORVA_API int korva_decoder_push(korva_decoder* decoder, const void* input, std::size_t input_size,
                                 std::size_t* input_used, void* output, std::size_t capacity,
                                 std::size_t* written) {
  if (input_used != nullptr) *input_used = 0;
  if (written != nullptr) *written = 0;
  if (decoder == nullptr || input_used == nullptr || written == nullptr ||
      (input == nullptr && input_size > 0) || (output == nullptr && capacity > 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  if (decoder->phase == Phase::Failed) return decoder->status;
  Pieces pieces{static_cast<const std::uint8_t*>(input), input_size, 0,
                static_cast<std::uint8_t*>(output),      capacity,   0};
  Run(*decoder, pieces);
  // What the decoding's threads did not hash (RunParallel), on this one.
  decoder->hash.Add(pieces.out + pieces.hashed, pieces.written - pieces.hashed);
  TakeRecord(*decoder, pieces);
  // Input past the stream's end is pushed once (it is not taken); the
  // stream's own bytes may come again while the output is full.
  Remember(*decoder, pieces.in, decoder->phase == Phase::Done ? pieces.inSize : pieces.inUsed);
  *input_used = pieces.inUsed;
  *written = pieces.written;
  if (decoder->phase == Phase::Failed) return decoder->status;
  return decoder->phase == Phase::Done ? KORVA_OK : KORVA_MORE;
}

KORVA_API int korva_decoder_finish(korva_decoder* decoder) {
  if (decoder == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  switch (decoder->phase) {
    case Phase::Done:
      if (!RecordMisplaced(*decoder)) return KORVA_OK;
      decoder->status = KORVA_ERR_CHECK;
      break;
    case Phase::Record:  // cut short
      decoder->check = KORVA_CHECK_DAMAGED;
      decoder->phase = Phase::Done;
      return KORVA_OK;
    case Phase::Failed:
      return decoder->status;
    case Phase::Header:
      decoder->status = korva::CheckHeader(decoder->head.data(), decoder->headBytes, nullptr);
      break;
    default:
      if (OutputWaiting(*decoder)) return KORVA_ERR_BUFFER_TOO_SMALL;
      decoder->status = KORVA_ERR_TRUNCATED;
      break;
  }
  decoder->phase = Phase::Failed;
  return decoder->status;
}

KORVA_API int korva_decoder_info(const korva_decoder* decoder, korva_info* info) {
  if (decoder == nullptr || info == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  if (decoder->phase == Phase::Header) return KORVA_MORE;
  if (decoder->phase == Phase::Failed && decoder->headBytes < tarvelin::HeaderSize) {
    return decoder->status;
  }
  if (korva::CheckHeader(decoder->head.data(), decoder->headBytes, nullptr) != KORVA_OK) {
    return decoder->status;
  }
  *info = korva::InfoOf(decoder->header);
  info->check = decoder->check;
  return KORVA_OK;
}

KORVA_API int korva_decoder_layout(const korva_decoder* decoder, korva_layout* layout) {
  if (decoder == nullptr || layout == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  if (decoder->phase == Phase::Failed) return decoder->status;
  if (decoder->phase != Phase::Done) return KORVA_MORE;
  layout->stream_size = tarvelin::HeaderSize + decoder->streamBytes;
  layout->blocks = decoder->blocks;
  layout->overshoot = decoder->overshoot;
  return KORVA_OK;
}

KORVA_API int korva_decoder_start_at(korva_decoder* decoder, const void* header,
                                     const korva_seek_point* point) {
  if (decoder == nullptr || header == nullptr || point == nullptr) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  tarvelin::StreamHeader parsed;
  const int status =
      korva::CheckHeader(static_cast<const std::uint8_t*>(header), tarvelin::HeaderSize, &parsed);
  if (status == KORVA_OK &&
      (point->index == 0 || point->index > static_cast<std::uint32_t>(parsed.DataLength) ||
       point->bit < 8 * tarvelin::HeaderSize)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  korva_decoder_reset(decoder);
  std::memcpy(decoder->head.data(), header, tarvelin::HeaderSize);
  decoder->headBytes = tarvelin::HeaderSize;
  if (status != KORVA_OK) {
    decoder->phase = Phase::Failed;
    decoder->status = status;
    return status;
  }
  decoder->header = parsed;
  decoder->fromPoint = true;
  decoder->dataLength = static_cast<std::uint32_t>(parsed.DataLength);
  decoder->sample = point->previous;
  decoder->produced = point->index - 1;
  // Counted from the file's start, as for a decoder fed the whole file.
  decoder->streamBytes = point->bit / 8 - tarvelin::HeaderSize;
  decoder->skipBits = static_cast<unsigned>(point->bit % 8);
  // The byte that holds the point's bit is needed only for a block.
  const bool blockNext = decoder->produced + 1 < decoder->dataLength;
  decoder->phase = decoder->skipBits > 0 && blockNext ? Phase::Align : Phase::FirstSample;
  return KORVA_OK;
}

KORVA_API int korva_decoder_seek_point(const korva_decoder* decoder, korva_seek_point* point) {
  if (decoder == nullptr || point == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  if (decoder->phase == Phase::Failed) return decoder->status;
  if (decoder->mark.index == 0) return KORVA_MORE;
  *point = decoder->mark;
  return KORVA_OK;
}

}  // extern "C"
