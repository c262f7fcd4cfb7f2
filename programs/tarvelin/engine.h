// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The faithful decoder's core this program runs (lib/stream and lib/fast,
// namespace tarvelin), and the names the program takes from it; its
// functions are found through their arguments.

#include "stream/byte_io.h"
#include "stream/failure.h"
#include "stream/stream_header.h"

namespace tarvelin::fast {}

namespace tarvelin_app {

using tarvelin::ByteSink;
using tarvelin::ByteSource;
using tarvelin::Failure;
using tarvelin::HeaderSize;
using tarvelin::ParseStreamHeader;
using tarvelin::ProgressListener;
using tarvelin::StreamHeader;
using tarvelin::TextSink;
namespace fast = tarvelin::fast;

}  // namespace tarvelin_app
