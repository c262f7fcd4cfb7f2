// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// korva_encode_stream: the encoder between the caller's read and write
// functions, in memory that does not grow with the input.

#include <cstring>
#include <new>

#include "check/check_record.h"
#include "check/sample_hash.h"
#include "encode_choices.h"
#include "korva.h"
#include "pack/encode_stream.h"
#include "pack/pack_file.h"

namespace {

// Adapts the caller's C read and write functions to the encoder, runs it and turns its outcome
// into a status code. The entry point checks the arguments, then EncodeStream works on its own
// copy of the callbacks, and Read keeps the running hash and byte count there. The header goes to
// the caller's separate memory once encoding has ended, not through the write function. With the
// check option, a record made from that header, the hash and the count is written last.
struct CallerIo {
  korva_read_fn read;
  korva_write_fn write;
  void* user;
  korva::check::SampleHash* hash = nullptr;  // with the check option
  std::uint64_t samples = 0;

  static std::ptrdiff_t Read(void* context, std::uint8_t* buffer, std::size_t size) {
    auto& self = *static_cast<CallerIo*>(context);
    const long long n = self.read(self.user, buffer, size);
    // More than was asked for is a broken source, as a failure is.
    if (n < 0 || static_cast<unsigned long long>(n) > size) return -1;
    // Hash and count take in just the accepted bytes, so a failed read leaves both as they were.
    if (self.hash != nullptr) self.hash->Add(buffer, static_cast<std::size_t>(n));
    self.samples += static_cast<std::uint64_t>(n);
    return static_cast<std::ptrdiff_t>(n);
  }
  static bool Write(void* context, const std::uint8_t* bytes, std::size_t size) {
    const auto& self = *static_cast<CallerIo*>(context);
    // The caller's function returns 0 for success, while the encoder expects true.
    return self.write(self.user, bytes, size) == 0;
  }
};

int StatusOf(tarvelin::pack::EncodeFailure failure) {
  using tarvelin::pack::EncodeFailure;
  switch (failure) {
    case EncodeFailure::None:
      return KORVA_OK;
    case EncodeFailure::ReadFailed:
      return KORVA_ERR_READ;
    case EncodeFailure::WriteFailed:
      return KORVA_ERR_WRITE;
    case EncodeFailure::NoMemory:
      return KORVA_ERR_NO_MEMORY;
    // NoData lands here when a length was stated: known_length 100 with an empty source gives
    // KORVA_ERR_INVALID_ARGUMENT.
    default:
      return KORVA_ERR_INVALID_ARGUMENT;
  }
}

int EncodeStream(const CallerIo& io, const korva_format& format,
                 const korva_encode_options& choices, std::uint64_t knownLength,
                 unsigned char* header) {
  tarvelin::pack::EncodeOptions options;
  options.format = korva::SoundFormatOf(format);
  // A stated length is not taken on trust: the threads start once the
  // samples are there.
  korva::ChooseThreads(0, choices, options);
  options.knownLength = knownLength;
  korva::ProgressRelay relay(choices);
  if (choices.progress != nullptr) {
    options.progress = &relay;
    options.expectedBytes = knownLength;
  }
  // A copy, because Read changes the count and the hash pointer must not outlive this call.
  CallerIo context = io;
  korva::check::SampleHash hash;
  if (choices.check) context.hash = &hash;
  const tarvelin::pack::EncodeResult result = tarvelin::pack::EncodeStream(
      {&context, &CallerIo::Read}, {&context, &CallerIo::Write}, options);
  int status = KORVA_OK;
  // An empty source is a success if no length was stated; the header then comes from the format
  // alone.
  if (result.failure == tarvelin::pack::EncodeFailure::NoData && knownLength == 0) {
    const auto empty = korva::EmptyHeader(format);
    std::memcpy(header, empty.data(), empty.size());
  } else {
    status = StatusOf(result.failure);
    // On failure the caller's header memory stays untouched.
    if (status == KORVA_OK) std::memcpy(header, result.header.data(), result.header.size());
  }
  if (status != KORVA_OK || !choices.check) return status;
  // The digest takes in the header, so this must come after the header is filled in.
  const auto record =
      korva::check::MakeRecord({static_cast<std::uint32_t>(context.samples), hash.Digest(header)});
  // If this write fails, the header has already been filled in.
  return CallerIo::Write(&context, record.data(), record.size()) ? KORVA_OK : KORVA_ERR_WRITE;
}

}  // namespace

extern "C" {

KORVA_API int korva_encode_stream(korva_read_fn read, korva_write_fn write, void* user,
                                  const korva_format* format, const korva_encode_options* options,
                                  uint64_t known_length, unsigned char header[15]) {
  if (read == nullptr || write == nullptr || format == nullptr || header == nullptr) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  // Value-initialised, so a null options pointer means zero threads, no progress and no check.
  const korva_encode_options defaults{};
  const korva_encode_options& choices = options != nullptr ? *options : defaults;
  if (choices.threads < 0 || !korva::FormatInRange(*format) ||
      known_length > tarvelin::pack::MaxDataLength) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  // A C caller cannot handle a C++ exception, so a failed allocation becomes a status here.
  try {
    return EncodeStream({read, write, user}, *format, choices, known_length, header);
  } catch (const std::bad_alloc&) {
    return KORVA_ERR_NO_MEMORY;
  }
}

}  // extern "C"
