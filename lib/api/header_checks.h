// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstddef>
#include <cstdint>

#include "korva.h"
#include "stream/stream_header.h"

namespace korva {

// The library's header checks, shared by every entry that takes a file, so
// that all of them fail alike on the same bytes: a file shorter than the
// header fails as a wrong signature when the bytes it has already differ from
// "KORVA", else as a short header; a complete header is checked for its
// signature, its format version and the sign of DataLength, in that order.
int CheckHeader(const std::uint8_t* file, std::size_t size, korva::StreamHeader* header);

korva_info InfoOf(const korva::StreamHeader& header);

}  // namespace korva
