// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The two ends of -d and -t: the input read ahead on a thread of its own
// while the decoder works on the piece before, and the decoded bytes written
// on another while the decoder fills the next room. The bytes, their order,
// the sink's calls and every failure's message are those of reading,
// decoding and writing one after another; only the timing differs. Without
// the threads (one file's work on one thread, or a thread the system
// refuses) both do their work on the calling thread, as pieces are asked for.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "input_source.h"
#include "sample_sink.h"

namespace korva_cli {

// The input in pieces, each of PieceBytes or up to the end of the input
// (a held file: the whole file, once): one being decoded while the next is
// read.
class PieceReader {
 public:
  static constexpr std::size_t PieceBytes = std::size_t{4} << 20;
  static constexpr unsigned Pieces = 2;

  PieceReader(InputSource& input, bool ahead);
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;
  // Stops the thread, even one waiting on a pipe that sends nothing.
  ~PieceReader();

  // The next piece, empty at the end; false (with the read error) where a
  // read failed, or (with no message) once Stop was called. The piece stays
  // valid until the next call.
  bool Next(std::span<const std::uint8_t>& piece, std::string& problem);

  // Ends the reading ahead and a wait in Next: the pieces are not wanted
  // any more (the output failed). From any thread.
  void Stop();

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    bool failed = false;
    std::string problem;
  };
  bool Fill(Slot& slot);
  void ReadAhead();

  InputSource& input_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;  // slots filled so far, in order
  std::uint64_t taken_ = 0;   // slots handed out so far (the last still in use)
  bool ended_ = false;        // the reader's last slot was the end or a failure
  bool stopping_ = false;
  int wake_[2] = {-1, -1};  // written to wake a reader waiting on a pipe
  std::thread thread_;
  bool ahead_ = false;
};

// Rooms for the decoded bytes, written in order to the sink.
class PieceWriter {
 public:
  // The decoder's threads want 4 MiB of room (korva.h): a room is handed on
  // once less is left, so each push into it decodes 3 to 7 MiB, enough to
  // pay for waking the threads.
  static constexpr std::size_t RoomBytes = std::size_t{7} << 20;

  // `failed` is called on the writing thread when a write fails.
  PieceWriter(SampleSink& sink, bool ahead, std::function<void()> failed);
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter();

  // The room to fill next.
  std::span<std::uint8_t> Room() { return rooms_[next_ % rooms_.size()]; }
  // Hands the first `filled` bytes of the room on and moves to the next
  // room; false (with the sink's message) if a write failed, this one or an
  // earlier one.
  bool Hand(std::size_t filled, std::string& problem);
  // Waits until every byte handed on is written; false as Hand.
  bool Drain(std::string& problem);

 private:
  void WriteAhead();

  SampleSink& sink_;
  std::function<void()> failed_call_;
  std::vector<std::vector<std::uint8_t>> rooms_;
  std::vector<std::size_t> sizes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ = 0;     // rooms handed on so far
  std::uint64_t written_ = 0;  // rooms written so far
  bool failed_ = false;
  bool stopping_ = false;
  std::string problem_;
  std::thread thread_;
  bool ahead_ = false;
};

}  // namespace korva_cli
