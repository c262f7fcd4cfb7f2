// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Reads a SoundReader on a thread of its own, a few buffers ahead of the
// caller: the writer of a pipe keeps writing, and the reading is done, while
// the caller (the encoder) plans. Where no thread can be started the caller
// reads directly, as without it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sound_reader.h"

namespace sound_input {

class ReadAhead {
 public:
  explicit ReadAhead(SoundReader& reader) : reader_(reader) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // From here on only this object reads `reader`, until Stop.
  void Start();
  // SoundReader::Read's contract.
  ReadResult Read(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  // Ends the thread; the reader is the caller's again.
  void Stop();

 private:
  static constexpr std::size_t Slots = 6;
  static constexpr std::size_t SlotBytes = std::size_t{1} << 20;
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    bool last = false;  // the end, or `result`'s failure, after these bytes
    ReadResult result;
  };
  void Run();

  SoundReader& reader_;
  std::vector<Slot> slots_;
  std::size_t head_ = 0;  // the slot the caller takes from
  std::size_t at_ = 0;    // how far into it
  std::size_t filled_ = 0;
  bool stop_ = false;
  bool running_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace sound_input
