// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>

#include "stream/byte_io.h"
#include "stream/failure.h"
#include "stream/stream_header.h"

namespace tarvelin {

// The reference decoder: one GetBit per bit, the output collected in a
// 16001-byte buffer that goes out in writes of exactly 16001 bytes and one
// final write of 1 to 16001 bytes. `input` is the whole compressed file
// (inputSize bytes); the stream starts right after the header. Returns
// Failure::None, BlockRead (input missing or unreadable) or BlockWrite (a
// write fell short); on a failure nothing more is written or shown.
Failure Decompress(const StreamHeader& header, ByteSource& input, std::int64_t inputSize,
                   ByteSink& output, ProgressListener& progress);

}  // namespace tarvelin
