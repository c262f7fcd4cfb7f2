// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "check/check_record.h"
#include "check/sample_hash.h"
#include "encode_choices.h"
#include "korva.h"
#include "pack/encode_stream.h"
#include "pack/pack_file.h"
#include "stream/stream_header.h"

namespace {

using korva::EmptyHeader;
using korva::FormatInRange;
using korva::ProgressRelay;
using korva::SoundFormatOf;
using tarvelin::pack::MaxDataLength;

// The samples as the encoder's source, the caller's buffer after the header
// as its sink.
struct MemoryIo {
  // What is still unread: Read moves its start forward, so this view shrinks to empty as the
  // encoder pulls input.
  std::span<const std::uint8_t> samples;
  std::uint8_t* file;
  std::size_t capacity;
  // Counts from the start of the file and begins past the header, leaving that room free for
  // Encode to fill once the stream is done. It never exceeds `capacity`.
  std::size_t written = tarvelin::HeaderSize;

  // Hands over at most `size` bytes and drops them from the view; once the samples are used up it
  // returns 0.
  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& self = *static_cast<MemoryIo*>(context);
    const std::size_t n = std::min(size, self.samples.size());
    std::memcpy(buffer, self.samples.data(), n);
    self.samples = self.samples.subspan(n);
    return static_cast<std::ptrdiff_t>(n);
  }
  static bool Write(void* context, const std::uint8_t* bytes, std::size_t size) {
    auto& self = *static_cast<MemoryIo*>(context);
    // Compares with the room left instead of adding to `written`, so a huge `size` cannot wrap.
    // The subtraction holds because Encode rejects a capacity below HeaderSize before it builds a
    // MemoryIo.
    if (size > self.capacity - self.written) return false;
    std::memcpy(self.file + self.written, bytes, size);
    self.written += size;
    return true;
  }
};

// With the check option, the record after the file's `size` bytes.
int AddRecord(std::span<const std::uint8_t> samples, const korva_encode_options& choices,
              std::uint8_t* file, std::size_t capacity, std::size_t* written) {
  if (!choices.check) return KORVA_OK;
  const std::size_t size = *written;
  // Needs `*written` <= `capacity`, as a successful Encode leaves it; otherwise the unsigned
  // difference would wrap and pass the test.
  if (capacity - size < korva::check::RecordSize) return KORVA_ERR_BUFFER_TOO_SMALL;
  const auto record =
      korva::check::MakeRecord({static_cast<std::uint32_t>(samples.size()),
                                korva::check::Checksum(samples.data(), samples.size(), file)});
  std::memcpy(file + size, record.data(), record.size());
  *written = size + record.size();
  return KORVA_OK;
}

int Encode(std::span<const std::uint8_t> samples, const korva_format& format,
           const korva_encode_options& choices, void* file, std::size_t capacity,
           std::size_t* written) {
  // No samples means no run of the encoder: the file is just the header made from the format.
  if (samples.empty()) {
    const auto empty = EmptyHeader(format);
    if (empty.size() > capacity) return KORVA_ERR_BUFFER_TOO_SMALL;
    std::memcpy(file, empty.data(), empty.size());
    if (written != nullptr) *written = empty.size();
    return KORVA_OK;
  }
  if (capacity < tarvelin::HeaderSize) return KORVA_ERR_BUFFER_TOO_SMALL;
  MemoryIo io{samples, static_cast<std::uint8_t*>(file), capacity};
  tarvelin::pack::EncodeOptions options;
  options.format = SoundFormatOf(format);
  korva::ChooseThreads(samples.size(), choices, options);
  ProgressRelay relay(choices);
  if (choices.progress != nullptr) {
    options.progress = &relay;
    options.expectedBytes = samples.size();
  }
  const tarvelin::pack::EncodeResult result =
      tarvelin::pack::EncodeStream({&io, &MemoryIo::Read}, {&io, &MemoryIo::Write}, options);
  switch (result.failure) {
    case tarvelin::pack::EncodeFailure::None:
      break;
    // MemoryIo::Write refuses bytes only when the buffer is full, so a failed write means too
    // little room.
    case tarvelin::pack::EncodeFailure::WriteFailed:
      return KORVA_ERR_BUFFER_TOO_SMALL;
    case tarvelin::pack::EncodeFailure::NoMemory:
      return KORVA_ERR_NO_MEMORY;
    default:
      return KORVA_ERR_INVALID_ARGUMENT;
  }
  // The header comes with the encoder's result, so it is copied last. After a failure the buffer
  // may already hold stream bytes but no header from this call.
  std::memcpy(file, result.header.data(), result.header.size());
  if (written != nullptr) *written = io.written;
  return KORVA_OK;
}

}  // namespace

extern "C" {

KORVA_API std::size_t korva_encode_bound(std::size_t n_samples) {
  if (n_samples > MaxDataLength) return 0;
  // The first sample needs no code, so one sample takes the header alone. Returning here also
  // keeps `n_samples - 1` from wrapping at 0.
  if (n_samples <= 1) return tarvelin::HeaderSize;
  // Width-7 blocks of 512 code every byte change, so the smallest stream is
  // never longer: 12 bits a block and 8 bits a code. Worked out in 64 bits:
  // 8 bits a code of 2^31 bytes overflows a 32-bit size_t.
  const std::uint64_t codes = n_samples - 1;
  // Both divisions round up. For 514 samples: 513 codes, 2 blocks, 24 + 4104 = 4128 bits, so 516
  // bytes after the header. The record that AddRecord appends is not counted.
  const std::uint64_t blocks = (codes + 511) / 512;
  const std::uint64_t bound = tarvelin::HeaderSize + (12 * blocks + 8 * codes + 7) / 8;
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    if (bound > SIZE_MAX) return 0;  // a bound that size_t cannot state is none
  }
  return static_cast<std::size_t>(bound);
}

KORVA_API int korva_encode(const void* samples, std::size_t n, const korva_format* format,
                           void* file, std::size_t capacity, std::size_t* written) {
  return korva_encode_with(samples, n, format, nullptr, file, capacity, written);
}

KORVA_API int korva_encode_with(const void* samples, std::size_t n, const korva_format* format,
                                const korva_encode_options* options, void* file,
                                std::size_t capacity, std::size_t* written) {
  // Cleared before any check, so each error return leaves 0 here.
  if (written != nullptr) *written = 0;
  // Null samples are accepted when `n` is 0.
  if ((samples == nullptr && n > 0) || format == nullptr || file == nullptr) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  const korva_encode_options defaults{};
  const korva_encode_options& choices = options != nullptr ? *options : defaults;
  if (choices.threads < 0) return KORVA_ERR_INVALID_ARGUMENT;
  // The length is limited here, before AddRecord narrows it to 32 bits.
  if (n > MaxDataLength || !FormatInRange(*format)) return KORVA_ERR_INVALID_ARGUMENT;
  try {
    const std::span bytes(static_cast<const std::uint8_t*>(samples), n);
    // Kept apart from `*written`, which is set only when both steps succeed: if the stream fits
    // but the record does not, the caller still sees 0.
    std::size_t size = 0;
    int status = Encode(bytes, *format, choices, file, capacity, &size);
    if (status == KORVA_OK) {
      status = AddRecord(bytes, choices, static_cast<std::uint8_t*>(file), capacity, &size);
    }
    if (status == KORVA_OK && written != nullptr) *written = size;
    return status;
  } catch (const std::bad_alloc&) {
    if (written != nullptr) *written = 0;
    return KORVA_ERR_NO_MEMORY;
  }
}

}  // extern "C"
