// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The in-memory entries: header, layout and whole-file decoding.

#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "api/header_checks.h"
#include "check/check_record.h"
#include "check/sample_hash.h"
#include "common/stream_walk.h"
#include "fast/decompress_fast.h"
#include "fast/parallel_blocks.h"
#include "stream/memory_io.h"

namespace {

using korva::StreamWalk;
using tarvelin::StreamHeader;

// Below this many bytes the simple decoder is as quick as setting up the
// fast core, and needs no working memory.
constexpr std::uint32_t FastCoreFrom = 64 * 1024;

// Takes the fast core's output into the caller's buffer. The core writes the
// prefix of complete blocks only, so it never reaches past `capacity`.
class BufferSink final : public tarvelin::ByteSink {
 public:
  BufferSink(std::uint8_t* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    const std::size_t n = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(out_ + used_, bytes.data(), n);
    used_ += n;
    return n;
  }

 private:
  std::uint8_t* out_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

class NoProgress final : public tarvelin::ProgressListener {
 public:
  void ShowProgress(std::int64_t, std::int32_t) override {}
};

// The blocks before the last one, through the fast core: a header that
// stops the core exactly at their end, over the file's own bytes.
int DecodePrefix(std::span<const std::uint8_t> file, const StreamHeader& header,
                 const StreamWalk& walk, std::uint8_t* out) {
  const auto state =
      std::unique_ptr<tarvelin::fast::FastState>(new (std::nothrow) tarvelin::fast::FastState);
  if (!state) return KORVA_ERR_NO_MEMORY;
  StreamHeader prefix = header;
  prefix.DataLength = static_cast<std::int32_t>(walk.lastStart);
  tarvelin::MemorySource source(file);
  BufferSink sink(out, walk.lastStart);
  NoProgress progress;
  const tarvelin::Failure failure = tarvelin::DecompressFast(
      *state, prefix, source, static_cast<std::int64_t>(file.size()), sink, progress);
  return failure == tarvelin::Failure::None ? KORVA_OK : KORVA_ERR_TRUNCATED;
}

std::uint8_t SampleBefore(const std::uint8_t* out, std::uint32_t produced) {
  return out[produced - 1];
}

// Threads for a stream of `dataLength` bytes: 1 below the size where they
// pay, else the caller's choice.
unsigned ThreadsFor(std::uint32_t dataLength, int threads) {
  return dataLength < tarvelin::fast::ParallelFrom ? 1u : tarvelin::fast::DecodeThreads(threads);
}

// The blocks after FirstSample on several threads, stopped a block short of
// DataLength and of the file's end; the walk after them from where they end.
struct Parallel {
  tarvelin::fast::BlockSpanResult blocks;
  StreamWalk walk;
};

Parallel RunParallel(const std::uint8_t* bytes, std::size_t size, const StreamHeader& header,
                     std::uint8_t* out, unsigned threads) {
  const auto dataLength = static_cast<std::uint32_t>(header.DataLength);
  tarvelin::fast::BlockSpan span;
  span.in = bytes;
  span.size = size;
  span.bit = 8 * tarvelin::HeaderSize;
  span.sample = header.FirstSample;
  span.stop = dataLength - 1 - tarvelin::MaxRunLength;
  Parallel p;
  p.blocks = tarvelin::fast::DecodeBlocks(span, out == nullptr ? nullptr : out + 1, threads);
  if (!p.blocks.noMemory) {
    p.walk =
        korva::WalkStreamFrom(bytes, size, dataLength, p.blocks.bit,
                              static_cast<std::uint32_t>(1 + p.blocks.produced), p.blocks.blocks);
  }
  return p;
}

// A file's check record, if it ends in one: the stream is read without a
// sound one. A damaged one may be no record at all, so the stream may read
// into it, as a streaming decoder would.
struct Ending {
  korva::check::RecordKind kind = korva::check::RecordKind::None;
  korva::check::Record record;
  std::size_t streamBytes = 0;  // the bytes before the record
};

Ending EndingOf(const std::uint8_t* bytes, std::size_t size) {
  Ending e;
  e.kind = korva::check::RecordAtEnd(bytes, size, &e.record);
  e.streamBytes =
      e.kind == korva::check::RecordKind::Valid ? size - korva::check::RecordSize : size;
  return e;
}

std::uint8_t CheckOf(korva::check::RecordKind kind) {
  switch (kind) {
    case korva::check::RecordKind::Valid:
      return KORVA_CHECK_PRESENT;
    case korva::check::RecordKind::Damaged:
      return KORVA_CHECK_DAMAGED;
    default:
      return KORVA_CHECK_NONE;
  }
}

// The status of a walked (and, with `samples`, decoded) stream: a file that
// ends in a record claims to be whole, so a stream that does not end right
// before the record, states another length or decodes to other bytes is
// damaged.
int Verdict(const StreamWalk& walk, const Ending& e, std::uint32_t dataLength,
            const std::uint8_t* bytes, const std::uint8_t* samples, int threads = 1) {
  const bool valid = e.kind == korva::check::RecordKind::Valid;
  if (!walk.complete) return valid ? KORVA_ERR_CHECK : KORVA_ERR_TRUNCATED;
  if (!valid) return KORVA_OK;
  if ((walk.endBit + 7) / 8 != e.streamBytes || e.record.dataLength != dataLength) {
    return KORVA_ERR_CHECK;
  }
  if (samples != nullptr &&
      korva::check::Checksum(samples, dataLength, bytes, threads) != e.record.checksum) {
    return KORVA_ERR_CHECK;
  }
  return KORVA_OK;
}

}  // namespace

extern "C" {

KORVA_API int korva_read_info(const void* file, std::size_t size, korva_info* info) {
  if (file == nullptr || info == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  StreamHeader header;
  const auto* bytes = static_cast<const std::uint8_t*>(file);
  const int status = korva::CheckHeader(bytes, size, &header);
  if (status == KORVA_OK) {
    *info = korva::InfoOf(header);
    info->check = CheckOf(korva::check::RecordAtEnd(bytes, size, nullptr));
  }
  return status;
}

KORVA_API int korva_scan(const void* file, std::size_t size, korva_info* info,
                         korva_layout* layout) {
  return korva_scan_with(file, size, nullptr, info, layout);
}

KORVA_API int korva_scan_with(const void* file, std::size_t size,
                              const korva_decode_options* options, korva_info* info,
                              korva_layout* layout) {
  if (file == nullptr || (options != nullptr && options->threads < 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(file);
  StreamHeader header;
  const int status = korva::CheckHeader(bytes, size, &header);
  if (status != KORVA_OK) return status;
  const auto dataLength = static_cast<std::uint32_t>(header.DataLength);
  const Ending ending = EndingOf(bytes, size);
  const std::size_t streamBytes = ending.streamBytes;
  const unsigned threads = ThreadsFor(dataLength, options != nullptr ? options->threads : 0);
  // Without memory for the threads' work, the walk of one thread, which
  // needs none.
  Parallel p;
  if (threads > 1) p = RunParallel(bytes, streamBytes, header, nullptr, threads);
  const StreamWalk walk = threads > 1 && !p.blocks.noMemory
                              ? p.walk
                              : korva::WalkStream(bytes, streamBytes, dataLength);
  if (const int verdict = Verdict(walk, ending, dataLength, bytes, nullptr); verdict != KORVA_OK) {
    return verdict;
  }
  if (info != nullptr) {
    *info = korva::InfoOf(header);
    info->check = CheckOf(ending.kind);
  }
  if (layout != nullptr) {
    layout->stream_size = (walk.endBit + 7) / 8;
    layout->blocks = walk.blocks;
    layout->overshoot = walk.overshoot;
  }
  return KORVA_OK;
}

KORVA_API int korva_decode(const void* file, std::size_t size, void* samples, std::size_t capacity,
                           std::size_t* written) {
  return korva_decode_with(file, size, nullptr, samples, capacity, written);
}

KORVA_API int korva_decode_with(const void* file, std::size_t size,
                                const korva_decode_options* options, void* samples,
                                std::size_t capacity, std::size_t* written) {
  if (written != nullptr) *written = 0;
  if (file == nullptr || (samples == nullptr && capacity > 0) ||
      (options != nullptr && options->threads < 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(file);
  auto* out = static_cast<std::uint8_t*>(samples);
  StreamHeader header;
  const int headerStatus = korva::CheckHeader(bytes, size, &header);
  if (headerStatus != KORVA_OK) return headerStatus;
  const auto dataLength = static_cast<std::uint32_t>(header.DataLength);
  if (capacity < dataLength) return KORVA_ERR_BUFFER_TOO_SMALL;
  const Ending ending = EndingOf(bytes, size);
  size = ending.streamBytes;  // the record is no part of the stream
  if (dataLength == 0) {
    return Verdict(korva::WalkStream(bytes, size, 0), ending, 0, bytes, out);
  }

  out[0] = header.FirstSample;
  const int asked = options != nullptr ? options->threads : 0;
  if (const unsigned threads = ThreadsFor(dataLength, asked); threads > 1) {
    const Parallel p = RunParallel(bytes, size, header, out, threads);
    if (!p.blocks.noMemory) {
      const std::uint32_t certain = p.walk.lastStart + p.walk.lastBytes;
      korva::DecodeSimple(bytes, size, p.blocks.bit,
                          static_cast<std::uint32_t>(1 + p.blocks.produced), certain,
                          p.blocks.sample, out);
      if (written != nullptr) *written = certain;
      return Verdict(p.walk, ending, dataLength, bytes, out, asked);
    }
    // Without memory for the threads' work: on this thread alone.
  }
  const StreamWalk walk = korva::WalkStream(bytes, size, dataLength);
  std::uint64_t bit = 8 * tarvelin::HeaderSize;
  std::uint32_t produced = 1;
  if (walk.lastStart >= FastCoreFrom) {
    const int status = DecodePrefix(std::span(bytes, size), header, walk, out);
    if (status != KORVA_OK) return status;
    bit = walk.lastBit;
    produced = walk.lastStart;
  }
  const std::uint32_t certain = walk.lastStart + walk.lastBytes;
  korva::DecodeSimple(bytes, size, bit, produced, certain, SampleBefore(out, produced), out);
  if (written != nullptr) *written = certain;
  return Verdict(walk, ending, dataLength, bytes, out, asked);
}

}  // extern "C"
