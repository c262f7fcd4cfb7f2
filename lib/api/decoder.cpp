// The streaming decoder: a state machine over header bytes, block headers and
// codes, fed any pieces of input and draining into any pieces of output.
// Bits are taken a byte at a time, only when the next unit needs them, so the
// decoder never takes a byte the stream does not need.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "api/header_checks.h"
#include "api/stream_walk.h"

namespace {

enum class Phase : std::uint8_t { Header, FirstSample, BlockHeader, Codes, Repeat, Done, Failed };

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
};

namespace {

struct Pieces {
  const std::uint8_t* in;
  std::size_t inSize;
  std::size_t inUsed = 0;
  std::uint8_t* out;
  std::size_t capacity;
  std::size_t written = 0;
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

// Runs the machine until it is done, or needs input or output room.
void Run(korva_decoder& d, Pieces& p) {
  for (;;) {
    switch (d.phase) {
      case Phase::Header:
        TakeHeader(d, p);
        if (d.phase == Phase::Header) return;
        break;
      case Phase::FirstSample:
        if (p.written == p.capacity) return;
        p.out[p.written++] = d.sample;
        d.produced = 1;
        d.phase = AfterBlock(d);
        break;
      case Phase::BlockHeader: {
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
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(d.remaining, p.capacity - p.written));
        std::memset(p.out + p.written, d.sample, n);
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
      case Phase::Done:
      case Phase::Failed:
        return;
    }
  }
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
  return new (std::nothrow) korva_decoder;
}

KORVA_API void korva_decoder_free(korva_decoder* decoder) {
  delete decoder;
}

KORVA_API int korva_decoder_reset(korva_decoder* decoder) {
  if (decoder == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  *decoder = korva_decoder{};
  return KORVA_OK;
}

KORVA_API int korva_decoder_push(korva_decoder* decoder, const void* input,
                                 std::size_t input_size, std::size_t* input_used, void* output,
                                 std::size_t capacity, std::size_t* written) {
  if (input_used != nullptr) *input_used = 0;
  if (written != nullptr) *written = 0;
  if (decoder == nullptr || input_used == nullptr || written == nullptr ||
      (input == nullptr && input_size > 0) || (output == nullptr && capacity > 0)) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  if (decoder->phase == Phase::Failed) return decoder->status;
  Pieces pieces{static_cast<const std::uint8_t*>(input), input_size, 0,
                static_cast<std::uint8_t*>(output), capacity, 0};
  Run(*decoder, pieces);
  *input_used = pieces.inUsed;
  *written = pieces.written;
  if (decoder->phase == Phase::Failed) return decoder->status;
  return decoder->phase == Phase::Done ? KORVA_OK : KORVA_MORE;
}

KORVA_API int korva_decoder_finish(korva_decoder* decoder) {
  if (decoder == nullptr) return KORVA_ERR_INVALID_ARGUMENT;
  switch (decoder->phase) {
    case Phase::Done:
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

}  // extern "C"
