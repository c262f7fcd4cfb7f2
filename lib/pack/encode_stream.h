// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The optimal encoder as a stream: sample bytes in from a source, the bit
// stream out to a sink, in memory that does not grow with the input. The
// stream is byte for byte the one PackFile writes for PlanOptimal's plan.

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpu/dispatch.h"
#include "pack/pack_file.h"
#include "pack/plan_progress.h"
#include "stream/stream_header.h"

namespace korva::pack {

// Fills buffer[0 .. capacity) with the next sample bytes; returns how many
// (fewer is fine, 0 only at the end), or a negative number on a failure.
struct EncodeSource {
  void* context;
  std::ptrdiff_t (*read)(void* context, std::uint8_t* buffer, std::size_t capacity);
};

// Takes the next bytes of the stream; false on a failure.
struct EncodeSink {
  void* context;
  bool (*write)(void* context, const std::uint8_t* bytes, std::size_t size);
};

struct EncodeOptions {
  SoundFormat format;
  // Threads that plan at once; 1 plans on the calling thread alone. More
  // threads give the same stream. Fewer start when the system refuses some.
  unsigned threads = 1;
  // The calling thread plans alone until this many bytes have been read
  // (0: the threads start at once): a short input costs no threads.
  std::uint64_t threadedFrom = 0;
  PlanKernel kernel = PlanKernel::Auto;
  PlanProgress* progress = nullptr;  // told the bytes planned and expectedBytes
  std::uint64_t expectedBytes = 0;   // for progress only; 0 when unknown
  // When the length is known beforehand (not 0), the header goes to the sink
  // first, for sinks that cannot go back (a pipe); a source that then gives
  // another number of bytes is a LengthMismatch.
  std::uint64_t knownLength = 0;
  // Bytes a thread plans at a time (0: the default). Smaller pieces use less
  // memory and split the work more often; the tests use small ones.
  std::uint32_t pieceBytes = 0;
};

enum class EncodeFailure : std::uint8_t {
  None = 0,
  NoData,       // the source gave no byte
  TooLong,      // more than MaxDataLength bytes
  BadFormat,    // the header cannot state the format
  ReadFailed,   // the source reported a failure
  WriteFailed,  // the sink reported a failure
  NoMemory,
  LengthMismatch,  // not knownLength bytes
};

struct EncodeResult {
  EncodeFailure failure = EncodeFailure::None;
  // The file's header, which goes before the stream. It states the length,
  // so without knownLength it is known only at the end: the caller puts it in
  // front (a file leaves HeaderSize bytes for it and writes it last). With
  // knownLength the sink has had it already.
  std::array<std::uint8_t, HeaderSize> header{};
  std::uint64_t dataBytes = 0;    // sample bytes read
  std::uint64_t streamBytes = 0;  // bytes given to the sink
  std::uint64_t heldBytes = 0;    // the most sample bytes held at once (for tests)
};

// Reads the source to its end and writes the stream of the smallest file to
// the sink, preceded by the header only with knownLength.
EncodeResult EncodeStream(const EncodeSource& source, const EncodeSink& sink,
                          const EncodeOptions& options);

}  // namespace korva::pack
