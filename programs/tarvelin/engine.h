// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The faithful decoder's core this program runs (lib/stream and lib/fast,
// namespace korva), and the names the program takes from it; its
// functions are found through their arguments.

#include "stream/byte_io.h"
#include "stream/failure.h"
#include "stream/stream_header.h"

namespace korva::fast {}

namespace tarvelin_app {

using korva::ByteSink;
using korva::ByteSource;
using korva::Failure;
using korva::HeaderSize;
using korva::ParseStreamHeader;
using korva::ProgressListener;
using korva::StreamHeader;
using korva::TextSink;
namespace fast = korva::fast;

}  // namespace tarvelin_app
