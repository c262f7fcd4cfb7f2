// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// What korva_encode_with and korva_encode_stream share: the format checks,
// the header of an empty file, the thread choice and the progress relay.

#include <array>
#include <cstdint>

#include "korva.h"
#include "pack/encode_stream.h"
#include "stream/stream_header.h"

namespace korva {

bool FormatInRange(const korva_format& format);
tarvelin::pack::SoundFormat SoundFormatOf(const korva_format& format);

// No samples: the header alone, which states a DataLength of 0.
std::array<std::uint8_t, tarvelin::HeaderSize> EmptyHeader(const korva_format& format);

// The planning threads: as many as options asks for, or for 0 one per
// processor (at most cpu::MostThreads). Inputs below cpu::ThreadedFrom are
// planned on the calling thread alone (cpu/threads.h). n is the input's
// length when it is known for sure, else 0: then the threads start once
// that much has been read.
void ChooseThreads(std::uint64_t n, const korva_encode_options& options,
                   tarvelin::pack::EncodeOptions& encode);

// Passes the planner's progress on to the caller's function.
class ProgressRelay final : public tarvelin::pack::PlanProgress {
 public:
  explicit ProgressRelay(const korva_encode_options& options) : options_(options) {}
  void Planned(std::uint64_t done, std::uint64_t total) override {
    options_.progress(options_.user, done, total);
  }

 private:
  const korva_encode_options& options_;
};

}  // namespace korva
